// The asynchronous jitter-buffer sink: sequence-locked ring and the reader's jitter buffer.
#include "engine/rtp/neteq_async_sink.h"

#include <algorithm>
#include <cstring>

#include "utils/base/logger.h"

namespace qtx::audio {

namespace {
constexpr const char* kCategory = "WRAPPER";
using utils::logger::kDebug;
using utils::logger::kError;

size_t RoundUpPow2(size_t n) {
  size_t c = 1;
  while (c < n) c <<= 1;
  return c;
}

// Raw PCM packets: decoding copies them.
class FixedDecoder : public JitterBufferDecoder {
 public:
  explicit FixedDecoder(int rate) : rate_(rate) {}
  void Reset() override {}
  int SampleRateHz() const override { return rate_; }
  size_t Channels() const override { return 1; }
  size_t MaxDecodedSamples() const override { return static_cast<size_t>(rate_) / 10; }
  int PacketDuration(const uint8_t*, size_t len) const override { return static_cast<int>(len / 2); }

 protected:
  int DecodeInternal(const uint8_t* in, size_t len, int, int16_t* out, SpeechType* type) override {
    const size_t n = std::min(len / 2, MaxDecodedSamples());
    std::memcpy(out, in, n * 2);
    *type = kSpeech;
    return static_cast<int>(n);
  }

 private:
  int rate_;
};
}  // namespace

SeqlockBuffer::SeqlockBuffer(size_t capacity) : storage_(RoundUpPow2(std::max<size_t>(capacity, 1))) {
  mask_ = storage_.size() - 1;
  for (auto& b : storage_) b.store(0, std::memory_order_relaxed);
}

void SeqlockBuffer::Write(const uint8_t* data, size_t n) {
  if (data == nullptr || n == 0) return;
  sequence_.fetch_add(1, std::memory_order_acq_rel);   // odd: write in progress
  uint64_t w = write_.load(std::memory_order_relaxed);
  const size_t c = storage_.size();
  if (n > c) {
    // Only the last C bytes fit; the rest counts as written and overwritten at once.
    w += n - c;
    data += n - c;
    n = c;
  }
  for (size_t i = 0; i < n; ++i) storage_[(w + i) & mask_].store(data[i], std::memory_order_relaxed);
  write_.store(w + n, std::memory_order_release);
  sequence_.fetch_add(1, std::memory_order_acq_rel);   // even again
}

uint64_t SeqlockBuffer::Available() const {
  for (;;) {
    const uint64_t s1 = sequence_.load(std::memory_order_acquire);
    const uint64_t w = write_.load(std::memory_order_acquire);
    const uint64_t r = read_.load(std::memory_order_acquire);
    const uint64_t s2 = sequence_.load(std::memory_order_acquire);
    if (s1 == s2 && (s1 & 1) == 0) return w > r ? w - r : 0;
  }
}

void SeqlockBuffer::SkipTo(uint64_t pos) {
  if (pos > read_.load(std::memory_order_relaxed)) read_.store(pos, std::memory_order_release);
}

bool SeqlockBuffer::Read(uint8_t* out, size_t len) {
  const uint64_t s1 = sequence_.load(std::memory_order_acquire);
  if (s1 & 1) return false;
  uint64_t r = read_.load(std::memory_order_relaxed);
  const uint64_t w = write_.load(std::memory_order_acquire);
  size_t done = 0;
  if (r < w) {
    const uint64_t oldest = w - std::min<uint64_t>(storage_.size(), w - r);
    if (r < oldest) {
      // Lapped by the writer: what was overwritten reads as silence.
      const size_t z = static_cast<size_t>(std::min<uint64_t>(oldest - r, len));
      std::memset(out, 0, z);
      done = z;
      r += z;
    }
    const size_t copy = static_cast<size_t>(std::min<uint64_t>(w - r, len - done));
    for (size_t i = 0; i < copy; ++i) out[done + i] = storage_[(r + i) & mask_].load(std::memory_order_relaxed);
    done += copy;
  }
  std::memset(out + done, 0, len - done);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (sequence_.load(std::memory_order_acquire) != s1) return false;
  read_.store(read_.load(std::memory_order_relaxed) + len, std::memory_order_release);
  return true;
}

NetEqAsyncSink::NetEqAsyncSink(const Format& format, size_t ringCapacity) : format_(format), ring_(ringCapacity) {
  QTX_LOG(kCategory, kDebug, "NetEqAsyncSink: " << this);
  const int rate = format.sampleRate;
  const bool rateOk = rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
  if (rateOk && format.channels == 1 && format.type == kPcm16 && format.frameSamples > 0 &&
      format.frameSamples % (rate / 100) == 0)
    initialized_ = InitNetEq();
}

bool NetEqAsyncSink::InitNetEq() {
  QTX_LOG(kCategory, kDebug, "InitNetEq: " << this);
  samples10_ = format_.sampleRate / 100;
  bytes10_ = static_cast<size_t>(samples10_) * 2;
  staging_.assign(bytes10_, 0);
  neteq::NetEq::Config cfg;
  cfg.sample_rate_hz = format_.sampleRate;
  neteq_ = neteq::NetEq::Create(cfg, this);
  if (!neteq_) {
    QTX_LOG(kCategory, kError, "InitNetEq: Failed to assign instance");
    return false;
  }
  if (!neteq_->RegisterPayloadType(kPayloadType, {"FixedDecoder", format_.sampleRate, 1, {}})) {
    QTX_LOG(kCategory, kError, "InitNetEq: Failed to RegisterPayloadType");
    return false;
  }
  return true;
}

int NetEqAsyncSink::QueryInterface(int id, void** out) {
  if (out == nullptr) return -2;
  if (id == kIidSource) {
    *out = static_cast<Source*>(this);
    AddRef();
    return 0;
  }
  if (id == kIidSink) {
    *out = static_cast<Sink*>(this);
    AddRef();
    return 0;
  }
  return BaseObject::QueryInterface(id, out);
}

int NetEqAsyncSink::IsFormatSupported(const Format& f) {
  const int block = format_.sampleRate / 100;
  if (f.type != format_.type || f.sampleRate != format_.sampleRate || f.channels != format_.channels || block <= 0 ||
      f.frameSamples <= 0 || f.frameSamples % block != 0)
    return -2;
  return 0;
}

int NetEqAsyncSink::GetFormat(Format& out) {
  out.CopyFrom(format_);
  return 0;
}

int NetEqAsyncSink::GetMixType(int& out) {
  out = 0;
  return 0;
}

int NetEqAsyncSink::Write(Buffer* buffer) {
  if (buffer == nullptr || buffer->GetFormat() == nullptr) return 0;
  const int n = GetFrameBytes(*buffer->GetFormat());
  const auto* data = static_cast<const uint8_t*>(buffer->GetConstData());
  if (n <= 0 || data == nullptr) return 0;
  ring_.Write(data, static_cast<size_t>(n));
  return 0;
}

void NetEqAsyncSink::AddPacket() {
  neteq::RTPHeader h;
  h.markerBit = marker_;
  h.payloadType = kPayloadType;
  h.sequenceNumber = sequence_;
  h.ssrc = kSsrc;
  h.timestamp = timestamp_;
  if (neteq_->InsertPacket(h, staging_.data(), staging_.size()) != neteq::NetEq::kOK)
    QTX_LOG(kCategory, kError, "AddPacket: FAILED!");
  marker_ = false;
  ++sequence_;
  timestamp_ += static_cast<uint32_t>(samples10_);
}

int NetEqAsyncSink::Read(Buffer* buffer) {
  if (!initialized_ || buffer == nullptr || buffer->GetFormat() == nullptr) return -2;
  const Format& f = *buffer->GetFormat();
  if (!primed_) {
    const int frameBytes = GetFrameBytes(f);
    if (frameBytes <= 0) return -2;
    const uint64_t w = ring_.WritePosition();
    if (w < static_cast<uint64_t>(frameBytes) || w - frameBytes < ring_.ReadPosition()) return -2;
    // Start one frame behind the writer; older bytes are dropped.
    ring_.SkipTo(w - static_cast<uint64_t>(frameBytes));
    while (!ring_.Read(staging_.data(), bytes10_)) {
    }
    primed_ = true;
    AddPacket();
  }
  uint64_t available = ring_.Available();
  while (available > bytes10_) {
    while (!ring_.Read(staging_.data(), bytes10_)) {
    }
    AddPacket();
    available -= bytes10_;
  }
  const int n = f.frameSamples;
  auto* out = static_cast<int16_t*>(buffer->GetData());
  if (out == nullptr || n <= 0) return -2;
  int index = 0;
  while (index < n) {
    bool muted = false;
    if (neteq_->GetAudio(&frame_, &muted) != neteq::NetEq::kOK) return -2;
    const int block = static_cast<int>(frame_.samples_per_channel_);
    if (block <= 0) return -2;
    std::memcpy(out + index, frame_.data_, static_cast<size_t>(std::min(block, n - index)) * sizeof(int16_t));
    index += block;
  }
  return 0;
}

std::unique_ptr<JitterBufferDecoder> NetEqAsyncSink::MakeAudioDecoder(const neteq::SdpAudioFormat& format) {
  QTX_LOG(kCategory, kDebug, "MakeAudioDecoder: " << this << " for codec= " << format.name);
  if (format.name == "FixedDecoder") return std::make_unique<FixedDecoder>(format.clockrate_hz);
  QTX_LOG(kCategory, kError, "MakeAudioDecoder: Failed!");
  return nullptr;
}

neteq::NetEqLifetimeStatistics NetEqAsyncSink::GetLifetimeStatistics() const {
  return neteq_ ? neteq_->GetLifetimeStatistics() : neteq::NetEqLifetimeStatistics();
}

}  // namespace qtx::audio
