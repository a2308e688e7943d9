// RTP/JPEG (RFC 2435) video, receive only: CodecJpeg's decoder recognises frame boundaries,
// checks each frame's RFC 2435 header and feeds JpegDecoder; its encoder refuses to encode.
// One decoder per video stream, used on that stream's decoding thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/codec/codec_descriptor.h"
#include "engine/codec/jpeg_decoder.h"

namespace qtx {

class CodecJpeg : public CodecDescriptor {
 public:
  CodecJpeg();
  int CreateVideoEncoder(VideoEncoder** out, VideoHandler* handler, const VideoParams& params) override;
  int CreateVideoDecoder(VideoDecoder** out, VideoHandler* handler) override;

  class Encoder : public VideoEncoder {
   public:
    explicit Encoder(const VideoParams& params) : VideoEncoder(1, params) {}
    int Encode(const VideoFrame&) override { return -2; }
    int RequestKeyFrame() override { return -6; }
    bool CanEncode() const override { return false; }
  };

  class Decoder : public VideoDecoder {
   public:
    enum State { Sync = 0, Fill = 1 };

    explicit Decoder(VideoHandler* handler);
    // 0 taken or frame ended, 3 refused.
    int Decode(bool marker, uint16_t sequence, uint32_t timestamp, const uint8_t* payload, int length) override;

    State GetState() const { return state_; }
    const JpegDecoder& Jpeg() const { return *jpeg_; }

   private:
    void SetState(State s);

    std::unique_ptr<JpegDecoder> jpeg_;
    State state_ = Sync;
    uint64_t frame_timestamp_ = 0;
    uint8_t type_ = 0;
    uint16_t width_ = 0;
    uint16_t height_ = 0;
    uint8_t q_ = 0;
    uint8_t tables_[128] = {};  // luma then chroma, computed from Q
  };
};

// RFC 2435 Appendix A: both tables for a Q of 1..99, in the zig-zag order a DQT segment uses.
void JpegTablesFromQ(int q, uint8_t* luma, uint8_t* chroma);

const char* ToString(CodecJpeg::Decoder::State state);

}  // namespace qtx
