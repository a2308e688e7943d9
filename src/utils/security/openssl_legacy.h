// Makes OpenSSL 3's legacy algorithms (RC4, the old PKCS#12 encryptions) available beside
// the default ones. Used by the envelope opener and the certificate/key loader; any thread.
#pragma once

namespace qtx::utils::security {

// Loads the legacy provider once per process; false when it is not installed (the default
// algorithms stay usable either way).
bool EnsureLegacyProvider();

}  // namespace qtx::utils::security
