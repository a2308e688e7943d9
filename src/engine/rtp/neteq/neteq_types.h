// Types of the engine's jitter buffer (shaped as webrtc NetEq is driven): RTP header of an
// inserted packet, the SDP format of a payload type, the 10 ms output frame, lifetime
// statistics and the lazy decoder factory. Used by NetEq and the jitter-buffer source/sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/codec/audio_decoder_interface.h"

namespace qtx::neteq {

struct RTPHeader {
  bool markerBit = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
};

struct SdpAudioFormat {
  std::string name;           // encoding name, compared ignoring case
  int clockrate_hz = 0;       // RTP clock rate
  size_t num_channels = 1;
  std::map<std::string, std::string> parameters;
};

// Makes the decoder of a registered payload type the first time a packet of it is decoded.
// The jitter buffer owns what it gets.
class AudioDecoderFactory {
 public:
  virtual ~AudioDecoderFactory() = default;
  virtual std::unique_ptr<JitterBufferDecoder> MakeAudioDecoder(const SdpAudioFormat& format) = 0;
};

// 10 ms of mono 16-bit audio at the rate the buffer currently delivers.
struct AudioFrame {
  // 10 ms of one channel at 192 kHz: the jitter buffer puts out one channel, and a frame
  // sized for eight (15 KB, zeroed) was made twice with every call's streams.
  static constexpr size_t kMaxDataSizeSamples = 1920;
  enum SpeechType { kNormalSpeech = 0, kPLC = 1, kCNG = 2, kPLCCNG = 3, kUndefined = 4 };

  int sample_rate_hz_ = 0;
  size_t samples_per_channel_ = 0;
  size_t num_channels_ = 1;
  SpeechType speech_type_ = kUndefined;
  bool muted_ = false;
  int16_t data_[kMaxDataSizeSamples] = {};
};

// Running totals since creation (or the last statistics reset by FlushBuffers does not
// clear them: they are lifetime values).
struct NetEqLifetimeStatistics {
  uint64_t total_samples_received = 0;     // output samples produced, decoded or concealed
  uint64_t concealed_samples = 0;
  uint64_t concealment_events = 0;
  uint64_t silent_concealed_samples = 0;   // after concealment faded out
  uint64_t inserted_samples_for_deceleration = 0;
  uint64_t removed_samples_for_acceleration = 0;
  uint64_t jitter_buffer_delay_ms = 0;     // sum over emitted samples of their delay
  uint64_t jitter_buffer_emitted_count = 0;
  uint64_t jitter_buffer_target_delay_ms = 0;
  uint64_t packets_received = 0;
  uint64_t packets_discarded = 0;          // unknown payload, no decoder, overflow
  uint64_t duplicate_packets_discarded = 0;
  uint64_t late_packets_discarded = 0;
  uint64_t decode_errors = 0;
  int interruption_count = 0;              // concealment runs of 150 ms or more
  int total_interruption_duration_ms = 0;
};

}  // namespace qtx::neteq
