// H.264 coders over OpenH264: one access unit per picture packetised by H264AnnexBToRTP,
// access units rebuilt by H264RTPToAnnexB and decoded picture by picture.
#include "engine/codec/codec_h264.h"

#include <cstring>

#include <wels/codec_api.h>

#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/codec/h264_profile.h"
#include "utils/base/logger.h"

namespace qtx {

int H264DecodeResult(int state) {
  if (state == 0) return 0;
  if (state & dsNoParamSets) return 2;
  if (state & (dsRefLost | dsBitstreamError)) return 1;
  return 3;
}

CodecH264::CodecH264() : CodecDescriptor(kCodecH264Pt119) {}

int CodecH264::CreateProfileWithFmtp(int, const sip::Data& fmtp, CodecProfile** out) {
  const int r = HandOut<CodecProfile>(new H264Profile(this, kCodecH264Pt119), out);
  if (r == 0 && out != nullptr && *out != nullptr) (*out)->ParseFmtp(fmtp);
  return r;
}

int CodecH264::CreateVideoEncoder(VideoEncoder** out, VideoHandler* handler, const VideoParams& params) {
  return HandOut<VideoEncoder>(new Encoder(handler, params, false, 1), out);
}

int CodecH264::CreateVideoDecoder(VideoDecoder** out, VideoHandler* handler) {
  return HandOut<VideoDecoder>(new Decoder(handler, false, 1), out);
}

CodecH264::Encoder::Encoder(VideoHandler* handler, const VideoParams& params, bool accelerated, int packetization_mode)
    : VideoEncoder(accelerated ? 2 : 1, params),
      handler_(handler),
      packetizer_(1200, packetization_mode, nullptr),
      accelerated_(accelerated) {
  QTX_LOG("WRAPPER", utils::logger::kDebug,
          "CodecH264::Encoder " << static_cast<const void*>(this) << ": accelerated= " << (accelerated ? 1 : 0)
                                << ", packetizationMode= " << packetization_mode);
  packetizer_.SetHandler(this);
  if (accelerated_) return;
  if (WelsCreateSVCEncoder(&encoder_) != 0 || encoder_ == nullptr) {
    encoder_ = nullptr;
    QTX_LOG("WRAPPER", utils::logger::kError, "Failed to initialize encoder");
    return;
  }
  SEncParamBase param;
  std::memset(&param, 0, sizeof(param));
  param.iUsageType = CAMERA_VIDEO_REAL_TIME;
  param.iPicWidth = resolution_.Width();
  param.iPicHeight = resolution_.Height();
  param.iTargetBitrate = bitrate_;
  param.iRCMode = RC_BITRATE_MODE;
  param.fMaxFrameRate = 30.0f / (static_cast<float>(resolution_.Mpi()) + 1.001f);
  if (encoder_->Initialize(&param) != 0) {
    QTX_LOG("WRAPPER", utils::logger::kError, "Failed to initialize encoder");
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
  }
}

CodecH264::Encoder::~Encoder() {
  QTX_LOG("WRAPPER", utils::logger::kDebug, "~CodecH264::Encoder " << static_cast<const void*>(this));
  if (encoder_ != nullptr) {
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
  }
}

int CodecH264::Encoder::Encode(const VideoFrame& frame) {
  if (accelerated_) {
    packetizer_.AddNALU(frame.Data(), frame.Size());
    packetizer_.EndFrame();
    if (handler_ != nullptr) handler_->IncrementTimestamp(timestamp_increment_);
    total_ += timestamp_increment_;
    return 0;
  }
  if (encoder_ == nullptr) return 0;
  const int w = frame.Width();
  const int h = frame.Height();
  // The picture must hold a whole I420 image of its stated size.
  if (frame.Format() != VideoFrame::kI420 || w <= 0 || h <= 0 || frame.Size() < w * h * 3 / 2) return -2;
  SSourcePicture pic;
  std::memset(&pic, 0, sizeof(pic));
  pic.iColorFormat = videoFormatI420;
  pic.iStride[0] = w;
  pic.iStride[1] = w / 2;
  pic.iStride[2] = w / 2;
  uint8_t* data = const_cast<uint8_t*>(frame.Data());
  pic.pData[0] = data;
  pic.pData[1] = data + w * h;
  pic.pData[2] = data + w * h * 5 / 4;
  pic.iPicWidth = w;
  pic.iPicHeight = h;
  pic.uiTimeStamp = static_cast<long long>(static_cast<uint32_t>(total_) / 90);
  SFrameBSInfo info;
  std::memset(&info, 0, sizeof(info));
  const int r = encoder_->EncodeFrame(&pic, &info);
  if (r != 0) {
    QTX_LOG("WRAPPER", utils::logger::kError, "Encode fialed, result= " << r);
    return -2;
  }
  if (info.eFrameType != videoFrameTypeInvalid && info.eFrameType != videoFrameTypeSkip) {
    int total = 0;
    for (int layer = 0; layer < info.iLayerNum; ++layer) {
      const SLayerBSInfo& l = info.sLayerInfo[layer];
      int size = 0;
      for (int n = 0; n < l.iNalCount; ++n) size += l.pNalLengthInByte[n];
      packetizer_.AddData(l.pBsBuf, size);
      total += size;
    }
    if (total > 0) packetizer_.EndFrame();
  }
  if (handler_ != nullptr) handler_->IncrementTimestamp(timestamp_increment_);
  total_ += timestamp_increment_;
  return 0;
}

int CodecH264::Encoder::RequestKeyFrame() {
  if (encoder_ == nullptr) return -2;
  return encoder_->ForceIntraFrame(true, -1) == 0 ? 0 : -2;
}

void CodecH264::Encoder::OnRTPPacket(const uint8_t* payload, unsigned length, bool marker) {
  if (handler_ != nullptr) handler_->SendPacket(payload, static_cast<int>(length), marker);
}

CodecH264::Decoder::Decoder(VideoHandler* handler, bool accelerated, int packetization_mode)
    : handler_(handler), depacketizer_(packetization_mode), accelerated_(accelerated) {
  QTX_LOG("WRAPPER", utils::logger::kDebug,
          "CodecH264::Decoder " << static_cast<const void*>(this) << ": accelerated= " << (accelerated ? 1 : 0)
                                << ", packetizationMode= " << packetization_mode);
  if (accelerated_) return;
  if (WelsCreateDecoder(&decoder_) != 0 || decoder_ == nullptr) {
    decoder_ = nullptr;
    QTX_LOG("WRAPPER", utils::logger::kError, "Failed to initialize decoder");
    return;
  }
  SDecodingParam param;
  std::memset(&param, 0, sizeof(param));
  param.pFileNameRestructed = nullptr;
  param.uiCpuLoad = 0;
  param.uiTargetDqLayer = 255;
  param.eEcActiveIdc = ERROR_CON_SLICE_MV_COPY_CROSS_IDR_FREEZE_RES_CHANGE;
  param.bParseOnly = false;
  param.sVideoProperty.size = sizeof(param.sVideoProperty);
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (decoder_->Initialize(&param) != 0) {
    QTX_LOG("WRAPPER", utils::logger::kError, "Failed to initialize decoder");
    WelsDestroyDecoder(decoder_);
    decoder_ = nullptr;
  }
}

CodecH264::Decoder::~Decoder() {
  QTX_LOG("WRAPPER", utils::logger::kDebug, "~CodecH264::Decoder " << static_cast<const void*>(this));
  if (decoder_ != nullptr) {
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
  }
}

int CodecH264::Decoder::Decode(bool marker, uint16_t sequence, uint32_t timestamp, const uint8_t* payload, int length) {
  if (depacketizer_.PushPacket(marker, sequence, timestamp, payload, length) != 0) return 3;
  if (depacketizer_.GetFrame() == nullptr) return 0;
  if (accelerated_) {
    if (handler_ != nullptr) {
      handler_->ProcessRAWFrame(-1, -1, depacketizer_.GetFramePayload(), depacketizer_.GetFramePayloadLength());
    }
    return 0;
  }
  if (decoder_ == nullptr) return 0;
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info;
  std::memset(&info, 0, sizeof(info));
  // Each complete access unit is decoded at once: the marker already told us it ended, so
  // waiting for the next unit (as plain frame decoding does) would only add a frame of delay.
  const DECODING_STATE state = decoder_->DecodeFrameNoDelay(depacketizer_.GetFrame(), depacketizer_.GetFrameLength(),
                                                            planes, &info);
  int result = 0;
  if (state != dsErrorFree) {
    QTX_LOG("WRAPPER", utils::logger::kError, "Decode error: " << static_cast<int>(state) << ", buffer= " << info.iBufferStatus);
    result = H264DecodeResult(static_cast<int>(state));
  }
  const int w = info.UsrData.sSystemBuffer.iWidth;
  const int h = info.UsrData.sSystemBuffer.iHeight;
  const int ys = info.UsrData.sSystemBuffer.iStride[0];
  const int cs = info.UsrData.sSystemBuffer.iStride[1];
  if (info.iBufferStatus != 0 && w > 0 && h > 0 && planes[0] != nullptr && planes[1] != nullptr &&
      planes[2] != nullptr && handler_ != nullptr && ys >= w && cs >= w / 2) {
    handler_->ProcessI420Frame(w, h, planes[0], planes[1], planes[2], ys, cs, cs);
  }
  return result;
}

void RegisterCodecH264(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecH264());
  m.RegisterDescriptor(d.get());
  for (int id : {kCodecH264Pt118, kCodecH264Pt127, kCodecH264Pt119}) {
    m.RegisterProfile(AutoPtr<CodecProfile>(new H264Profile(d.get(), id)).get());
  }
}

}  // namespace qtx
