// JpegDecoder: rebuilds a complete JFIF image from the RFC 2435 header fields (quantisation
// tables, frame header, Huffman tables, scan header), places the scan data of the fragments
// and decodes the image with libjpeg into an I420 picture for the video handler.
// Owned by one CodecJpeg::Decoder; used on that stream's decoding thread.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "engine/codec/video_interfaces.h"

namespace qtx {

class JpegDecoder {
 public:
  // A peer cannot make one image grow without end (offsets are 24 bits on the wire).
  static constexpr int kMaxImageBytes = 4 * 1024 * 1024;

  explicit JpegDecoder(VideoHandler* handler);
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  void BeginHeader();
  void WriteQuantTable(int table_id, int precision, const uint8_t* table);
  void WriteRestartInterval(int interval);
  void WriteFrameHeader(int width, int height, int luma_h, int luma_v);
  void WriteHuffmanTable(int table_class, int table_id, const uint8_t* counts, const uint8_t* values, int n);
  void WriteStandardHuffmanTables();
  void EndHeader();
  // false when the fragment would pass the image bound (nothing is copied).
  bool AddFragment(int offset, const uint8_t* data, int length);
  // true when a picture was delivered.
  bool DecodeFrame();
  void Reset();

  bool HuffmanTablesSent() const { return huffman_sent_; }
  const std::vector<uint8_t>& Image() const { return frame_; }
  int HeaderLength() const { return header_length_; }

 private:
  struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
  };

  void WriteMarker(uint8_t code);
  void WriteUInt16(int value);
  void WriteByte(uint8_t value);
  void Ensure(size_t size);
  void CreateDecompressor();
  bool RunDecoder();

  static void OnErrorExit(j_common_ptr cinfo);
  static void OnOutputMessage(j_common_ptr cinfo);
  static void InitSource(j_decompress_ptr cinfo);
  static boolean FillInputBuffer(j_decompress_ptr cinfo);
  static void SkipInputData(j_decompress_ptr cinfo, long count);
  static void TermSource(j_decompress_ptr cinfo);

  VideoHandler* handler_;  // not owned
  ErrorManager error_;
  jpeg_decompress_struct cinfo_;
  jpeg_source_mgr source_;
  std::vector<uint8_t> frame_;  // the JFIF image being built
  size_t write_position_ = 0;
  int header_length_ = 0;
  uint16_t last_bytes_ = 0;
  int picture_width_ = 0;
  int picture_height_ = 0;
  std::vector<uint8_t> picture_;   // I420: Y, then U, then V
  std::vector<uint8_t> scanline_;  // one row of Y Cb Cr triples
  bool huffman_sent_ = false;
  bool created_ = false;
};

}  // namespace qtx
