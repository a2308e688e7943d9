// RTP/JPEG receive path: RFC 2435 main, restart and quantisation-table headers.
#include "engine/codec/codec_jpeg.h"

#include <algorithm>

#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_profile.h"
#include "engine/codec/codec_table.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

// ITU-T T.81 Tables K.1 and K.2, row by row.
const int kLumaBase[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChromaBase[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                             24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural (row-by-row) position of the k-th coefficient in zig-zag order (T.81 Figure A.6).
const int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

#define JPEG_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

}  // namespace

void JpegTablesFromQ(int q, uint8_t* luma, uint8_t* chroma) {
  q = std::clamp(q, 1, 99);
  const int factor = q < 50 ? 5000 / q : 200 - 2 * q;
  // A DQT segment lists its entries in zig-zag order (T.81 B.2.4.1); writing the tables
  // row by row there would dequantise every block with the wrong steps.
  for (int k = 0; k < 64; ++k) {
    const int i = kZigZag[k];
    luma[k] = static_cast<uint8_t>(std::clamp((kLumaBase[i] * factor + 50) / 100, 1, 255));
    chroma[k] = static_cast<uint8_t>(std::clamp((kChromaBase[i] * factor + 50) / 100, 1, 255));
  }
}

const char* ToString(CodecJpeg::Decoder::State state) { return state == CodecJpeg::Decoder::Sync ? "Sync" : "Fill"; }

CodecJpeg::CodecJpeg() : CodecDescriptor(kCodecJpeg) {}

int CodecJpeg::CreateVideoEncoder(VideoEncoder** out, VideoHandler*, const VideoParams& params) {
  return HandOut<VideoEncoder>(new Encoder(params), out);
}

int CodecJpeg::CreateVideoDecoder(VideoDecoder** out, VideoHandler* handler) {
  return HandOut<VideoDecoder>(new Decoder(handler), out);
}

CodecJpeg::Decoder::Decoder(VideoHandler* handler) : jpeg_(new JpegDecoder(handler)) {}

void CodecJpeg::Decoder::SetState(State s) {
  JPEG_LOG(kDebug, "SetState " << ToString(state_) << " -> " << ToString(s));
  state_ = s;
}

int CodecJpeg::Decoder::Decode(bool marker, uint16_t, uint32_t timestamp, const uint8_t* payload, int length) {
  if (payload == nullptr || length < 8) return 3;
  const uint8_t type_specific = payload[0];
  const int offset = payload[1] << 16 | payload[2] << 8 | payload[3];
  const uint8_t type = payload[4];
  const uint8_t q = payload[5];
  const uint8_t width8 = payload[6];
  const uint8_t height8 = payload[7];
  const uint8_t* rest = payload + 8;
  int rest_length = length - 8;
  int restart_interval = 0;
  if (type >= 64) {
    if (rest_length < 4) return 3;
    restart_interval = rest[0] << 8 | rest[1];
    rest += 4;
    rest_length -= 4;
  }
  if (state_ == Fill) {
    if (timestamp == frame_timestamp_) {
      if (!jpeg_->AddFragment(offset, rest, rest_length)) return 3;  // past the image bound
      if (marker) {
        jpeg_->DecodeFrame();
        SetState(Sync);
      }
      return 0;
    }
    JPEG_LOG(kDebug, "Resync on TS increase");
    jpeg_->DecodeFrame();
    SetState(Sync);
    return 0;
  }
  if (offset != 0) return 3;
  if (type != 0 && type != 1 && type != 64 && type != 65) {
    JPEG_LOG(kError, "Type " << static_cast<int>(type) << " not supported");
    return 3;
  }
  if (type_specific >= 1 && type_specific <= 3) {
    JPEG_LOG(kDebug, "Interlaced frames not yet implemented");
    return 3;
  }
  if (type_specific != 0) {
    JPEG_LOG(kDebug, "Type-specific code unknown: " << static_cast<int>(type_specific));
    return 3;
  }
  const uint8_t* luma = tables_;
  const uint8_t* chroma = tables_ + 64;
  int luma_precision = 0;
  int chroma_precision = 0;
  if (q >= 128) {
    if (rest_length < 4) return 3;
    const int precision = rest[1];
    const int table_length = rest[2] << 8 | rest[3];
    luma_precision = precision & 1;
    chroma_precision = (precision >> 1) & 1;
    const int luma_size = luma_precision ? 128 : 64;
    const int chroma_size = chroma_precision ? 128 : 64;
    if (rest_length - 4 < table_length || table_length != luma_size + chroma_size) return 3;
    luma = rest + 4;
    chroma = luma + luma_size;
    rest += 4 + table_length;
    rest_length -= 4 + table_length;
  } else {
    JpegTablesFromQ(q, tables_, tables_ + 64);
  }
  if (rest_length <= 0) return 3;
  type_ = type;
  width_ = static_cast<uint16_t>(width8 * 8);
  height_ = static_cast<uint16_t>(height8 * 8);
  q_ = q;
  const bool type1 = (type & 0x3F) == 1;
  jpeg_->BeginHeader();
  jpeg_->WriteQuantTable(0, luma_precision, luma);
  jpeg_->WriteQuantTable(1, chroma_precision, chroma);
  jpeg_->WriteRestartInterval(restart_interval);
  jpeg_->WriteFrameHeader(width_, height_, 2, type1 ? 2 : 1);
  jpeg_->WriteStandardHuffmanTables();
  jpeg_->EndHeader();
  if (!jpeg_->AddFragment(0, rest, rest_length)) return 3;
  frame_timestamp_ = timestamp;
  SetState(Fill);
  if (marker) {
    jpeg_->DecodeFrame();
    SetState(Sync);
  }
  return 0;
}

void RegisterCodecJpeg(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecJpeg());
  m.RegisterDescriptor(d.get());
  m.RegisterProfile(AutoPtr<CodecProfile>(new CodecProfile(d.get(), kCodecJpeg)).get());
}

}  // namespace qtx
