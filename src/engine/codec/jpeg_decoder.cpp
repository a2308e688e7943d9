// JFIF reconstruction (RFC 2435 appendices A and B, ITU-T T.81 annex K) and libjpeg decoding.
#include "engine/codec/jpeg_decoder.h"

#include <algorithm>
#include <cstring>

#include "utils/base/logger.h"

namespace qtx {
namespace {

// ITU-T T.81 Annex K.3 typical Huffman tables.
const uint8_t kLumDcCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kLumDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kChmDcCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kChmDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kLumAcCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kLumAcValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};
const uint8_t kChmAcCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kChmAcValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

const uint8_t kEoi[2] = {0xFF, 0xD9};

JpegDecoder* Self(j_common_ptr cinfo) { return static_cast<JpegDecoder*>(cinfo->client_data); }

}  // namespace

JpegDecoder::JpegDecoder(VideoHandler* handler) : handler_(handler) {
  frame_.resize(16384);
  CreateDecompressor();
}

JpegDecoder::~JpegDecoder() {
  if (created_) jpeg_destroy_decompress(&cinfo_);
}

void JpegDecoder::CreateDecompressor() {
  std::memset(&cinfo_, 0, sizeof(cinfo_));
  cinfo_.err = jpeg_std_error(&error_.pub);
  error_.pub.error_exit = OnErrorExit;
  error_.pub.output_message = OnOutputMessage;
  cinfo_.client_data = this;
  jpeg_create_decompress(&cinfo_);
  source_.init_source = InitSource;
  source_.fill_input_buffer = FillInputBuffer;
  source_.skip_input_data = SkipInputData;
  source_.resync_to_restart = jpeg_resync_to_restart;
  source_.term_source = TermSource;
  source_.next_input_byte = nullptr;
  source_.bytes_in_buffer = 0;
  cinfo_.src = &source_;
  created_ = true;
}

void JpegDecoder::Reset() {
  if (created_) jpeg_destroy_decompress(&cinfo_);
  created_ = false;
  CreateDecompressor();
  huffman_sent_ = false;
}

void JpegDecoder::Ensure(size_t size) {
  if (size <= frame_.size()) return;
  size_t capacity = frame_.size();
  while (capacity < size) capacity *= 2;
  frame_.resize(capacity);  // new bytes are zero, so a lost fragment decodes as filler
}

void JpegDecoder::WriteByte(uint8_t value) {
  Ensure(write_position_ + 1);
  frame_[write_position_++] = value;
}

void JpegDecoder::WriteMarker(uint8_t code) {
  WriteByte(0xFF);
  WriteByte(code);
}

void JpegDecoder::WriteUInt16(int value) {
  WriteByte(static_cast<uint8_t>((value >> 8) & 0xFF));
  WriteByte(static_cast<uint8_t>(value & 0xFF));
}

void JpegDecoder::BeginHeader() {
  write_position_ = 0;
  WriteMarker(0xD8);  // SOI
  WriteMarker(0xE0);  // APP0 JFIF
  WriteUInt16(16);
  for (char c : {'J', 'F', 'I', 'F', '\0'}) WriteByte(static_cast<uint8_t>(c));
  WriteByte(1);
  WriteByte(1);
  WriteByte(1);  // dots per inch
  WriteUInt16(96);
  WriteUInt16(96);
  WriteByte(0);
  WriteByte(0);
}

void JpegDecoder::WriteQuantTable(int table_id, int precision, const uint8_t* table) {
  const int size = precision ? 128 : 64;
  WriteMarker(0xDB);
  WriteUInt16(3 + size);
  WriteByte(static_cast<uint8_t>((precision ? 1 : 0) << 4 | (table_id & 0x0F)));
  for (int i = 0; i < size; ++i) WriteByte(table[i]);
}

void JpegDecoder::WriteRestartInterval(int interval) {
  if (interval == 0) return;
  WriteMarker(0xDD);
  WriteUInt16(4);
  WriteUInt16(interval);
}

void JpegDecoder::WriteFrameHeader(int width, int height, int luma_h, int luma_v) {
  WriteMarker(0xC0);
  WriteUInt16(17);
  WriteByte(8);
  WriteUInt16(height);
  WriteUInt16(width);
  WriteByte(3);
  WriteByte(0);
  WriteByte(static_cast<uint8_t>(luma_h * 16 + luma_v));
  WriteByte(0);
  WriteByte(1);
  WriteByte(0x11);
  WriteByte(1);
  WriteByte(2);
  WriteByte(0x11);
  WriteByte(1);
  if (width != picture_width_) scanline_.clear();
  if (width != picture_width_ || height != picture_height_ || picture_.empty()) {
    picture_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2, 0);
  }
  picture_width_ = width;
  picture_height_ = height;
}

void JpegDecoder::WriteHuffmanTable(int table_class, int table_id, const uint8_t* counts, const uint8_t* values,
                                    int n) {
  if (huffman_sent_) return;
  WriteMarker(0xC4);
  WriteUInt16(3 + 16 + n);
  WriteByte(static_cast<uint8_t>(table_class << 4 | table_id));
  for (int i = 0; i < 16; ++i) WriteByte(counts[i]);
  for (int i = 0; i < n; ++i) WriteByte(values[i]);
}

void JpegDecoder::WriteStandardHuffmanTables() {
  WriteHuffmanTable(0, 0, kLumDcCounts, kLumDcValues, 12);
  WriteHuffmanTable(1, 0, kLumAcCounts, kLumAcValues, 162);
  WriteHuffmanTable(0, 1, kChmDcCounts, kChmDcValues, 12);
  WriteHuffmanTable(1, 1, kChmAcCounts, kChmAcValues, 162);
}

void JpegDecoder::EndHeader() {
  WriteMarker(0xDA);
  WriteUInt16(12);
  WriteByte(3);
  WriteByte(0);
  WriteByte(0x00);
  WriteByte(1);
  WriteByte(0x11);
  WriteByte(2);
  WriteByte(0x11);
  WriteByte(0);
  WriteByte(63);
  WriteByte(0);
  header_length_ = static_cast<int>(write_position_);
  huffman_sent_ = true;
}

bool JpegDecoder::AddFragment(int offset, const uint8_t* data, int length) {
  if (offset < 0 || length < 0 || data == nullptr) return false;
  const size_t end = static_cast<size_t>(header_length_) + static_cast<size_t>(offset) + static_cast<size_t>(length);
  if (end > static_cast<size_t>(kMaxImageBytes)) return false;
  Ensure(end);
  std::memcpy(frame_.data() + header_length_ + offset, data, static_cast<size_t>(length));
  write_position_ = end;
  if (length >= 2) last_bytes_ = static_cast<uint16_t>(data[length - 2] << 8 | data[length - 1]);
  else if (length == 1) last_bytes_ = static_cast<uint16_t>((last_bytes_ << 8) | data[0]);
  return true;
}

bool JpegDecoder::DecodeFrame() {
  if (last_bytes_ != 0xFFD9) {
    WriteByte(kEoi[0]);
    WriteByte(kEoi[1]);
  }
  const bool ok = RunDecoder();
  if (!ok) {
    QTX_LOG("WRAPPER", utils::logger::kError, "Fatal Error: " << error_.message);
    Reset();
    return false;
  }
  if (handler_ != nullptr && picture_width_ > 0 && picture_height_ > 0) {
    const int w = picture_width_;
    const int h = picture_height_;
    uint8_t* y = picture_.data();
    handler_->ProcessI420Frame(w, h, y, y + w * h, y + w * h * 5 / 4, w, w / 2, w / 2);
  }
  return true;
}

// Kept free of objects with destructors: a libjpeg error jumps back into it.
bool JpegDecoder::RunDecoder() {
  error_.message[0] = '\0';
  if (setjmp(error_.jump) != 0) {
    return false;
  }
  jpeg_read_header(&cinfo_, TRUE);
  cinfo_.out_color_space = JCS_YCbCr;
  cinfo_.dct_method = JDCT_IFAST;
  jpeg_calc_output_dimensions(&cinfo_);
  const int out_w = static_cast<int>(cinfo_.output_width);
  if (scanline_.size() < static_cast<size_t>(out_w) * 3) scanline_.resize(static_cast<size_t>(out_w) * 3);
  jpeg_start_decompress(&cinfo_);
  // The picture buffer follows the header we wrote; never write outside it.
  const int w = std::min(out_w, picture_width_);
  const int h = picture_height_;
  uint8_t* yp = picture_.data();
  uint8_t* up = yp + static_cast<size_t>(picture_width_) * static_cast<size_t>(h);
  uint8_t* vp = up + static_cast<size_t>(picture_width_ / 2) * static_cast<size_t>(h / 2);
  JSAMPROW row = scanline_.data();
  int line = 0;
  while (cinfo_.output_scanline < cinfo_.output_height) {
    if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) break;
    if (line < h) {
      for (int x = 0; x < w; ++x) yp[line * picture_width_ + x] = row[3 * x];
      if ((line & 1) == 0 && line / 2 < h / 2) {
        for (int x = 0; x + 1 < w + 1 && x / 2 < picture_width_ / 2; x += 2) {
          up[(line / 2) * (picture_width_ / 2) + x / 2] = row[3 * x + 1];
          vp[(line / 2) * (picture_width_ / 2) + x / 2] = row[3 * x + 2];
        }
      }
    }
    ++line;
  }
  jpeg_finish_decompress(&cinfo_);
  return true;
}

void JpegDecoder::OnErrorExit(j_common_ptr cinfo) {
  JpegDecoder* self = Self(cinfo);
  (*cinfo->err->format_message)(cinfo, self->error_.message);
  std::longjmp(self->error_.jump, 1);
}

void JpegDecoder::OnOutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  QTX_LOG("WRAPPER", utils::logger::kDebug, text);
}

void JpegDecoder::InitSource(j_decompress_ptr cinfo) {
  JpegDecoder* self = Self(reinterpret_cast<j_common_ptr>(cinfo));
  cinfo->src->next_input_byte = self->frame_.data();
  cinfo->src->bytes_in_buffer = self->write_position_;
}

boolean JpegDecoder::FillInputBuffer(j_decompress_ptr cinfo) {
  // A truncated image ends as if complete.
  WARNMS(cinfo, JWRN_JPEG_EOF);
  cinfo->src->next_input_byte = kEoi;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}

void JpegDecoder::SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  const size_t n = std::min(static_cast<size_t>(count), cinfo->src->bytes_in_buffer);
  cinfo->src->next_input_byte += n;
  cinfo->src->bytes_in_buffer -= n;
}

void JpegDecoder::TermSource(j_decompress_ptr) {}

}  // namespace qtx
