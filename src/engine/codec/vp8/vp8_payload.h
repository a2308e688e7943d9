// The VP8 RTP payload as the coders see it: the picture record, the two one-operation
// interfaces the coders talk through, and the payload descriptor of RFC 7741 (cutting a frame
// into payloads, finding the VP8 data in a received one). No lock; one coder thread.
#pragma once

#include <cstdint>

namespace vp8 {

// A decoded or to-be-encoded picture: packed I420 of width x height.
struct VP8Frame {
  uint32_t timestamp = 0;
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
};

// Receives the encoder's payloads; the payload is only valid during the call.
class VP8Sender {
 public:
  virtual ~VP8Sender() = default;
  virtual void Send(const uint8_t* payload, int length, bool marker) = 0;
};

// Receives the decoder's pictures; the picture is only valid during the call.
class VP8Consumer {
 public:
  virtual ~VP8Consumer() = default;
  virtual void OnFrame(const VP8Frame& frame) = 0;
};

// Descriptor octet bits.
constexpr uint8_t kExtended = 0x80;
constexpr uint8_t kNonReference = 0x20;
constexpr uint8_t kStart = 0x10;
constexpr uint8_t kPartitionMask = 0x0F;

// Cuts one compressed frame into payloads of at most max_payload bytes, descriptor included,
// and hands them to the sender, the marker on the last. The byte before frame must be
// writable: each descriptor is written in place just before its piece, so nothing is copied.
void Packetize(uint8_t* frame, int length, bool key_frame, int max_payload, VP8Sender& sender);

// What a received payload's descriptor says.
struct Descriptor {
  int offset = 0;      // where the VP8 data starts
  bool start = false;  // S: a partition starts here
  int partition = 0;   // partition index
};

// Parses the descriptor of a received payload; false when it is malformed or runs past the end.
bool ParseDescriptor(const uint8_t* payload, int length, Descriptor& out);

}  // namespace vp8
