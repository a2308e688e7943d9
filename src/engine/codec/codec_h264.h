// H.264 video on OpenH264 with RFC 6184 payloads: CodecH264 (codec id 44), its Encoder (I420
// pictures -> RTP payloads) and Decoder (RTP payloads -> I420 pictures); in accelerated mode
// only packetisation is done. Each coder is used by one thread of its video stream.
#pragma once

#include <cstdint>

#include "engine/codec/codec_descriptor.h"
#include "engine/codec/h264_bytestream.h"

class ISVCEncoder;
class ISVCDecoder;

namespace qtx {

class CodecH264 : public CodecDescriptor {
 public:
  CodecH264();
  int CreateProfileWithFmtp(int clock_rate, const sip::Data& fmtp, CodecProfile** out) override;
  int CreateVideoEncoder(VideoEncoder** out, VideoHandler* handler, const VideoParams& params) override;
  int CreateVideoDecoder(VideoDecoder** out, VideoHandler* handler) override;

  class Encoder : public VideoEncoder, public H264AnnexBToRTP::H264RTPHandler {
   public:
    Encoder(VideoHandler* handler, const VideoParams& params, bool accelerated, int packetization_mode);
    ~Encoder() override;

    int Encode(const VideoFrame& frame) override;
    int RequestKeyFrame() override;
    bool CanEncode() const override { return true; }
    void OnRTPPacket(const uint8_t* payload, unsigned length, bool marker) override;

    H264AnnexBToRTP& Packetizer() { return packetizer_; }
    bool HasCoder() const { return encoder_ != nullptr; }

   private:
    VideoHandler* handler_;  // not owned
    ISVCEncoder* encoder_ = nullptr;
    H264AnnexBToRTP packetizer_;
    bool accelerated_;
  };

  class Decoder : public VideoDecoder {
   public:
    Decoder(VideoHandler* handler, bool accelerated, int packetization_mode);
    ~Decoder() override;

    // 0 nothing to report, 1 lost reference or bitstream error, 2 no parameter sets,
    // 3 payload refused or other decoding error.
    int Decode(bool marker, uint16_t sequence, uint32_t timestamp, const uint8_t* payload, int length) override;

   private:
    VideoHandler* handler_;  // not owned
    ISVCDecoder* decoder_ = nullptr;
    H264RTPToAnnexB depacketizer_;
    bool accelerated_;
  };
};

// Maps an OpenH264 decoding state to the decoder's result (2, 1 or 3; 0 for no error).
int H264DecodeResult(int state);

}  // namespace qtx
