// The engine's jitter buffer: payload types registered with their SDP format and decoded
// through decoders made lazily by a factory; packets reordered and delay-adapted by speexdsp's
// jitter buffer; 10 ms output at the rate of the codec in use (it follows codec switches);
// losses concealed through the decoder's own concealment (the G.711 Appendix I concealment
// for narrowband codecs); clock drift between sender and playout absorbed by adaptive
// resampling with speexdsp's resampler. One owner thread at a time (the owner's lock).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/rtp/neteq/neteq_types.h"

struct JitterBuffer_;
struct SpeexResamplerState_;

namespace qtx::neteq {

class NetEq {
 public:
  enum ReturnCodes { kOK = 0, kFail = -1 };

  struct Config {
    int sample_rate_hz = 48000;        // the largest rate the owner expects
    size_t max_packets_in_buffer = 200;
    bool enable_drift_compensation = true;
    int max_drift_per_mille = 20;      // largest resampling correction (2 %)
  };

  static std::unique_ptr<NetEq> Create(const Config& config, AudioDecoderFactory* factory);
  ~NetEq();
  NetEq(const NetEq&) = delete;
  NetEq& operator=(const NetEq&) = delete;

  bool RegisterPayloadType(int rtp_payload_type, const SdpAudioFormat& format);
  int RemovePayloadType(int rtp_payload_type);
  void RemoveAllPayloadTypes();

  // Files one packet (the payload is copied). kFail for an unregistered payload type, a
  // payload type without a decoder, an empty payload or a duplicate.
  int InsertPacket(const RTPHeader& header, const uint8_t* payload, size_t len);
  // 10 ms of audio at the current output rate; concealment when nothing is due.
  int GetAudio(AudioFrame* frame, bool* muted);

  NetEqLifetimeStatistics GetLifetimeStatistics() const { return stats_; }
  // Drops every queued packet and decoded sample; decoders are reset, not discarded.
  void FlushBuffers();
  int last_output_sample_rate_hz() const { return outputRate_; }
  // Audio waiting in the buffer (queued packets and decoded samples), in ms.
  int CurrentDelayMs() const;
  // Present resampling correction in per mille (positive: playing faster).
  double CurrentDriftCorrectionPerMille() const { return driftPer10k_ / 10.0; }

 private:
  struct Payload {
    SdpAudioFormat format;
    std::unique_ptr<JitterBufferDecoder> decoder;
    bool decoderFailed = false;
  };

  NetEq(const Config& config, AudioDecoderFactory* factory);
  JitterBufferDecoder* DecoderOf(Payload& p);
  void ResetJitterBuffer(int clockRate);
  void SetOutputRate(int rate);
  bool FillOne();   // adds decoded or concealed audio to the fifo; false when nothing can
  void Conceal(JitterBufferDecoder* decoder, size_t samples, bool insertion);
  void UpdateDrift();
  void ApplyRatio(int per10k);
  int32_t BufferedClockUnits() const;
  bool IsDuplicate(uint16_t seq);

  Config config_;
  AudioDecoderFactory* factory_;           // not owned
  std::map<int, Payload> payloads_;
  JitterBuffer_* jb_ = nullptr;
  int jbClockRate_ = 0;                     // timestamp units of the jitter buffer
  bool haveEnd_ = false;
  uint32_t newestEnd_ = 0;                  // timestamp + span of the newest queued packet
  uint32_t lastTimestamp_ = 0;
  bool haveLastTimestamp_ = false;
  int defaultSpan_ = 0;
  int currentPt_ = -1;                      // payload type decoded last
  int outputRate_ = 8000;
  // Decoded samples at outputRate_, oldest first. Contiguous, so that the resampler reads it in
  // place; its capacity stays, so a frame allocates nothing once the call runs.
  std::vector<int16_t> fifo_;
  SpeexResamplerState_* resampler_ = nullptr;
  bool resamplerRetuned_ = false;          // its ratio moved from 1 once (it is not kept then)
  int driftPer10k_ = 0;                    // measured drift in 1/10000
  int appliedPer10k_ = 0;                  // correction the resampler runs with
  // Drift measurement: newest packet end (unwrapped, clock units) against the playout clock.
  uint64_t arrivalCount_ = 0;
  uint32_t lastArrivalEnd_ = 0;
  int64_t arrivalUnwrapped_ = 0;
  int64_t playoutTicks_ = 0;                // clock units played since the first packet
  int64_t windowMax_ = 0;
  int windowFrames_ = 0;
  std::deque<std::pair<int64_t, int64_t>> driftWindows_;   // (playout ticks, window maximum)
  uint16_t lastSeq_ = 0;
  int concealRunSamples_ = 0;               // consecutive concealed output samples
  bool inConcealment_ = false;
  bool started_ = false;                    // a packet has been decoded
  // Recently seen sequence numbers for duplicate detection.
  bool haveSeq_ = false;
  uint16_t highestSeq_ = 0;
  uint64_t seenMask_ = 0;                   // bit i: highestSeq_ - i was seen
  std::vector<int16_t> scratch_;
  NetEqLifetimeStatistics stats_;
};

}  // namespace qtx::neteq
