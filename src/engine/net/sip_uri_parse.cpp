// Name-address and URI parsing for the host's address checks (sip_uri_parse.h).
#include "engine/net/sip_uri_parse.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <sstream>

#include "sip/message/NameAddr.h"
#include "sip/message/Uri.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

// Reads a SIP address for a caller that wants its scheme and user part as plain C strings. The
// text is tried as a name-address and, when that throws or carries no user, as a bare URI; the
// accepted result goes through the cutting copy into the caller's buffers. No state is kept
// between calls.
constexpr const char* kSource = "Dependencies/Library/WRAPPER/source/sip_call_manager";

#define URI_LOG(level, stream_expr)                                                        \
  do {                                                                                     \
    if (::qtx::utils::logger::WouldLog(::qtx::utils::logger::level)) {                     \
      std::ostringstream uri_log_stream_;                                                  \
      uri_log_stream_ << stream_expr;                                                      \
      ::qtx::utils::logger::Log(::qtx::utils::logger::level, "WRAPPER", kSource, __LINE__, \
                                uri_log_stream_.str().c_str());                            \
    }                                                                                      \
  } while (0)

// Like strncpy to length - 1 with a NUL at length - 1: a short value is followed by NULs,
// a long one is cut, and the host always gets a terminated text.
void CopyCut(const sip::Data& value, char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  // One byte of length is held back for the NUL. With length 4, "sips" is cut to "sip"; with
  // length 8, "sip" copies 3 bytes and the fill below writes the other 5.
  const size_t room = static_cast<size_t>(length) - 1;
  const size_t n = std::min(room, static_cast<size_t>(value.size()));
  std::memcpy(buffer, value.data(), n);
  std::memset(buffer + n, 0, room - n + 1);
}

}  // namespace

int ParseSipUri(const char* text, char* scheme, int schemeLength, char* user, int userLength) {
  if (text == nullptr) return -1;
  URI_LOG(kDebug, "ParseSipUri: parsing " << text);
  const sip::Data raw(text);
  sip::Uri result;
  bool found = false;
  try {
    sip::NameAddr aor(raw);
    // A name-address that parses but has no user is not accepted here; the same text gets its
    // second chance as a bare URI.
    if (!aor.uri().user().empty()) {
      URI_LOG(kDebug, "ParseSipUri: parsed as AoR " << aor);
      result = aor.uri();
      found = true;
    }
  } catch (const std::exception&) {
    URI_LOG(kError, "ParseSipUri: AOR parse failed");
  }
  if (!found) {
    try {
      sip::Uri uri(raw);
      // Both failure returns come before the copies, so on a negative result the caller's buffers
      // keep what they held.
      if (uri.user().empty()) return -2;
      URI_LOG(kDebug, "ParseSipUri: parsed as URI " << uri);
      result = uri;
    } catch (const std::exception&) {
      URI_LOG(kError, "ParseSipUri: Uri parse failed");
      return -2;
    }
  }
  CopyCut(result.scheme(), scheme, schemeLength);
  CopyCut(result.user(), user, userLength);
  return 0;
}

}  // namespace qtx
