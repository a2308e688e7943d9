// libFuzzer target: arbitrary response header bytes through the request's header parser,
// delivered line by line as libcurl does, then completion.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/http/curl_http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No handler and no shared owner: the posted outcome finds nothing to call.
  qtx::utils::CurlHttpRequest request("http://127.0.0.1:1/", nullptr, false);
  const char* bytes = reinterpret_cast<const char*>(data);
  size_t pos = 0;
  while (pos < size) {
    size_t end = pos;
    while (end < size && bytes[end] != '\n') ++end;
    if (end < size) ++end;
    request.OnHeader(bytes + pos, end - pos);
    pos = end;
  }
  request.OnWrite(bytes, size);
  request.OnComplete(nullptr, CURLE_OK);
  return 0;
}
