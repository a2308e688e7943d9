// H.264 between Annex B byte streams and RFC 6184 RTP payloads: H264AnnexBToRTP packetises one
// access unit (single NAL unit, STAP-A, FU-A), H264RTPToAnnexB rebuilds access units.
// Each is owned by one H.264 encoder or decoder and used on that object's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qtx {

class H264AnnexBToRTP {
 public:
  class H264RTPHandler {
   public:
    virtual ~H264RTPHandler() = default;
    // The payload is valid only during the call.
    virtual void OnRTPPacket(const uint8_t* payload, unsigned length, bool marker) = 0;
  };

  static constexpr int kMaxNalUnits = 128;

  H264AnnexBToRTP(int max_payload_size, int packetization_mode, H264RTPHandler* handler);

  void SetHandler(H264RTPHandler* handler) { handler_ = handler; }
  void SetPacketizationMode(int mode) { packetization_mode_ = mode; }
  int AddData(const uint8_t* bytes, int length);
  int AddNALU(const uint8_t* bytes, int length);
  // Packetises the buffered frame and empties the buffer; -2 for a frame under 5 bytes.
  int EndFrame();
  void Reset();

 private:
  struct NalUnit {
    int offset;
    int length;
  };
  int Split();
  void SendStapA(int first, int count);
  void SendFragments(const NalUnit& unit, bool last);
  void Send(const uint8_t* payload, size_t length, bool marker);

  int state_ = 0;
  int max_payload_size_;
  H264RTPHandler* handler_;  // not owned; may be null
  std::vector<uint8_t> frame_;
  std::vector<NalUnit> units_;
  std::vector<uint8_t> packet_;  // STAP-A and FU-A payload being built
  int packetization_mode_;
};

class H264RTPToAnnexB {
 public:
  enum State { SYNC = 0, NALU = 1, FU_A = 2 };

  // A peer that never sends the marker of an access unit must not grow this buffer without
  // end; an access unit this large is dropped.
  static constexpr size_t kMaxAccessUnitBytes = 8u * 1024u * 1024u;

  explicit H264RTPToAnnexB(int packetization_mode);

  // 0 taken or ignored as old, -2 refused.
  int PushPacket(bool marker, uint16_t sequence, uint32_t timestamp, const uint8_t* payload,
                 int length);
  int AddNALU(bool marker, const uint8_t* bytes, int length);

  const uint8_t* GetFrame() const;
  int GetFrameLength() const;
  const uint8_t* GetFramePayload() const;
  int GetFramePayloadLength() const;
  const uint8_t* GetNALU() const;
  int GetNALULength() const;
  const uint8_t* GetNALUPayload() const;
  int GetNALUPayloadLength() const;

  State GetState() const { return state_; }
  uint32_t GetTimestamp() const { return timestamp_; }

 private:
  void Append(const uint8_t* bytes, size_t length);
  void AppendStartCode();
  void SetState(State state);
  int Refuse();
  bool DropsOversized(int length);
  int PushFuA(bool marker, const uint8_t* payload, int length);
  // Coded slices (types 1..5) make the access unit a picture that a newer one may replace.
  void NoteType(int type) {
    if (type >= 1 && type <= 5) has_picture_data_ = true;
  }

  State state_ = SYNC;
  std::vector<uint8_t> buffer_;
  uint32_t timestamp_ = 0;
  uint16_t first_sequence_ = 0;
  bool nalu_ready_ = false;
  bool frame_ready_ = false;
  bool has_picture_data_ = false;  // a coded slice is in the access unit in progress
  int last_nalu_offset_ = 0;
  int packetization_mode_;
};

const char* ToString(H264RTPToAnnexB::State state);

}  // namespace qtx
