// The jitter-buffer source: decoder table, packet pool and queue, rate following and frames.
#include "engine/rtp/neteq_source.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>

#include "engine/codec/codec_descriptor.h"
#include "utils/base/logger.h"

namespace qtx::audio {

namespace {
// Bridges a receiving thread and the audio engine around one jitter buffer. Decoders are entered
// while the state is Initial, Create builds the jitter buffer from that table, and from then on
// EnqueuePacket queues packets that Read inserts and plays out as PCM. The jitter buffer calls
// back into MakeAudioDecoder when it needs a decoder for a registered payload type. Packet records
// circulate from the pool through the caller and the queue and back to the pool. One mutex guards
// the table, pool, queue and jitter buffer; the output delay is atomic, so reading it does not
// wait for a decode.
constexpr const char* kCategory = "WRAPPER";
using utils::logger::kDebug;
using utils::logger::kError;
constexpr int kCodecG722 = 7;

bool SameNameIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower is undefined for negative values, which a plain char above 127
  // can be.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string EncodingName(CodecProfile* p) {
  CodecDescriptor* d = p != nullptr ? p->GetDescriptor() : nullptr;
  return d != nullptr ? std::string(d->GetEncodingName().c_str()) : std::string();
}

// Holds one reference on a codec decoder for the jitter buffer, which owns what it is given.
class DecoderHolder : public JitterBufferDecoder {
 public:
  // Takes over the caller's reference without adding one, so the Release in the destructor
  // balances the creation. The pointer must not be null, as the methods use it untested.
  explicit DecoderHolder(AudioDecoder* d) : d_(d) {}
  ~DecoderHolder() override { d_->Release(); }
  bool HasDecodePlc() const override { return d_->HasDecodePlc(); }
  size_t DecodePlc(size_t frames, int16_t* out) override { return d_->DecodePlc(frames, out); }
  void Reset() override { d_->Reset(); }
  int ErrorCode() override { return d_->ErrorCode(); }
  int PacketDuration(const uint8_t* e, size_t n) const override { return d_->PacketDuration(e, n); }
  int SampleRateHz() const override { return d_->SampleRateHz(); }
  size_t Channels() const override { return d_->Channels(); }
  size_t MaxDecodedSamples() const override { return d_->MaxDecodedSamples(); }

 protected:
  int DecodeInternal(const uint8_t* e, size_t n, int rate, int16_t* out, SpeechType* type) override {
    // The capacity goes down in bytes, not samples: 960 samples are passed as 1920.
    return d_->Decode(e, n, rate, d_->MaxDecodedSamples() * sizeof(int16_t), out, type);
  }

 private:
  AudioDecoder* d_;
};
}  // namespace

NetEqSource::NetEqSource() { QTX_LOG(kCategory, kDebug, "NetEqSource: " << this); }

// Runs without the lock, because Destroy takes the mutex itself. Only records in the queue or the
// pool are deleted here; one obtained from AllocPacket has to be enqueued or freed before this
// object goes.
NetEqSource::~NetEqSource() {
  QTX_LOG(kCategory, kDebug, "~NetEqSource: " << this);
  Destroy();
  for (Packet* p : queue_) delete p;
  for (auto& kv : pool_)
    for (Packet* p : kv.second) delete p;
}

// The caller holds mutex_, as Create and Destroy do.
void NetEqSource::SetState(State s) {
  QTX_LOG(kCategory, kDebug, "State: " << this << " " << StateName(state_) << " -> " << StateName(s));
  state_ = s;
}

NetEqSource::State NetEqSource::GetStateValue() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

int NetEqSource::AddDecoder(CodecProfile* profile, int payloadType) {
  if (profile == nullptr || payloadType < 0 || payloadType > 127) return -2;
  QTX_LOG(kCategory, kDebug, "AddDecoder: " << this << ", name= " << profile->LongName().c_str()
                                            << " payload= " << payloadType);
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != Initial) {
    QTX_LOG(kCategory, kError, "AddDecoder: Invalid state - " << StateName(state_));
    return -2;
  }
  // The first decoder added sets the output rate. A later one with another rate leaves it alone
  // until a packet of its payload type arrives and EnqueuePacket switches.
  if (samplingRate_ == 0) samplingRate_ = profile->DecoderRate();
  // Keeps the lowest audio rate of the decoders added: 16000 followed by 8000 gives 8000.
  if (processingRate_ == 0 || processingRate_ > profile->AudioRate()) processingRate_ = profile->AudioRate();
  DecoderDescription d;
  d.profile = profile;
  d.payloadType = payloadType;
  // The reduced ratio converts RTP clock ticks to decoder samples. A 48000 Hz clock with a 16000
  // Hz decoder has the divisor 16000 and gives 1/3, so a timestamp step of 960 becomes 320. G.722
  // keeps 1/1: its RTP clock runs at 8000 although it is sampled at 16000, and its timestamps pass
  // unscaled.
  if (profile->CodecId() != kCodecG722 && profile->ClockRate() > 0 && profile->DecoderRate() > 0) {
    const int64_t g = std::gcd<int64_t, int64_t>(profile->ClockRate(), profile->DecoderRate());
    d.numerator = static_cast<int>(profile->DecoderRate() / g);
    d.denominator = static_cast<int>(profile->ClockRate() / g);
  }
  decoders_.emplace(payloadType, std::move(d));   // the first entry of a payload type stays
  return 0;
}

// Needs mutex_ held and neteq_ set. It is all or nothing: one refused payload type empties the
// table and drops the jitter buffer, so the decoders must be added again before another Create.
int NetEqSource::RegisterDecodersLocked() {
  for (const auto& kv : decoders_) {
    const std::string name = EncodingName(kv.second.profile.get());
    QTX_LOG(kCategory, kDebug, "Adding decoder " << kv.second.profile->LongName().c_str() << " payload= " << kv.first);
    neteq::SdpAudioFormat f;
    f.name = name;
    f.clockrate_hz = kv.second.profile->ClockRate();
    f.num_channels = 1;
    if (!neteq_->RegisterPayloadType(kv.first, f)) {
      QTX_LOG(kCategory, kError, "Failed to add decoder " << name);
      // Clearing invalidates the loop's iterator and kv, so the function has to return without
      // touching either again.
      decoders_.clear();
      neteq_.reset();
      return -2;
    }
  }
  return 0;
}

int NetEqSource::Create() {
  QTX_LOG(kCategory, kDebug, "Create: " << this);
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != Initial) {
    QTX_LOG(kCategory, kError, "Create: Invalid state: " << StateName(state_));
    return -2;
  }
  neteq::NetEq::Config cfg;
  cfg.sample_rate_hz = 48000;
  // 48000 is the floor: decoders of 8000 and 16000 leave it there, and only a higher decoder rate
  // raises it.
  for (const auto& kv : decoders_) cfg.sample_rate_hz = std::max(cfg.sample_rate_hz, kv.second.profile->DecoderRate());
  neteq_ = neteq::NetEq::Create(cfg, this);
  if (!neteq_) {
    QTX_LOG(kCategory, kError, "Create: Failed to assign instance");
    return -2;
  }
  // On failure the state is still Initial, so AddDecoder and Create can be called again.
  if (RegisterDecodersLocked() != 0) return -2;
  SetState(Created);
  return 0;
}

int NetEqSource::Destroy() {
  QTX_LOG(kCategory, kDebug, "Destroy: " << this);
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != Created) {
    QTX_LOG(kCategory, kError, "Destroy: Invalid state " << StateName(state_));
    return -2;
  }
  neteq_.reset();
  // The table goes with the instance, so a new Create needs its AddDecoder calls repeated.
  decoders_.clear();
  SetState(Initial);
  return 0;
}

int NetEqSource::ResetDecoders() {
  QTX_LOG(kCategory, kDebug, "ResetDecoders: " << this);
  std::lock_guard<std::mutex> lock(mutex_);
  // Without an instance (never created, or a failed re-registration before) there is nothing
  // to re-register; the caller learns it from the result.
  if (!neteq_) return -2;
  // Removal comes first so that each payload type is free when it is registered again.
  // NetEqStream::Hold schedules this reset, so decoding after a hold does not continue from old
  // decoder state.
  for (const auto& kv : decoders_) neteq_->RemovePayloadType(kv.first);
  return RegisterDecodersLocked();
}

int NetEqSource::ClearDecoders() {
  QTX_LOG(kCategory, kDebug, "ClearDecoders: " << this);
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != Initial) {
    QTX_LOG(kCategory, kError, "ClearDecoders: Invalid state: " << StateName(state_));
    return -2;
  }
  decoders_.clear();
  return 0;
}

int NetEqSource::SetStreamMixType(int type) {
  QTX_LOG(kCategory, kDebug, "SetStreamMixType: " << this << ", type= " << type);
  mixType = type;
  return 0;
}

int NetEqSource::AllocPacket(size_t length, Packet** out) {
  if (out == nullptr) return -2;
  std::lock_guard<std::mutex> lock(mutex_);
  // Records are reused by exact payload length, which suits codecs with constant packet sizes. A
  // reused record still carries its old header and bytes, so the caller must fill in both.
  auto it = pool_.find(length);
  if (it != pool_.end() && !it->second.empty()) {
    *out = it->second.front();
    it->second.pop_front();
    return 0;
  }
  auto* p = new Packet;
  p->payload.reset(new uint8_t[length > 0 ? length : 1]);
  p->length = length;
  *out = p;
  return 0;
}

// The caller holds mutex_. The length doubles as the pool key and must still equal the allocated
// size; a changed value would file the record under a size its buffer does not have.
void NetEqSource::ReturnToPool(Packet* p) { pool_[p->length].push_back(p); }

int NetEqSource::FreePacket(Packet* packet) {
  if (packet == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  ReturnToPool(packet);
  return 0;
}

int NetEqSource::EnqueuePacket(Packet* packet, Handler* handler) {
  if (packet == nullptr) return -2;
  bool switched = false;
  int newRate = 0, newProcessing = 0;
  bool reportFirst = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both tests are needed: a failed ResetDecoders leaves the state at Created with no jitter
    // buffer.
    if (state_ == Initial || !neteq_) {
      QTX_LOG(kCategory, kError, "EnqueuePacket: " << this << ". Invalid state " << StateName(state_));
      return -2;
    }
    auto it = decoders_.find(packet->header.payloadType);
    if (it == decoders_.end()) {
      QTX_LOG(kCategory, kError, "EnqueuePacket: " << this << ". Unrecognized payload type: "
                                                   << static_cast<int>(packet->header.payloadType));
      return -2;
    }
    CodecProfile* profile = it->second.profile.get();
    // Follows the sender: the first packet whose decoder rate differs moves the output format to
    // that codec. A codec change at the same rate is not a switch.
    if (profile->DecoderRate() != samplingRate_) {
      QTX_LOG(kCategory, kDebug, "Switching sampling rate: " << samplingRate_ << " -> " << profile->DecoderRate() << " Hz");
      QTX_LOG(kCategory, kDebug, "Switching process rate:  " << processingRate_ << " -> " << profile->AudioRate() << " Hz");
      samplingRate_ = profile->DecoderRate();
      processingRate_ = profile->AudioRate();
      switched = true;
      newRate = samplingRate_;
      newProcessing = processingRate_;
    }
    const uint32_t num = static_cast<uint32_t>(it->second.numerator);
    const uint32_t den = static_cast<uint32_t>(std::max(1, it->second.denominator));
    packet->header.timestamp = (packet->header.timestamp * num) / den;
    // At the limit the new packet is refused and the queued ones stay.
    if (queue_.size() >= kQueueCapacity) {
      QTX_LOG(kCategory, kError, "EnqueuePacket: " << this << ". Failed to enqueue (overflow)");
      return -2;
    }
    queue_.push_back(packet);
    if (!firstPacketReported_) {
      firstPacketReported_ = true;
      reportFirst = true;
    }
  }
  // Called after the lock is released, since a handler that called back into this object would
  // otherwise deadlock on the non-recursive mutex. One packet can cause both calls. A first packet
  // without a switch passes zero rates, which NetEqStream::onRateSwitch does not read when
  // firstPacket is set.
  if (handler != nullptr) {
    if (switched) handler->onRateSwitch(newRate, newProcessing, false);
    if (reportFirst) handler->onRateSwitch(newRate, newProcessing, true);
  }
  return 0;
}

neteq::NetEqLifetimeStatistics NetEqSource::GetLifetimeStatistics() {
  std::lock_guard<std::mutex> lock(mutex_);
  return neteq_ ? neteq_->GetLifetimeStatistics() : neteq::NetEqLifetimeStatistics();
}

int NetEqSource::GetOutputDelay(int& out) {
  out = outputDelay_.load(std::memory_order_seq_cst);
  return 0;
}

int NetEqSource::IsFormatSupported(const Format& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int block = samplingRate_ / 100;
  // The frame must be a whole number of 10 ms blocks, the unit Read copies: at 16000 Hz a block is
  // 160 samples, so 320 passes and 200 does not. Before a rate is known the block is 0, and that
  // test stops the expression ahead of the modulo.
  if (f.type != kPcm16 || f.sampleRate != samplingRate_ || f.channels != 1 || block <= 0 ||
      f.frameSamples <= 0 || f.frameSamples % block != 0)
    return -2;
  return 0;
}

int NetEqSource::GetFormat(Format& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out.type = kPcm16;
  out.sampleRate = samplingRate_;
  out.nativeRate = processingRate_;
  out.channels = 1;
  // Proposes 20 ms frames, for example 320 samples at 16000 Hz.
  out.frameSamples = samplingRate_ / 50;
  return 0;
}

int NetEqSource::Read(Buffer* buffer) {
  if (buffer == nullptr) return -2;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == Initial || !neteq_) {
    QTX_LOG(kCategory, kError, "Pull: " << this << ". Invalid state " << StateName(state_));
    return -2;
  }
  int accepted = 0;
  // The cap bounds the insertion work of one read: a backlog of 12 packets goes in as 5, 5 and 2
  // over three reads. Each record returns to the pool whether or not it was accepted.
  for (int i = 0; i < kMaxInsertPerPull && !queue_.empty(); ++i) {
    Packet* p = queue_.front();
    queue_.pop_front();
    if (neteq_->InsertPacket(p->header, p->payload.get(), p->length) == neteq::NetEq::kOK) ++accepted;
    ReturnToPool(p);
  }
  if (accepted > 0) audioStarted_ = true;
  // Reads fail until a first packet has been accepted. The flag then stays set, so later gaps are
  // left to the jitter buffer to fill.
  if (!audioStarted_) return -2;
  const Format* f = buffer->GetFormat();
  if (f == nullptr) return -2;
  const int n = f->frameSamples;
  // Converts samples to milliseconds: a delay of 960 at 48000 Hz is stored as 20.
  if (f->sampleRate > 0) outputDelay_.store(buffer->GetDelay() * 1000 / f->sampleRate, std::memory_order_seq_cst);
  auto* out = static_cast<int16_t*>(buffer->GetData());
  if (out == nullptr || n <= 0) return -2;
  int index = 0;
  while (index < n) {
    bool muted = false;
    if (neteq_->GetAudio(&frame_, &muted) != neteq::NetEq::kOK) return -2;
    const int block = static_cast<int>(frame_.samples_per_channel_);
    // An empty block would never advance index, and the loop would not end.
    if (block <= 0) return -2;
    // The copy is limited to the room left, so a block larger than the rest of the frame cannot
    // write past the buffer.
    std::memcpy(out + index, frame_.data_, static_cast<size_t>(std::min(block, n - index)) * sizeof(int16_t));
    index += block;
  }
  return 0;
}

// Takes no lock because Read already holds mutex_ when the jitter buffer calls in; locking again
// would deadlock.
std::unique_ptr<JitterBufferDecoder> NetEqSource::MakeAudioDecoder(const neteq::SdpAudioFormat& format) {
  QTX_LOG(kCategory, kDebug, "MakeAudioDecoder: " << this << " for codec= " << format.name);
  for (const auto& kv : decoders_) {
    CodecProfile* p = kv.second.profile.get();
    // Name and clock rate are the pair RegisterDecodersLocked registered. The rate separates
    // profiles that share a name, such as one codec at 8000 and 16000.
    if (!SameNameIgnoreCase(EncodingName(p), format.name) || p->ClockRate() != format.clockrate_hz) continue;
    AudioDecoder* d = nullptr;
    // The first matching profile decides: if it cannot create a decoder, later entries are not
    // tried and the result is null.
    if (p->CreateAudioDecoder(&d) != 0 || d == nullptr) break;
    return std::make_unique<DecoderHolder>(d);
  }
  QTX_LOG(kCategory, kError, "MakeAudioDecoder: Failed!");
  return nullptr;
}

}  // namespace qtx::audio
