// VP8 video (codec id 31) on the RFC 7741 payload coders: CodecVP8 with its Encoder and
// Decoder, and CodecVP8Helper, which passes payloads and pictures on to the video stream's
// handler. Each coder is used by one thread of its video stream.
#pragma once

#include "engine/codec/codec_descriptor.h"
#include "engine/codec/vp8/vp8_decoder.h"
#include "engine/codec/vp8/vp8_encoder.h"

namespace qtx {

class CodecVP8Helper : public vp8::VP8Sender, public vp8::VP8Consumer {
 public:
  explicit CodecVP8Helper(VideoHandler* handler) : handler_(handler) {}
  void Send(const uint8_t* payload, int length, bool marker) override;
  void OnFrame(const vp8::VP8Frame& frame) override;

 private:
  VideoHandler* handler_;  // not owned
};

class CodecVP8 : public CodecDescriptor {
 public:
  // Bytes of one RTP payload, descriptor included.
  static constexpr int kMaxPayload = 1200;

  CodecVP8();
  int CreateVideoEncoder(VideoEncoder** out, VideoHandler* handler, const VideoParams& params) override;
  int CreateVideoDecoder(VideoDecoder** out, VideoHandler* handler) override;

  class Encoder : public VideoEncoder {
   public:
    Encoder(VideoHandler* handler, const VideoParams& params);
    int Encode(const VideoFrame& frame) override;
    int RequestKeyFrame() override;
    bool CanEncode() const override { return true; }
    bool HasCoder() const { return encoder_.Initialised(); }

   protected:
    ~Encoder() override = default;

   private:
    VideoHandler* handler_;  // not owned
    CodecVP8Helper helper_;
    vp8::VP8Encoder encoder_;
  };

  class Decoder : public VideoDecoder {
   public:
    explicit Decoder(VideoHandler* handler);
    // 0 nothing to report, 1 unsupported bitstream or corrupt frame, 3 any other failure.
    int Decode(bool marker, uint16_t sequence, uint32_t timestamp, const uint8_t* payload, int length) override;
    bool HasCoder() const { return initialised_; }

   protected:
    ~Decoder() override = default;

   private:
    CodecVP8Helper helper_;
    vp8::VP8Decoder decoder_;
    bool initialised_ = false;
  };
};

// Maps a libvpx decode status to the decoder's result.
int VP8DecodeResult(int status);

}  // namespace qtx
