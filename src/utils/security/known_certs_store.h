// Lookup in the KnownCerts store, shared by the verification callback and the exception check.
#pragma once

#include <openssl/x509.h>

#include <string>

namespace qtx::utils::security {

// True when an equal certificate (OpenSSL's comparison) was added as known.
bool IsKnownCertificate(X509* cert);
// The faults of its chain (VerifyErrorFlag bits) the acceptances of an equal certificate
// covered together; -1 when it is not known.
int AcceptedFaults(X509* cert);
// True when an equal certificate was accepted for host (compared without letter case).
bool IsKnownCertificateForHost(X509* cert, const std::string& host);

}  // namespace qtx::utils::security
