// The jitter buffer on speexdsp: insert, 10 ms output with concealment, codec-rate following
// and drift compensation. Drift is measured as the slope of the earliest packet arrivals
// against the playout clock (the owner's 10 ms calls) over sliding one-second windows, and
// the resampler consumes input faster or slower by that slope, so speexdsp's own delay
// adaptation only has network jitter to deal with.
#include "engine/rtp/neteq/neteq.h"

#include <speex/speex_jitter.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/rtp/neteq/neteq_spares.h"

namespace qtx::neteq {

namespace {
constexpr int kResamplerQuality = 3;
constexpr int kMuteAfterMs = 100;          // concealment fades to silence after this
constexpr int kInterruptionMs = 150;
constexpr int kDriftWindowFrames = 100;    // one second of 10 ms calls
constexpr size_t kDriftWindows = 8;
constexpr size_t kMaxPayload = 8192;
constexpr double kAccelerateAboveMs = 20;

}  // namespace

std::unique_ptr<NetEq> NetEq::Create(const Config& config, AudioDecoderFactory* factory) {
  if (factory == nullptr || config.sample_rate_hz <= 0) return nullptr;
  return std::unique_ptr<NetEq>(new NetEq(config, factory));
}

NetEq::NetEq(const Config& config, AudioDecoderFactory* factory)
    : config_(config), factory_(factory) {
  config_.max_drift_per_mille = std::clamp(config_.max_drift_per_mille, 0, 50);
  SetOutputRate(8000);
}

NetEq::~NetEq() {
  if (jb_ != nullptr) jitter_buffer_destroy(jb_);
  NetEqSpares::Get().GiveResampler(resampler_, outputRate_, kResamplerQuality, resamplerRetuned_);
}

bool NetEq::RegisterPayloadType(int pt, const SdpAudioFormat& format) {
  if (pt < 0 || pt > 127 || format.clockrate_hz <= 0 || format.name.empty()) return false;
  if (payloads_.count(pt) != 0) return false;
  Payload p;
  p.format = format;
  payloads_.emplace(pt, std::move(p));
  return true;
}

int NetEq::RemovePayloadType(int pt) {
  if (payloads_.erase(pt) == 0) return kFail;
  if (currentPt_ == pt) currentPt_ = -1;
  return kOK;
}

void NetEq::RemoveAllPayloadTypes() {
  payloads_.clear();
  currentPt_ = -1;
}

JitterBufferDecoder* NetEq::DecoderOf(Payload& p) {
  if (p.decoder == nullptr && !p.decoderFailed) {
    p.decoder = factory_->MakeAudioDecoder(p.format);
    // A decoder must give a usable rate; otherwise the payload type stays undecodable.
    if (p.decoder != nullptr && (p.decoder->SampleRateHz() <= 0 || p.decoder->MaxDecodedSamples() == 0))
      p.decoder.reset();
    p.decoderFailed = p.decoder == nullptr;
  }
  return p.decoder.get();
}

void NetEq::ResetJitterBuffer(int clockRate) {
  if (jb_ != nullptr) jitter_buffer_destroy(jb_);
  jbClockRate_ = clockRate;
  jb_ = jitter_buffer_init(std::max(1, clockRate / 100));
  haveEnd_ = false;
  haveLastTimestamp_ = false;
  defaultSpan_ = clockRate / 50;
  haveSeq_ = false;
  seenMask_ = 0;
  arrivalCount_ = 0;
  driftWindows_.clear();
  windowMax_ = std::numeric_limits<int64_t>::min();
  windowFrames_ = 0;
}

void NetEq::SetOutputRate(int rate) {
  if (rate == outputRate_ && resampler_ != nullptr) return;
  NetEqSpares::Get().GiveResampler(resampler_, outputRate_, kResamplerQuality, resamplerRetuned_);
  outputRate_ = rate;
  fifo_.clear();
  resampler_ = NetEqSpares::Get().TakeResampler(rate, kResamplerQuality);
  resamplerRetuned_ = false;
  driftPer10k_ = 0;
  appliedPer10k_ = 0;
  driftWindows_.clear();
  windowMax_ = std::numeric_limits<int64_t>::min();
  windowFrames_ = 0;
}

bool NetEq::IsDuplicate(uint16_t seq) {
  if (!haveSeq_) {
    haveSeq_ = true;
    highestSeq_ = seq;
    seenMask_ = 1;
    return false;
  }
  const int16_t d = static_cast<int16_t>(seq - highestSeq_);
  if (d > 0) {
    seenMask_ = d >= 64 ? 0 : seenMask_ << d;
    seenMask_ |= 1;
    highestSeq_ = seq;
    return false;
  }
  const int back = -d;
  if (back >= 64) return false;   // too old to know; the jitter buffer judges lateness
  const uint64_t bit = 1ull << back;
  if (seenMask_ & bit) return true;
  seenMask_ |= bit;
  return false;
}

int NetEq::InsertPacket(const RTPHeader& header, const uint8_t* payload, size_t len) {
  auto it = payloads_.find(header.payloadType);
  if (payload == nullptr || len == 0 || len > kMaxPayload || it == payloads_.end()) {
    ++stats_.packets_discarded;
    return kFail;
  }
  JitterBufferDecoder* dec = DecoderOf(it->second);
  if (dec == nullptr) {
    ++stats_.packets_discarded;
    return kFail;
  }
  const int clock = it->second.format.clockrate_hz;
  if (jb_ == nullptr || clock != jbClockRate_) ResetJitterBuffer(clock);
  if (IsDuplicate(header.sequenceNumber)) {
    ++stats_.duplicate_packets_discarded;
    return kFail;
  }
  int64_t span = 0;
  const int d = dec->PacketDuration(payload, len);
  if (d > 0) span = static_cast<int64_t>(d) * clock / dec->SampleRateHz();
  if (haveLastTimestamp_) {
    const int32_t diff = static_cast<int32_t>(header.timestamp - lastTimestamp_);
    // Learn the packet time from consecutive packets (at most 120 ms apart).
    if (diff > 0 && diff <= clock * 12 / 100 &&
        static_cast<uint16_t>(header.sequenceNumber - lastSeq_) == 1)
      defaultSpan_ = diff;
  }
  if (span <= 0) span = defaultSpan_;
  if (!haveLastTimestamp_ || static_cast<int32_t>(header.timestamp - lastTimestamp_) > 0) {
    lastTimestamp_ = header.timestamp;
    lastSeq_ = header.sequenceNumber;
    haveLastTimestamp_ = true;
  }
  const uint32_t end = header.timestamp + static_cast<uint32_t>(span);
  if (started_) {
    const uint32_t pointer = static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(jb_));
    // The jitter buffer drops what ends more than one step before its read position, but it
    // must still see the packet: its arrival teaches the delay estimate to wait longer.
    if (static_cast<int32_t>(end + static_cast<uint32_t>(clock / 100) - pointer) < 0)
      ++stats_.late_packets_discarded;
  }
  JitterBufferPacket jp;
  jp.data = reinterpret_cast<char*>(const_cast<uint8_t*>(payload));
  jp.len = static_cast<spx_uint32_t>(len);
  jp.timestamp = header.timestamp;
  jp.span = static_cast<spx_uint32_t>(span);
  jp.sequence = header.sequenceNumber;
  jp.user_data = header.payloadType;
  jitter_buffer_put(jb_, &jp);
  if (!haveEnd_ || static_cast<int32_t>(end - newestEnd_) > 0) newestEnd_ = end;
  haveEnd_ = true;
  ++stats_.packets_received;
  // Drift: earliest arrival (largest lead of the newest packet end over the playout clock)
  // in this window.
  if (arrivalCount_ == 0) {
    arrivalUnwrapped_ = 0;
    playoutTicks_ = 0;
    lastArrivalEnd_ = end;
  } else {
    const int32_t step = static_cast<int32_t>(end - lastArrivalEnd_);
    if (step > 0) {
      arrivalUnwrapped_ += step;
      lastArrivalEnd_ = end;
    }
  }
  ++arrivalCount_;
  windowMax_ = std::max<int64_t>(windowMax_, arrivalUnwrapped_ - playoutTicks_);
  return kOK;
}

int32_t NetEq::BufferedClockUnits() const {
  if (jb_ == nullptr || !haveEnd_) return 0;
  const uint32_t pointer = static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(jb_));
  return std::max<int32_t>(0, static_cast<int32_t>(newestEnd_ - pointer));
}

int NetEq::CurrentDelayMs() const {
  int ms = 0;
  if (jbClockRate_ > 0) ms += static_cast<int>(static_cast<int64_t>(BufferedClockUnits()) * 1000 / jbClockRate_);
  if (outputRate_ > 0) ms += static_cast<int>(fifo_.size() * 1000 / static_cast<size_t>(outputRate_));
  return ms;
}

void NetEq::Conceal(JitterBufferDecoder* decoder, size_t samples, bool insertion) {
  const size_t before = fifo_.size();
  const bool silent = concealRunSamples_ >= outputRate_ * kMuteAfterMs / 1000;
  if (!silent && decoder != nullptr && decoder->HasDecodePlc() && decoder->SampleRateHz() == outputRate_) {
    scratch_.resize(std::max<size_t>(decoder->MaxDecodedSamples(), samples));
    size_t got = 0;
    while (got < samples) {
      const size_t n = decoder->DecodePlc(1, scratch_.data());
      if (n == 0 || n > scratch_.size()) break;
      const size_t take = std::min(n, samples - got);
      fifo_.insert(fifo_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(take));
      got += take;
    }
  }
  fifo_.resize(before + samples, 0);   // silence for whatever concealment did not give
  stats_.concealed_samples += samples;
  if (silent) stats_.silent_concealed_samples += samples;
  if (insertion) stats_.inserted_samples_for_deceleration += samples;
  if (!inConcealment_) ++stats_.concealment_events;
  inConcealment_ = true;
  concealRunSamples_ += static_cast<int>(samples);
}

bool NetEq::FillOne() {
  const size_t n10 = static_cast<size_t>(outputRate_ / 100);
  if (jb_ == nullptr) {
    fifo_.insert(fifo_.end(), n10, 0);   // nothing received yet: plain silence
    return true;
  }
  static thread_local std::vector<char> buf(kMaxPayload);
  JitterBufferPacket pkt;
  std::memset(&pkt, 0, sizeof pkt);
  pkt.data = buf.data();
  pkt.len = static_cast<spx_uint32_t>(buf.size());
  spx_int32_t offset = 0;
  const int ret = jitter_buffer_get(jb_, &pkt, std::max(1, jbClockRate_ / 100), &offset);
  if (ret == JITTER_BUFFER_OK) {
    auto it = payloads_.find(static_cast<int>(pkt.user_data));
    JitterBufferDecoder* dec = it == payloads_.end() ? nullptr : DecoderOf(it->second);
    if (dec == nullptr) {
      Conceal(nullptr, n10, false);
      return true;
    }
    SetOutputRate(dec->SampleRateHz());
    scratch_.resize(dec->MaxDecodedSamples());
    JitterBufferDecoder::SpeechType type = JitterBufferDecoder::kSpeech;
    const int n = dec->Decode(reinterpret_cast<const uint8_t*>(pkt.data), pkt.len, dec->SampleRateHz(),
                              scratch_.size() * sizeof(int16_t), scratch_.data(), &type);
    currentPt_ = static_cast<int>(pkt.user_data);
    if (n <= 0) {
      ++stats_.decode_errors;
      Conceal(dec, static_cast<size_t>(outputRate_ / 100), false);
      return true;
    }
    // Multi-channel output is folded to its first channel: the graph is mono.
    const size_t ch = std::max<size_t>(1, dec->Channels());
    for (size_t i = 0; i < static_cast<size_t>(n) / ch; ++i) fifo_.push_back(scratch_[i * ch]);
    if (inConcealment_ && concealRunSamples_ * 1000 / outputRate_ >= kInterruptionMs) {
      ++stats_.interruption_count;
      stats_.total_interruption_duration_ms += concealRunSamples_ * 1000 / outputRate_;
    }
    inConcealment_ = false;
    concealRunSamples_ = 0;
    started_ = true;
    return true;
  }
  if (ret == JITTER_BUFFER_MISSING || ret == JITTER_BUFFER_INSERTION) {
    if (!started_) {
      fifo_.insert(fifo_.end(), n10, 0);
      return true;
    }
    JitterBufferDecoder* dec = nullptr;
    auto it = payloads_.find(currentPt_);
    if (it != payloads_.end()) dec = it->second.decoder.get();
    Conceal(dec, n10, ret == JITTER_BUFFER_INSERTION);
    return true;
  }
  return false;
}

void NetEq::UpdateDrift() {
  if (!config_.enable_drift_compensation) return;
  if (++windowFrames_ < kDriftWindowFrames) return;
  if (windowMax_ != std::numeric_limits<int64_t>::min())
    driftWindows_.push_back({playoutTicks_, windowMax_});
  windowFrames_ = 0;
  windowMax_ = std::numeric_limits<int64_t>::min();
  while (driftWindows_.size() > kDriftWindows) driftWindows_.pop_front();
  if (driftWindows_.size() < 4) return;
  // Least-squares slope of the window minima: sender clock units gained per playout unit.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double n = static_cast<double>(driftWindows_.size());
  for (const auto& w : driftWindows_) {
    const double x = static_cast<double>(w.first), y = static_cast<double>(w.second);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double den = n * sxx - sx * sx;
  if (den <= 0) return;
  const double slope = (n * sxy - sx * sy) / den;
  const int limit = config_.max_drift_per_mille * 10;
  driftPer10k_ = std::clamp(static_cast<int>(std::lround(slope * 10000)), -limit, limit);
}

void NetEq::ApplyRatio(int per10k) {
  if (per10k == appliedPer10k_ || resampler_ == nullptr) return;
  appliedPer10k_ = per10k;
  resamplerRetuned_ = true;
  const spx_uint32_t out = static_cast<spx_uint32_t>(outputRate_);
  const spx_uint32_t in = static_cast<spx_uint32_t>(static_cast<int64_t>(outputRate_) * (10000 + per10k) / 10000);
  speex_resampler_set_rate_frac(resampler_, static_cast<spx_uint32_t>(10000 + per10k), 10000, in, out);
}

int NetEq::GetAudio(AudioFrame* frame, bool* muted) {
  if (frame == nullptr) return kFail;
  const size_t n10 = static_cast<size_t>(outputRate_ / 100);
  if (n10 == 0 || n10 > AudioFrame::kMaxDataSizeSamples) return kFail;
  const double levelMs = CurrentDelayMs();
  // Playing faster needs audio ahead of the read position: accelerate only while more than
  // kAccelerateAboveMs is buffered, or the extra input would be taken before it arrived.
  ApplyRatio(driftPer10k_ > 0 && levelMs <= kAccelerateAboveMs ? 0 : driftPer10k_);
  size_t produced = 0;
  bool concealedHere = false;
  const uint64_t concealedBefore = stats_.concealed_samples;
  for (int guard = 0; produced < n10 && guard < 32; ++guard) {
    const int rateBefore = outputRate_;
    // Input the resampler needs for the rest of this frame at the present ratio (rounded up);
    // asking for more would take the next packet before it is due.
    const size_t wantIn =
        ((n10 - produced) * static_cast<size_t>(10000 + std::max(0, appliedPer10k_)) + 9999) / 10000;
    if (fifo_.size() < wantIn) {
      if (!FillOne()) break;
      if (outputRate_ != rateBefore) return GetAudio(frame, muted);   // codec changed rate
      continue;
    }
    if (!config_.enable_drift_compensation || resampler_ == nullptr) {
      const size_t take = n10 - produced;
      std::copy(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(take), frame->data_ + produced);
      fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(take));
      produced += take;
      break;
    }
    spx_uint32_t inLen = static_cast<spx_uint32_t>(fifo_.size());
    spx_uint32_t outLen = static_cast<spx_uint32_t>(n10 - produced);
    speex_resampler_process_int(resampler_, 0, fifo_.data(), &inLen, frame->data_ + produced, &outLen);
    fifo_.erase(fifo_.begin(), fifo_.begin() + inLen);
    if (inLen > outLen) stats_.removed_samples_for_acceleration += inLen - outLen;
    if (outLen > inLen) stats_.inserted_samples_for_deceleration += outLen - inLen;
    produced += outLen;
    if (outLen == 0 && !FillOne()) break;
  }
  if (produced < n10) std::fill(frame->data_ + produced, frame->data_ + n10, 0);
  concealedHere = stats_.concealed_samples != concealedBefore;
  if (jb_ != nullptr) {
    jitter_buffer_tick(jb_);
    const spx_uint32_t rem = static_cast<spx_uint32_t>(
        static_cast<int64_t>(fifo_.size()) * jbClockRate_ / std::max(1, outputRate_));
    jitter_buffer_remaining_span(jb_, rem);
  }
  playoutTicks_ += jbClockRate_ > 0 ? jbClockRate_ / 100 : 0;
  UpdateDrift();
  frame->sample_rate_hz_ = outputRate_;
  frame->samples_per_channel_ = n10;
  frame->num_channels_ = 1;
  const bool silent = concealRunSamples_ > outputRate_ * kMuteAfterMs / 1000;
  frame->muted_ = concealedHere && silent;
  frame->speech_type_ = concealedHere ? AudioFrame::kPLC : AudioFrame::kNormalSpeech;
  if (muted != nullptr) *muted = frame->muted_;
  stats_.total_samples_received += n10;
  stats_.jitter_buffer_delay_ms += static_cast<uint64_t>(levelMs) * n10;
  stats_.jitter_buffer_emitted_count += n10;
  return kOK;
}

void NetEq::FlushBuffers() {
  if (jb_ != nullptr) jitter_buffer_reset(jb_);
  fifo_.clear();
  for (auto& kv : payloads_)
    if (kv.second.decoder) kv.second.decoder->Reset();
  haveEnd_ = false;
  haveLastTimestamp_ = false;
  haveSeq_ = false;
  seenMask_ = 0;
  started_ = false;
  inConcealment_ = false;
  concealRunSamples_ = 0;
  arrivalCount_ = 0;
  driftWindows_.clear();
  windowMax_ = std::numeric_limits<int64_t>::min();
  windowFrames_ = 0;
}

}  // namespace qtx::neteq
