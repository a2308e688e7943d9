// One direction of 16-bit PCM between two parts of the audio graph on different clocks (a
// conference timer and a sound device): the writer appends frames to a sequence-locked ring
// without ever waiting; the reader feeds the ring's 10 ms blocks to a jitter buffer as packets
// and plays them out at its own pace, the jitter buffer absorbing the rate difference.
// One writer thread and one reader thread; no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/audio_format.h"
#include "engine/audio/audio_interfaces.h"
#include "engine/rtp/neteq/neteq.h"

namespace qtx::audio {

// A byte ring guarded by a sequence counter: the writer never blocks; a reader repeats its
// read until no write overlapped it. Positions count bytes since the start.
class SeqlockBuffer {
 public:
  explicit SeqlockBuffer(size_t capacity);
  size_t Capacity() const { return storage_.size(); }
  void Write(const uint8_t* data, size_t n);
  uint64_t WritePosition() const { return write_.load(std::memory_order_acquire); }
  uint64_t ReadPosition() const { return read_.load(std::memory_order_acquire); }
  // Available bytes, read while no write is in progress.
  uint64_t Available() const;
  // Moves the read position to at least pos (reader only).
  void SkipTo(uint64_t pos);
  // Reads exactly len bytes (zeros for what was overwritten or not yet written); true when
  // committed, false when a write overlapped (nothing committed, the caller repeats).
  bool Read(uint8_t* out, size_t len);

 private:
  std::vector<std::atomic<uint8_t>> storage_;
  uint64_t mask_;
  std::atomic<uint64_t> sequence_{0};
  std::atomic<uint64_t> write_{0};
  std::atomic<uint64_t> read_{0};
};

class NetEqAsyncSink : public virtual Sink, public virtual Source, public BaseObject,
                       public neteq::AudioDecoderFactory {
 public:
  static constexpr int kPayloadType = 75;
  static constexpr uint32_t kSsrc = 0xDAC0FFEE;

  NetEqAsyncSink(const Format& format, size_t ringCapacity);

  int QueryInterface(int id, void** out) override;
  int IsFormatSupported(const Format& format) override;
  int GetFormat(Format& out) override;
  int GetMixType(int& out) override;
  int Write(Buffer* buffer) override;
  int Read(Buffer* buffer) override;

  std::unique_ptr<JitterBufferDecoder> MakeAudioDecoder(const neteq::SdpAudioFormat& format) override;
  bool IsInitialized() const { return initialized_; }
  neteq::NetEqLifetimeStatistics GetLifetimeStatistics() const;

 protected:
  ~NetEqAsyncSink() override = default;

 private:
  bool InitNetEq();
  void AddPacket();

  Format format_;
  std::unique_ptr<neteq::NetEq> neteq_;   // used by the reader only
  bool initialized_ = false;
  SeqlockBuffer ring_;
  bool primed_ = false;
  uint32_t timestamp_ = 0;
  uint16_t sequence_ = 0;
  int samples10_ = 80;
  size_t bytes10_ = 160;
  std::vector<uint8_t> staging_;
  bool marker_ = true;
  neteq::AudioFrame frame_;
};

}  // namespace qtx::audio
