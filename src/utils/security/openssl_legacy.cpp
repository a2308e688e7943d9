// Loads OpenSSL 3's legacy provider once, keeping the default provider available.
#include "utils/security/openssl_legacy.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>

namespace qtx::utils::security {

bool EnsureLegacyProvider() {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] {
    // retain_fallbacks = 1: loading one provider by hand must not switch off the default.
    loaded = OSSL_PROVIDER_try_load(nullptr, "legacy", 1) != nullptr;
    if (!loaded) ERR_clear_error();
  });
  return loaded;
}

}  // namespace qtx::utils::security
