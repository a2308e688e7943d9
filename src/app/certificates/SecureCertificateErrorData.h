// The persistence of a certificate-error record (the phone's CSecureCertificateErrorData):
// its fields as children of one node, and the record made from the engine's report. The
// exception store writes it to and reads it from the exception files. Application thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/framework/PropertyBag.h"
#include "app/glue/TLSErrors.h"

// "ErrorMask", "Subject", "Issuer", "NotBefore", "NotAfter", "ExpectedName",
// "ActualNameList", "DataPEM" in that order; a missing child leaves its field as it was.
void PersistCertificateErrorData(CSecureCertificateErrorData& record, PropertyBag& bag, bool save);

// The engine's texts in UTF-8 (null gives an empty text) and the PEM bytes with their length.
CSecureCertificateErrorData MakeCertificateErrorData(int32_t errorMask, const char* subject, const char* issuer,
                                                     const char* notBefore, const char* notAfter,
                                                     const char* expectedName, const char* actualNameList,
                                                     const char* pem, size_t pemLength);

// Every field back to its default.
void ResetCertificateErrorData(CSecureCertificateErrorData& record);
