// Lookup in the KnownCerts store, shared by the verification callback and the exception check.
#pragma once

#include <openssl/x509.h>

namespace qtx::utils::security {

// True when an equal certificate (OpenSSL's comparison) was added as known.
bool IsKnownCertificate(X509* cert);

}  // namespace qtx::utils::security
