// The jitter buffer's view of an audio decoder (shaped as NetEq drives one): rates, payload
// splitting, decoding, concealment, reset and packet duration. The codec decoders implement
// it; the jitter-buffer source calls it on its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qtx {

class JitterBufferDecoder {
 public:
  enum SpeechType : int { kSpeech = 1, kComfortNoise = 2 };
  static constexpr int kNotImplemented = -2;

  // One frame of a packet as the jitter buffer files it.
  struct ParseResult {
    uint32_t timestamp;
    int priority;
    std::vector<uint8_t> payload;
  };

  virtual ~JitterBufferDecoder() = default;

  // Splits a packet into frames; by default the packet is one frame.
  virtual std::vector<ParseResult> ParsePayload(std::vector<uint8_t> payload, uint32_t timestamp) {
    std::vector<ParseResult> out;
    out.push_back({timestamp, 0, std::move(payload)});
    return out;
  }

  // Decodes one packet into decoded (room for max_decoded_bytes); answers the samples written
  // or -1. Refuses output room below MaxDecodedSamples() so no decoder writes past it.
  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, size_t max_decoded_bytes,
             int16_t* decoded, SpeechType* speech_type) {
    if (max_decoded_bytes / sizeof(int16_t) < MaxDecodedSamples()) return -1;
    SpeechType type = kSpeech;
    const int n = DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, &type);
    if (speech_type != nullptr) *speech_type = type;
    return n;
  }
  int DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                      size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) {
    if (max_decoded_bytes / sizeof(int16_t) < MaxDecodedSamples()) return -1;
    SpeechType type = kSpeech;
    const int n = DecodeRedundantInternal(encoded, encoded_len, sample_rate_hz, decoded, &type);
    if (speech_type != nullptr) *speech_type = type;
    return n;
  }

  virtual bool HasDecodePlc() const { return false; }
  // Conceals num_frames frames into decoded; answers the samples written.
  virtual size_t DecodePlc(size_t num_frames, int16_t* decoded) {
    (void)num_frames;
    (void)decoded;
    return 0;
  }
  virtual void GeneratePlc(size_t requested_samples_per_channel, std::vector<int16_t>* concealment) {
    (void)requested_samples_per_channel;
    (void)concealment;
  }
  virtual void Reset() = 0;
  virtual int ErrorCode() { return 0; }
  virtual int PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
    (void)encoded;
    (void)encoded_len;
    return kNotImplemented;
  }
  virtual int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const {
    (void)encoded;
    (void)encoded_len;
    return kNotImplemented;
  }
  virtual bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const {
    (void)encoded;
    (void)encoded_len;
    return false;
  }
  virtual int SampleRateHz() const = 0;
  virtual size_t Channels() const = 0;
  // The most samples (all channels) one Decode call may write.
  virtual size_t MaxDecodedSamples() const = 0;

 protected:
  virtual int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                             int16_t* decoded, SpeechType* speech_type) = 0;
  virtual int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                      int16_t* decoded, SpeechType* speech_type) {
    return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
  }
};

}  // namespace qtx
