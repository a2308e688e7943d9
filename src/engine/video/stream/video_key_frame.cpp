// Key-frame starts of the VP8 and H.264 payload formats (video_key_frame.h).
#include "engine/video/stream/video_key_frame.h"

#include <cctype>

namespace qtx {

namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool Vp8KeyFrameStart(const uint8_t* p, size_t length) {
  if (length < 1) return false;
  const uint8_t first = p[0];
  const bool extended = (first & 0x80) != 0;
  const bool start = (first & 0x10) != 0;
  const int partition = first & 0x07;
  if (!start || partition != 0) return false;
  size_t i = 1;
  if (extended) {
    if (i >= length) return false;
    const uint8_t ext = p[i++];
    if ((ext & 0x80) != 0) {  // picture ID, 7 or 15 bits
      if (i >= length) return false;
      i += (p[i] & 0x80) != 0 ? 2 : 1;
    }
    if ((ext & 0x40) != 0) ++i;  // TL0PICIDX
    if ((ext & 0x30) != 0) ++i;  // TID and KEYIDX share one byte
  }
  if (i >= length) return false;
  return (p[i] & 0x01) == 0;  // the payload header's inverse key frame flag
}

bool H264KeyUnit(uint8_t nal) {
  const int type = nal & 0x1f;
  return type == 5 || type == 7;
}

bool H264KeyFrameStart(const uint8_t* p, size_t length) {
  if (length < 1) return false;
  const int type = p[0] & 0x1f;
  if (type == 24) {  // STAP-A: 16-bit sizes, each followed by its unit
    return length >= 4 && H264KeyUnit(p[3]);
  }
  if (type == 28) {  // FU-A: the start bit and the fragmented unit's type
    return length >= 2 && (p[1] & 0x80) != 0 && H264KeyUnit(p[1]);
  }
  return H264KeyUnit(p[0]);
}

}  // namespace

KeyFrameFormat KeyFrameFormatOf(std::string_view encodingName) {
  if (SameNoCase(encodingName, "VP8")) return KeyFrameFormat::kVp8;
  if (SameNoCase(encodingName, "H264")) return KeyFrameFormat::kH264;
  return KeyFrameFormat::kUnknown;
}

bool StartsKeyFrame(KeyFrameFormat format, const uint8_t* payload, size_t length) {
  if (payload == nullptr) return false;
  switch (format) {
    case KeyFrameFormat::kVp8: return Vp8KeyFrameStart(payload, length);
    case KeyFrameFormat::kH264: return H264KeyFrameStart(payload, length);
    case KeyFrameFormat::kUnknown: break;
  }
  return false;
}

}  // namespace qtx
