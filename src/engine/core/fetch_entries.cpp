// C entries through which the host runs HTTP requests of its own over the fetch manager;
// outcomes come back as fetch events. No engine state needed. Called on the host's thread
// (the fetch manager expects one caller thread at a time).
#include "engine/core/fetch_entries.h"

#include "engine/core/entry_frame.h"
#include "engine/core/enum_clamps.h"
#include "engine/core/event.h"
#include "engine/core/fetch_events.h"
#include "utils/http/fetch_manager.h"

namespace {

qtx::utils::FetchManager& Fetches() { return qtx::utils::FetchManager::GetInstance(); }

}  // namespace

extern "C" {

qtx_result qtxFetchCreate(int method, const char* url, int skipVerification, uint64_t userData,
                          uint64_t* fetch) {
  QTX_ENTRY_REQUIRE_ARG(url);
  QTX_ENTRY_REQUIRE_ARG(fetch);
  const bool skip = qtx::ClampBool(skipVerification);
  const int r = Fetches().FetchCreate(qtx::ClampFetchMethod(method), url, skip,
                                      &qtx::GetFetchRequestHandler(), userData, fetch);
  if (r == 0 && skip) {
    // Allowed because hosts rely on it, but the server of this fetch is then not checked
    // at all: leave a trace of every such request.
    QTX_API_LOG(qtx::utils::logger::kWarning,
                "FetchCreate: certificate verification switched off, fetchId= "
                    << qtx::AsHandle(*fetch));
  }
  return QTX_ENTRY_RESULT(r);
}

qtx_result qtxFetchAddUrlParam(uint64_t fetch, const char* name, const char* value) {
  QTX_ENTRY_REQUIRE_ARG(name);
  QTX_ENTRY_REQUIRE_ARG(value);
  return QTX_ENTRY_RESULT(Fetches().AddUrlParam(fetch, name, value));
}

qtx_result qtxFetchAddHeader(uint64_t fetch, const char* name, const char* value) {
  QTX_ENTRY_REQUIRE_ARG(name);
  QTX_ENTRY_REQUIRE_ARG(value);
  return QTX_ENTRY_RESULT(Fetches().AddHeader(fetch, name, value));
}

qtx_result qtxFetchSetUserAgent(uint64_t fetch, const char* userAgent) {
  QTX_ENTRY_REQUIRE_ARG(userAgent);
  return QTX_ENTRY_RESULT(Fetches().FetchSetUserAgent(fetch, userAgent));
}

qtx_result qtxFetchSetBody(uint64_t fetch, const char* contentType, const char* body,
                           int bodyLength) {
  QTX_ENTRY_REQUIRE_ARG(contentType);
  QTX_ENTRY_REQUIRE_ARG(body);
  if (bodyLength < 0) return qtx::kApiBadArgument;
  return QTX_ENTRY_RESULT(Fetches().SetBody(fetch, contentType, body, bodyLength));
}

qtx_result qtxFetchSetAuthentication(uint64_t fetch, int authFlags, const char* user,
                                     const char* password) {
  QTX_ENTRY_REQUIRE_ARG(user);
  QTX_ENTRY_REQUIRE_ARG(password);
  return QTX_ENTRY_RESULT(Fetches().FetchSetAuthentication(
      fetch, qtx::ClampFetchAuthFlags(authFlags), user, password));
}

qtx_result qtxFetchSetProxy(uint64_t fetch, int authFlags, const char* proxyUrl,
                            const char* user, const char* password) {
  QTX_ENTRY_REQUIRE_ARG(proxyUrl);
  QTX_ENTRY_REQUIRE_ARG(user);
  QTX_ENTRY_REQUIRE_ARG(password);
  return QTX_ENTRY_RESULT(
      Fetches().SetProxy(fetch, qtx::ClampFetchAuthFlags(authFlags), proxyUrl, user, password));
}

qtx_result qtxFetchAddFormField(uint64_t fetch, const char* name, int nameLength,
                                const char* value, int valueLength, const char* contentType) {
  QTX_ENTRY_REQUIRE_ARG(name);
  QTX_ENTRY_REQUIRE_ARG(value);
  QTX_ENTRY_REQUIRE_ARG(contentType);
  if (nameLength < 0 || valueLength < 0) return qtx::kApiBadArgument;
  return QTX_ENTRY_RESULT(
      Fetches().AddFormField(fetch, name, nameLength, value, valueLength, contentType));
}

qtx_result qtxFetchAddFormFile(uint64_t fetch, const char* name, int nameLength,
                               const char* fileName, int fileNameLength,
                               const char* contentType, const char* path) {
  QTX_ENTRY_REQUIRE_ARG(name);
  QTX_ENTRY_REQUIRE_ARG(fileName);
  QTX_ENTRY_REQUIRE_ARG(contentType);
  QTX_ENTRY_REQUIRE_ARG(path);
  if (nameLength < 0 || fileNameLength < 0) return qtx::kApiBadArgument;
  return QTX_ENTRY_RESULT(Fetches().AddFormFile(fetch, name, nameLength, fileName,
                                                fileNameLength, contentType, path));
}

qtx_result qtxFetchAddFormFileDirect(uint64_t fetch, const char* name, int nameLength,
                                     const char* fileName, int fileNameLength,
                                     const char* contentType, const void* data,
                                     int dataLength) {
  QTX_ENTRY_REQUIRE_ARG(name);
  QTX_ENTRY_REQUIRE_ARG(fileName);
  QTX_ENTRY_REQUIRE_ARG(contentType);
  QTX_ENTRY_REQUIRE_ARG(data);
  if (nameLength < 0 || fileNameLength < 0 || dataLength < 0) return qtx::kApiBadArgument;
  return QTX_ENTRY_RESULT(Fetches().AddFormFileDirect(fetch, name, nameLength, fileName,
                                                      fileNameLength, contentType, data,
                                                      dataLength));
}

qtx_result qtxFetchStart(uint64_t fetch) { return QTX_ENTRY_RESULT(Fetches().FetchStart(fetch)); }

qtx_result qtxFetchCancel(uint64_t fetch) {
  return QTX_ENTRY_RESULT(Fetches().FetchCancel(fetch));
}

}  // extern "C"
