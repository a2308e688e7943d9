// The RTSP engine's three name lookups: header names to their slot kind, method names to
// their bits and Transport parameter names to their ids. Exact matches only (no prefixes);
// header and parameter names ignore letter case, method names do not. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>

namespace qtx {

// The slot of a header in RtspMessage, and the kind stored in it.
enum RtspHeaderType : int {
  kRtspPublic = 0,
  kRtspContentBase = 1,
  kRtspContentEncoding = 2,
  kRtspContentLength = 3,
  kRtspContentLocation = 4,
  kRtspContentType = 5,
  kRtspTransport = 6,
  kRtspHeaderSlots = 7,
};

enum RtspMethod : int {
  kRtspOptions = 0x1,
  kRtspDescribe = 0x2,
  kRtspAnnounce = 0x4,
  kRtspSetup = 0x8,
  kRtspPlay = 0x10,
  kRtspPause = 0x20,
  kRtspTeardown = 0x40,
  kRtspGetParameter = 0x80,
  kRtspSetParameter = 0x100,
  kRtspRedirect = 0x200,
  kRtspRecord = 0x400,
};

enum TransportParam : int {
  kParamUnicast = 0,
  kParamMulticast = 1,
  kParamDestination = 2,
  kParamInterleaved = 3,
  kParamAppend = 4,
  kParamTtl = 5,
  kParamLayers = 6,
  kParamPort = 7,
  kParamClientPort = 8,
  kParamServerPort = 9,
  kParamSsrc = 10,
  kParamMode = 11,
};

// One word of a lookup's list and what it maps to.
struct RtspLookupEntry {
  const char* name;
  int value;
};

struct RtspHeaderHash {
  // "Public" .. "Content-Type"; "Transport" is not among them.
  static std::optional<RtspLookupEntry> hash(const char* text, size_t length);
};

struct RtspMethodHash {
  static std::optional<RtspLookupEntry> hash(const char* text, size_t length);
};

struct RtspParamHash {
  static std::optional<RtspLookupEntry> hash(const char* text, size_t length);
};

}  // namespace qtx
