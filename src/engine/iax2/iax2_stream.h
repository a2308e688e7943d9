// qtx::Iax2Stream: the audio stream of one IAX2 call, a NetEqStream whose network side is the
// call's IAX2 client. Encoded frames go to the client's command queue as voice datums with
// millisecond timestamps; received voice enters the jitter buffer with sequence numbers and
// sample timestamps made up here (IAX2 voice carries neither in the codec's clock). The
// stream thread sends; the dispatcher thread receives, under the call's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/iax2/iax2_queue.h"
#include "engine/rtp/neteq_stream.h"

namespace qtx {

class Iax2Stream : public NetEqStream {
 public:
  static constexpr uint8_t kPayloadType = 100;
  // Received timestamps are taken relative to a base this far before the first frame, so
  // that a frame a little older than the first still gets a valid timestamp.
  static constexpr uint32_t kSyncBackMs = 10000;
  static constexpr int kPacketOverhead = 46;  // IP, UDP and the IAX2 mini-frame header

  Iax2Stream(void* ownerId, PendingEventList* events, uint64_t voiceFormat, int codecId,
             std::shared_ptr<Iax2Queue> commandQueue);
  ~Iax2Stream() override;

  int Create() override;
  int Start() override;
  int SendFrame(int64_t now, uint64_t timestamp, const uint8_t* data, int length) override;
  // One received voice frame (payload and its full media timestamp in ms): -2 when not
  // started, else the jitter buffer's answer.
  int ReceiveFrame(const uint8_t* data, int length, uint32_t timestampMs);

  uint32_t GetSamplesPerMs() const { return m_SamplesPerMs; }
  uint16_t GetReceiveSequence() const { return m_ReceiveSequence; }
  uint32_t GetReceiveBase() const { return m_ReceiveBase; }

 protected:
  // The jitter buffer's insert; tests see what enters it.
  virtual int InsertReceived(uint16_t sequence, uint32_t timestamp, const uint8_t* data, int length);

 private:
  bool m_Created = false;
  int m_CodecId;
  uint32_t m_SamplesPerMs = 8;
  uint32_t m_ReceiveBase = 0;  // ms
  bool m_Synchronised = false;
  uint16_t m_ReceiveSequence = 1;
  std::shared_ptr<Iax2Queue> m_CommandQueue;  // the call's client's command queue
  uint64_t m_VoiceFormat;                     // 0: nothing is sent
};

}  // namespace qtx
