// The RTSP name lookups (rtsp_lookup.h): short fixed lists, so a length check and a walk over
// the list stand in for a perfect hash.
#include "engine/rtsp/rtsp_lookup.h"

#include <strings.h>

#include <cstring>

namespace qtx {
namespace {

// Maps header, method and transport parameter names to their numeric ids. Each hash function hands
// its own table, length limits and case rule to Find, which returns a copy of the matching entry
// or nothing. The tables are constant, so lookups share no changing state.
constexpr RtspLookupEntry kHeaders[] = {
    {"Public", kRtspPublic},
    {"Content-Base", kRtspContentBase},
    {"Content-Encoding", kRtspContentEncoding},
    {"Content-Length", kRtspContentLength},
    {"Content-Location", kRtspContentLocation},
    {"Content-Type", kRtspContentType},
};

// PublicHeader::Parse ORs these values together, so each method needs a bit of its own.
constexpr RtspLookupEntry kMethods[] = {
    {"OPTIONS", kRtspOptions},
    {"DESCRIBE", kRtspDescribe},
    {"ANNOUNCE", kRtspAnnounce},
    {"SETUP", kRtspSetup},
    {"PLAY", kRtspPlay},
    {"PAUSE", kRtspPause},
    {"TEARDOWN", kRtspTeardown},
    {"GET_PARAMETER", kRtspGetParameter},
    {"SET_PARAMETER", kRtspSetParameter},
    {"REDIRECT", kRtspRedirect},
    {"RECORD", kRtspRecord},
};

constexpr RtspLookupEntry kParams[] = {
    {"unicast", kParamUnicast},         {"multicast", kParamMulticast}, {"destination", kParamDestination},
    {"interleaved", kParamInterleaved}, {"append", kParamAppend},       {"ttl", kParamTtl},
    {"layers", kParamLayers},           {"port", kParamPort},           {"client_port", kParamClientPort},
    {"server_port", kParamServerPort},  {"ssrc", kParamSsrc},           {"mode", kParamMode},
};

// The text needs no terminating null, since at most length characters are read; callers can pass a
// token from the middle of a header.
template <size_t N>
std::optional<RtspLookupEntry> Find(const RtspLookupEntry (&list)[N], const char* text, size_t length, size_t shortest,
                                    size_t longest, bool ignoreCase) {
  if (text == nullptr || length < shortest || length > longest) return std::nullopt;
  for (const RtspLookupEntry& e : list) {
    // Without the equal length a mere prefix would match: "Content-" agrees with "Content-Base" in
    // all its 8 characters.
    if (std::strlen(e.name) != length) continue;
    const int diff = ignoreCase ? ::strncasecmp(e.name, text, length) : std::strncmp(e.name, text, length);
    if (diff == 0) return e;
  }
  return std::nullopt;
}

}  // namespace

std::optional<RtspLookupEntry> RtspHeaderHash::hash(const char* text, size_t length) {
  // The limits are the shortest and longest names in the table, "Public" with 6 and
  // "Content-Encoding" with 16. A name outside them would never be found, so adding one means
  // widening them.
  return Find(kHeaders, text, length, 6, 16, true);
}

std::optional<RtspLookupEntry> RtspMethodHash::hash(const char* text, size_t length) {
  // From "PLAY" to "GET_PARAMETER"; case counts here, so "play" is not found.
  return Find(kMethods, text, length, 4, 13, false);
}

std::optional<RtspLookupEntry> RtspParamHash::hash(const char* text, size_t length) {
  return Find(kParams, text, length, 3, 11, true);
}

}  // namespace qtx
