// Engine entries of SIP over TLS: trusted roots, the TLS transports, each account's TLS
// server identity, the key-pair check and the protocol floor. Host's threads. Results go
// through the engine's result mapping; -7 before the engine starts (the protocol floor: -2
// after it started).
#pragma once

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxAddCertificates(const char* path);
qtx_result qtxAddCertificatesDirect(const char* pem, int length);
// strongCiphers non-zero: the strong suite; the second argument is not used.
qtx_result qtxSipInitTls(int strongCiphers, int ignored, const char* domain, const char* certificateFile,
                         const char* password);
// Null file: no server identity; empty: the engine's TLS domain; a path: that certificate.
qtx_result qtxSetUserCertificate(qtx_id user, const char* certificateFile, const char* password);
qtx_result qtxSetUserTlsConfig(qtx_id user, int srvConf, const char* certificateFile, const char* password);
// *result a certificate result (0 usable, 12 the key belongs to another certificate, ...).
qtx_result qtxVerifyCertKeyPair(int ignored, const char* certificateFile, const char* password, int* result,
                                int* secondValue);
// Before the engine starts: 1 TLS 1.0, 2 TLS 1.1, 3 TLS 1.2, 4 TLS 1.3 at least; others
// leave the system's floor.
qtx_result qtxSetSecureSuite(int suite);
// The certificate as the person accepted its question: for the faults errorMask named
// (utils::security::VerifyErrorFlag bits), with 32 also at hostName although it names
// another host. Then the registrations a server's certificate stopped go again. 0; -1 for
// 32 without a host name; -2 when the text holds no certificate.
qtx_result qtxAddAcceptedCertificate(const char* pem, int length, int errorMask, const char* hostName);
}
