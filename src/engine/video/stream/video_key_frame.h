// Whether an RTP payload begins a key frame, read from the payload format's own headers, so a
// stream can keep what it received since the peer's last key frame. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qtx {

enum class KeyFrameFormat : uint8_t { kUnknown, kVp8, kH264 };

// From the encoding name of the payload type ("VP8", "H264", any case).
KeyFrameFormat KeyFrameFormatOf(std::string_view encodingName);

// VP8 (RFC 7741): the first packet of a partition-0 frame whose P bit is clear. H.264 (RFC
// 6184): an IDR slice or a sequence parameter set, alone, first in a STAP-A or starting a FU-A.
// False for any other format and for a payload too short to tell.
bool StartsKeyFrame(KeyFrameFormat format, const uint8_t* payload, size_t length);

}  // namespace qtx
