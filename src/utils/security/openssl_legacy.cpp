// Loads OpenSSL 3's legacy provider once, keeping the default provider available.
#include "utils/security/openssl_legacy.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <mutex>

namespace qtx::utils::security {
namespace {

OSSL_PROVIDER* g_legacy = nullptr;

// OpenSSL's own clean-up at exit does not release a provider loaded by hand (its child
// library context stays behind); unloading it first keeps exit clean.
void UnloadLegacy() {
  if (g_legacy) OSSL_PROVIDER_unload(g_legacy);
  g_legacy = nullptr;
}

}  // namespace

bool EnsureLegacyProvider() {
  static std::once_flag once;
  std::call_once(once, [] {
    // retain_fallbacks = 1: loading one provider by hand must not switch off the default.
    g_legacy = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    if (!g_legacy) {
      ERR_clear_error();
      return;
    }
    std::atexit(UnloadLegacy);
  });
  return g_legacy != nullptr;
}

}  // namespace qtx::utils::security
