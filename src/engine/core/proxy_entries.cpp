// C entries of the proxy registry: set, read and credit the proxy each HTTP request of the
// engine uses. No engine state needed. Called on the host's thread.
#include "engine/core/proxy_entries.h"

#include <cstring>

#include "engine/core/entry_frame.h"
#include "engine/core/enum_clamps.h"
#include "utils/http/proxy_manager.h"

namespace {

// Copies the entry's host into the caller's buffer. The buffer is 128 bytes by contract and
// the entry has no size argument: a longer host (a manual one can be any length) would run
// past it, so it is refused instead.
qtx_result CopyOut(const qtx::utils::ProxyResult& r, char* host, int* port) {
  if (!r.HasEntry()) return QTX_ENTRY_RESULT(r.Error());
  const std::string& h = r.Entry().host;
  if (h.size() >= static_cast<size_t>(qtx::kProxyHostBufferSize)) {
    QTX_API_LOG(qtx::utils::logger::kError,
                "ProxyGet: proxy host too long for the caller's buffer, length= " << h.size());
    return qtx::kApiFailure;
  }
  std::memcpy(host, h.data(), h.size());
  host[h.size()] = '\0';
  *port = r.Entry().port;
  return qtx::kApiSuccess;
}

}  // namespace

extern "C" {

qtx_result qtxProxySet(int protocol, int mode, const char* host, int port) {
  const int m = qtx::ClampProxyMode(mode);
  if (m == qtx::utils::kProxyManual && host == nullptr) return qtx::kApiBadArgument;
  return QTX_ENTRY_RESULT(qtx::utils::ProxyManager::GetInstance().Set(
      qtx::ClampProxyProtocol(protocol), m, host, port));
}

qtx_result qtxProxyGet(int protocol, int mode, char* host, int* port) {
  QTX_ENTRY_REQUIRE_ARG(host);
  QTX_ENTRY_REQUIRE_ARG(port);
  return CopyOut(qtx::utils::ProxyManager::GetInstance().Get(qtx::ClampProxyProtocol(protocol),
                                                             qtx::ClampProxyMode(mode)),
                 host, port);
}

qtx_result qtxProxyGetForUrl(const char* url, char* host, int* port) {
  QTX_ENTRY_REQUIRE_ARG(url);
  QTX_ENTRY_REQUIRE_ARG(host);
  QTX_ENTRY_REQUIRE_ARG(port);
  return CopyOut(qtx::utils::ProxyManager::GetInstance().GetForUrl(url), host, port);
}

qtx_result qtxProxySetCredentials(int protocol, const char* user, const char* password) {
  QTX_ENTRY_REQUIRE_ARG(user);
  QTX_ENTRY_REQUIRE_ARG(password);
  return QTX_ENTRY_RESULT(qtx::utils::ProxyManager::GetInstance().SetCredentials(
      qtx::ClampProxyProtocol(protocol), user, password));
}

}  // extern "C"
