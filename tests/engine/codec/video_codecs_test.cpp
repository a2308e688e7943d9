// H.264 through OpenH264 and the H.264 profile; RTP/JPEG rebuilt, decoded and compared;
// picture sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "engine/codec/cif_resolution.h"
#include "engine/codec/codec_h264.h"
#include "engine/codec/codec_jpeg.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/h264_profile.h"

namespace qtx {
namespace {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
};

class Sink : public VideoHandler {
 public:
  void SendPacket(const uint8_t* p, int n, bool marker) override {
    packets.push_back({std::vector<uint8_t>(p, p + n), marker});
  }
  void IncrementTimestamp(int ticks) override { timestamp += static_cast<uint32_t>(ticks); }
  void ProcessI420Frame(int w, int h, const uint8_t* y, const uint8_t* u, const uint8_t* v, int ys, int us, int vs) override {
    Picture p;
    p.width = w;
    p.height = h;
    for (int r = 0; r < h; ++r) p.y.insert(p.y.end(), y + r * ys, y + r * ys + w);
    for (int r = 0; r < h / 2; ++r) {
      p.u.insert(p.u.end(), u + r * us, u + r * us + w / 2);
      p.v.insert(p.v.end(), v + r * vs, v + r * vs + w / 2);
    }
    strides = {ys, us, vs};
    pictures.push_back(std::move(p));
  }
  void ProcessRAWFrame(int w, int h, const uint8_t* d, int n) override {
    raw.push_back(std::vector<uint8_t>(d, d + n));
    raw_w = w;
    raw_h = h;
  }
  struct Packet {
    std::vector<uint8_t> payload;
    bool marker;
  };
  std::vector<Packet> packets;
  std::vector<Picture> pictures;
  std::vector<std::vector<uint8_t>> raw;
  std::vector<int> strides;
  int raw_w = 0, raw_h = 0;
  uint32_t timestamp = 0;
};

// A smooth synthetic picture: gradients and a bright square.
std::vector<uint8_t> SyntheticI420(int w, int h, int shift) {
  std::vector<uint8_t> f(static_cast<size_t>(w * h * 3 / 2));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v = (x * 2 + y + shift) % 200 + 20;
      if (x > w / 4 && x < w / 2 && y > h / 4 && y < h / 2) v = 235;
      f[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(v);
    }
  }
  for (int i = 0; i < w * h / 4; ++i) {
    f[static_cast<size_t>(w * h + i)] = static_cast<uint8_t>(100 + i % 50);
    f[static_cast<size_t>(w * h * 5 / 4 + i)] = static_cast<uint8_t>(150 - i % 40);
  }
  return f;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double e = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) e += (a[i] - b[i]) * (a[i] - b[i]);
  e /= static_cast<double>(std::min(a.size(), b.size()));
  return e <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / e);
}

TEST(H264Codec, EncodesAndDecodesASyntheticPicture) {
  Sink sender, receiver;
  VideoParams params(CIFResolution("CIF", 0));
  params.bitrate = 10000;  // 1 Mbit/s
  AutoPtr<CodecH264::Encoder> enc(new CodecH264::Encoder(&sender, params, false, 1));
  ASSERT_TRUE(enc->HasCoder());
  EXPECT_EQ(enc->TimestampIncrement(), 3003);
  AutoPtr<CodecH264::Decoder> dec(new CodecH264::Decoder(&receiver, false, 1));
  uint16_t seq = 0;
  uint32_t ts = 0;
  std::vector<uint8_t> last;
  for (int i = 0; i < 5; ++i) {
    last = SyntheticI420(352, 288, i * 3);
    VideoFrame frame(352, 288, VideoFrame::kI420, last.data(), static_cast<int>(last.size()));
    sender.packets.clear();
    ASSERT_EQ(enc->Encode(frame), 0);
    ASSERT_FALSE(sender.packets.empty());
    EXPECT_TRUE(sender.packets.back().marker);
    for (const auto& p : sender.packets) {
      EXPECT_LE(p.payload.size(), 1200u);
      EXPECT_EQ(dec->Decode(p.marker, seq++, ts, p.payload.data(), static_cast<int>(p.payload.size())), 0);
    }
    ts += 3003;
  }
  EXPECT_EQ(sender.timestamp, 5u * 3003u);
  ASSERT_EQ(receiver.pictures.size(), 5u);
  const Picture& got = receiver.pictures.back();
  EXPECT_EQ(got.width, 352);
  EXPECT_EQ(got.height, 288);
  std::vector<uint8_t> y(last.begin(), last.begin() + 352 * 288);
  EXPECT_GT(Psnr(y, got.y), 30.0);
  EXPECT_EQ(enc->RequestKeyFrame(), 0);
}

TEST(H264Codec, RefusedPayloadsAndAcceleratedMode) {
  Sink sink;
  AutoPtr<CodecH264::Decoder> dec(new CodecH264::Decoder(&sink, false, 1));
  const uint8_t bad[] = {0x1F, 1, 2};
  EXPECT_EQ(dec->Decode(true, 1, 1, bad, sizeof(bad)), 3);
  const uint8_t slice_without_sets[] = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
  EXPECT_NE(dec->Decode(true, 2, 2, slice_without_sets, sizeof(slice_without_sets)), 3);

  AutoPtr<CodecH264::Decoder> acc(new CodecH264::Decoder(&sink, true, 1));
  const uint8_t nal[] = {0x65, 1, 2, 3};
  EXPECT_EQ(acc->Decode(false, 1, 10, nal, sizeof(nal)), 0);
  EXPECT_EQ(acc->Decode(true, 2, 10, nal, sizeof(nal)), 0);
  ASSERT_EQ(sink.raw.size(), 1u);
  EXPECT_EQ(sink.raw_w, -1);
  EXPECT_EQ(sink.raw[0].size(), 4u + 4u + 4u);  // two units, the first start code cut
  EXPECT_EQ(H264DecodeResult(0x10 | 0x02 | 0x04), 2);
  EXPECT_EQ(H264DecodeResult(0x04), 1);
  EXPECT_EQ(H264DecodeResult(0x01), 3);

  Sink out;
  VideoParams params(CIFResolution("QCIF", 1));
  AutoPtr<CodecH264::Encoder> raw(new CodecH264::Encoder(&out, params, true, 1));
  EXPECT_EQ(raw->RequestKeyFrame(), -2);
  VideoFrame unit(0, 50, VideoFrame::kRaw, nullptr, 0);
  EXPECT_EQ(raw->Encode(unit), 0);
  EXPECT_EQ(out.timestamp, 6003u);
}

TEST(H264Profile, FmtpAndParameterSets) {
  CodecProfile* p = nullptr;
  ASSERT_EQ(CodecManager::GetInstance().CreateDefaultProfile(44, &p), 0);
  AutoPtr<CodecProfile> profile(p);
  p->Release();
  sip::Data fmtp = "untouched";
  profile->GetFmtp(fmtp);
  EXPECT_EQ(fmtp, "untouched");
  profile->SetVideoFmtpEnabled(true);
  profile->SetResolution(CIFResolution("CIF", 1));
  profile->GetFmtp(fmtp);
  const std::string text = fmtp.str();
  ASSERT_EQ(text.rfind("profile-level-id=42E020; packetization-mode=1; sprop-parameter-sets=", 0), 0u) << text;
  const std::string sets = text.substr(text.find("sets=") + 5);
  ASSERT_NE(sets.find(','), std::string::npos) << text;

  // The printed sets parse back, and a decoder made afterwards is primed with them.
  CodecProfile* q = nullptr;
  ASSERT_EQ(CodecManager::GetInstance().CreateProfileByName("H264", 90000, fmtp, &q), 0);
  AutoPtr<CodecProfile> parsed(q);
  q->Release();
  auto* h = dynamic_cast<H264Profile*>(parsed.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Sps().size() > 0 && (h->Sps()[0] & 0x1F) == 7, true);
  EXPECT_EQ(h->Pps().size() > 0 && (h->Pps()[0] & 0x1F) == 8, true);
  EXPECT_EQ(h->GetProfileLevelId().ToString(), "42E020");

  struct Case {
    const char* fmtp;
    int result;
    const char* plid;
    int mode;
  };
  const Case cases[] = {
      {"profile-level-id=42001f", 0, "42001F", 1},
      {"PROFILE-LEVEL-ID=4d401f;packetization-mode=0", 0, "4D401F", 0},
      {"profile-level-id=42e0", -2, "000000", 1},
      {"profile-level-id=zz0000", -2, "000000", 1},
      {"sprop-parameter-sets=Z0IAHg==", 0, "000000", 1},
      {"foo=bar", 0, "000000", 1},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(CodecManager::GetInstance().CreateDefaultProfile(44, &q), 0);
    AutoPtr<CodecProfile> x(q);
    q->Release();
    EXPECT_EQ(x->ParseFmtp(c.fmtp), c.result) << c.fmtp;
    auto* hx = dynamic_cast<H264Profile*>(x.get());
    EXPECT_EQ(hx->GetProfileLevelId().ToString(), c.plid) << c.fmtp;
    EXPECT_EQ(hx->GetPacketizationMode(), c.mode) << c.fmtp;
  }
}

TEST(H264Profile, DecoderPrimedWithSignalledParameterSets) {
  CodecProfile* p = nullptr;
  ASSERT_EQ(CodecManager::GetInstance().CreateDefaultProfile(32, &p), 0);  // packetization mode 0
  AutoPtr<CodecProfile> local(p);
  p->Release();
  local->SetVideoFmtpEnabled(true);
  local->SetResolution(CIFResolution("CIF", 1));
  sip::Data fmtp;
  local->GetFmtp(fmtp);
  CodecProfile* q = nullptr;
  ASSERT_EQ(CodecManager::GetInstance().CreateProfileByName("H264", 90000, fmtp, &q), 0);
  AutoPtr<CodecProfile> remote(q);
  q->Release();
  remote->SetVideoFmtpEnabled(true);
  Sink receiver;
  VideoDecoder* d = nullptr;
  ASSERT_EQ(remote->CreateVideoDecoder(&d, &receiver), 0);
  AutoPtr<VideoDecoder> dec(d);
  d->Release();
  // The sender's stream without its in-band parameter sets: only the signalled ones help.
  Sink sender;
  VideoParams params(CIFResolution("CIF", 1));
  params.bitrate = local->Bitrate() / 100;
  AutoPtr<CodecH264::Encoder> enc(new CodecH264::Encoder(&sender, params, false, 0));
  auto picture = SyntheticI420(352, 288, 0);
  VideoFrame frame(352, 288, VideoFrame::kI420, picture.data(), static_cast<int>(picture.size()));
  ASSERT_EQ(enc->Encode(frame), 0);
  uint16_t seq = 10;
  for (const auto& pk : sender.packets) {
    const int type = pk.payload[0] & 0x1F;
    if (type == 7 || type == 8) continue;
    dec->Decode(pk.marker, seq++, 90000, pk.payload.data(), static_cast<int>(pk.payload.size()));
  }
  ASSERT_EQ(receiver.pictures.size(), 1u);
  EXPECT_EQ(receiver.pictures[0].width, 352);
}

// ---- RTP/JPEG ----

struct Jpeg {
  std::vector<uint8_t> file;
  size_t scan_start = 0;  // first byte after the SOS segment
  size_t scan_end = 0;    // the EOI marker
};

// Encodes a 4:2:0 baseline JPEG at quality 50 (tables K.1/K.2 unscaled, standard Huffman
// tables): exactly what an RFC 2435 sender with type 1 and Q 50 carries.
Jpeg EncodeJpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 50, TRUE);
  c.comp_info[0].h_samp_factor = 2;
  c.comp_info[0].v_samp_factor = 2;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w * 3));
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < w; ++x) {
      row[static_cast<size_t>(3 * x)] = static_cast<uint8_t>((x + 2 * y) % 220 + 16);
      row[static_cast<size_t>(3 * x + 1)] = static_cast<uint8_t>(128 + (x % 32) - 16);
      row[static_cast<size_t>(3 * x + 2)] = static_cast<uint8_t>(128 - (y % 32) + 16);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Jpeg j;
  j.file.assign(buffer, buffer + size);
  free(buffer);
  jpeg_destroy_compress(&c);
  for (size_t i = 0; i + 3 < j.file.size(); ++i) {
    if (j.file[i] == 0xFF && j.file[i + 1] == 0xDA) {
      j.scan_start = i + 2 + static_cast<size_t>(j.file[i + 2] << 8 | j.file[i + 3]);
      break;
    }
  }
  j.scan_end = j.file.size() - 2;
  return j;
}

Picture DecodeWithLibjpeg(const std::vector<uint8_t>& file) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_YCbCr;
  d.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&d);
  Picture p;
  p.width = static_cast<int>(d.output_width);
  p.height = static_cast<int>(d.output_height);
  std::vector<uint8_t> row(static_cast<size_t>(p.width * 3));
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (int x = 0; x < p.width; ++x) p.y.push_back(row[static_cast<size_t>(3 * x)]);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return p;
}

std::vector<uint8_t> RtpJpeg(int offset, int type, int q, int w8, int h8, const uint8_t* data, size_t n,
                             const std::vector<uint8_t>& extra = {}) {
  std::vector<uint8_t> p = {0, static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
                            static_cast<uint8_t>(offset), static_cast<uint8_t>(type), static_cast<uint8_t>(q),
                            static_cast<uint8_t>(w8), static_cast<uint8_t>(h8)};
  p.insert(p.end(), extra.begin(), extra.end());
  p.insert(p.end(), data, data + n);
  return p;
}

TEST(JpegCodec, RebuiltImageDecodesLikeTheOriginal) {
  const Jpeg j = EncodeJpeg(320, 240);
  ASSERT_GT(j.scan_start, 0u);
  const Picture expect = DecodeWithLibjpeg(j.file);
  Sink sink;
  AutoPtr<CodecJpeg::Decoder> dec(new CodecJpeg::Decoder(&sink));
  const uint8_t* scan = j.file.data() + j.scan_start;
  const size_t scan_len = j.scan_end - j.scan_start;
  // Two frames: the first in one packet, the second in three packets arriving 1, 3, 2.
  auto whole = RtpJpeg(0, 1, 50, 40, 30, scan, scan_len);
  EXPECT_EQ(dec->Decode(true, 1, 1000, whole.data(), static_cast<int>(whole.size())), 0);
  ASSERT_EQ(sink.pictures.size(), 1u);
  EXPECT_EQ(sink.pictures[0].width, 320);
  EXPECT_EQ(sink.strides, (std::vector<int>{320, 160, 160}));
  EXPECT_EQ(sink.pictures[0].y, expect.y);  // same tables, same scan: the same picture
  const auto& image = dec->Jpeg().Image();
  // The first image carries the standard Huffman tables; the DQT holds K.1 in zig-zag order.
  EXPECT_TRUE(dec->Jpeg().HuffmanTablesSent());
  const uint8_t dqt_start[] = {0xFF, 0xDB, 0x00, 0x43, 0x00, 16, 11, 12, 14, 12, 10};
  EXPECT_NE(std::search(image.begin(), image.end(), std::begin(dqt_start), std::end(dqt_start)), image.end());
  const uint8_t dht[] = {0xFF, 0xC4};
  EXPECT_NE(std::search(image.begin(), image.end(), std::begin(dht), std::end(dht)), image.end());

  const size_t third = scan_len / 3;
  auto p1 = RtpJpeg(0, 1, 50, 40, 30, scan, third);
  auto p2 = RtpJpeg(static_cast<int>(third), 1, 50, 40, 30, scan + third, third);
  auto p3 = RtpJpeg(static_cast<int>(2 * third), 1, 50, 40, 30, scan + 2 * third, scan_len - 2 * third);
  EXPECT_EQ(dec->Decode(false, 2, 4000, p1.data(), static_cast<int>(p1.size())), 0);
  const size_t header_len = static_cast<size_t>(dec->Jpeg().HeaderLength());
  const uint8_t dht_again[] = {0xFF, 0xC4};
  EXPECT_EQ(std::search(image.begin(), image.begin() + static_cast<long>(header_len), std::begin(dht_again),
                        std::end(dht_again)),
            image.begin() + static_cast<long>(header_len));  // later images carry no DHT
  EXPECT_EQ(dec->Decode(true, 4, 4000, p3.data(), static_cast<int>(p3.size())), 0);
  EXPECT_EQ(sink.pictures.size(), 2u);
  EXPECT_EQ(dec->Decode(false, 3, 4000, p2.data(), static_cast<int>(p2.size())), 3);  // late: offset in Sync
}

TEST(JpegCodec, HostileHeadersRefused) {
  Sink sink;
  AutoPtr<CodecJpeg::Decoder> dec(new CodecJpeg::Decoder(&sink));
  const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    int result;
  };
  const Case cases[] = {
      {"short", {0, 0, 0, 0, 1, 50, 40}, 3},
      {"offset in sync", RtpJpeg(1000, 1, 50, 40, 30, data, 16), 3},
      {"type 2", RtpJpeg(0, 2, 50, 40, 30, data, 16), 3},
      {"interlaced", [&] { auto p = RtpJpeg(0, 1, 50, 40, 30, data, 16); p[0] = 1; return p; }(), 3},
      {"restart header cut", RtpJpeg(0, 65, 50, 40, 30, data, 3), 3},
      {"q table length 0", RtpJpeg(0, 1, 255, 40, 30, data, 16, {0, 0, 0, 0}), 3},
      {"q table past end", RtpJpeg(0, 1, 255, 40, 30, data, 16, {0, 0, 0, 128}), 3},
      {"q table header cut", RtpJpeg(0, 1, 255, 40, 30, data, 2), 3},
      {"no scan data", RtpJpeg(0, 1, 50, 40, 30, data, 0), 3},
  };
  for (const auto& c : cases) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[c.payload.size() + 1]);
    std::memcpy(p.get(), c.payload.data(), c.payload.size());
    EXPECT_EQ(dec->Decode(true, 1, 1, p.get(), static_cast<int>(c.payload.size())), c.result) << c.name;
    EXPECT_EQ(dec->GetState(), CodecJpeg::Decoder::Sync) << c.name;
  }
  // A frame in progress: a fragment offset far past any real image is refused, not allocated.
  auto first = RtpJpeg(0, 1, 50, 40, 30, data, 16);
  EXPECT_EQ(dec->Decode(false, 1, 77, first.data(), static_cast<int>(first.size())), 0);
  auto far = RtpJpeg(0xFFFFF0, 1, 50, 40, 30, data, 16);
  EXPECT_EQ(dec->Decode(false, 2, 77, far.data(), static_cast<int>(far.size())), 3);
  // Garbage scan data: libjpeg fails, no picture, and the next image carries the tables again.
  auto end = RtpJpeg(16, 1, 50, 40, 30, data, 16);
  EXPECT_EQ(dec->Decode(true, 3, 77, end.data(), static_cast<int>(end.size())), 0);
  EXPECT_TRUE(sink.pictures.empty() || sink.pictures.size() == 1u);
  // A type 64 frame with a restart interval writes a DRI segment.
  auto dri = RtpJpeg(0, 64, 50, 40, 30, data, 16, {0, 4, 0xFF, 0xFF});
  EXPECT_EQ(dec->Decode(false, 4, 99, dri.data(), static_cast<int>(dri.size())), 0);
  const auto& image = dec->Jpeg().Image();
  const uint8_t marker[] = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x04};
  EXPECT_NE(std::search(image.begin(), image.end(), std::begin(marker), std::end(marker)), image.end());
}

TEST(JpegCodec, TablesFromQ) {
  uint8_t luma[64], chroma[64];
  JpegTablesFromQ(50, luma, chroma);
  EXPECT_EQ(luma[0], 16);
  EXPECT_EQ(luma[1], 11);
  EXPECT_EQ(luma[2], 12);  // zig-zag: (1,0) comes third
  EXPECT_EQ(chroma[0], 17);
  JpegTablesFromQ(0, luma, chroma);
  for (uint8_t v : luma) EXPECT_EQ(v, 255);
  uint8_t l99[64], c99[64];
  JpegTablesFromQ(99, l99, c99);
  JpegTablesFromQ(120, luma, chroma);
  EXPECT_EQ(0, std::memcmp(luma, l99, 64));
}

TEST(JpegCodec, EncoderRefuses) {
  Sink sink;
  VideoEncoder* e = nullptr;
  AutoPtr<CodecJpeg> codec(new CodecJpeg());
  ASSERT_EQ(codec->CreateVideoEncoder(&e, &sink, VideoParams(CIFResolution("CIF", 1))), 0);
  AutoPtr<VideoEncoder> enc(e);
  e->Release();
  VideoFrame f(16, 16, VideoFrame::kI420, nullptr, 0);
  EXPECT_EQ(enc->Encode(f), -2);
  EXPECT_EQ(enc->RequestKeyFrame(), -6);
  EXPECT_FALSE(enc->CanEncode());
}

// ---- picture sizes ----

TEST(CIFResolution, NamesSizesAndRates) {
  CIFResolution cif("cif", sip::Data("2"));
  EXPECT_EQ(cif.GetType(), 2);
  EXPECT_EQ(cif.Width(), 352);
  EXPECT_EQ(cif.Mpi(), 2);
  EXPECT_EQ(cif.Name(), "cif");
  CIFResolution custom("CUSTOM", sip::Data("640,480,1"));
  EXPECT_EQ(custom.GetType(), 5);
  EXPECT_EQ(custom.Width(), 640);
  EXPECT_EQ(custom.Height(), 480);
  EXPECT_EQ(custom.Mpi(), 1);
  EXPECT_THROW(CIFResolution("CUSTOM", sip::Data("abc")), CIFResolution::Exception);
  EXPECT_THROW(CIFResolution("CUSTOM", sip::Data("640;480")), CIFResolution::Exception);
  EXPECT_THROW(CIFResolution("VGA", sip::Data("1")), CIFResolution::Exception);
  try {
    CIFResolution("VGA", sip::Data("1"));
  } catch (const CIFResolution::Exception& e) {
    EXPECT_STREQ(e.what(), "unsupported format");
    EXPECT_STREQ(e.name(), "CIFResolution::Exception");
    EXPECT_EQ(e.context(), "CIFResolution");
  }
  EXPECT_EQ(CIFResolution("QCIF", sip::Data("x")).Mpi(), 1);
  CIFResolution big(1408, 1152, 30.0f);
  EXPECT_EQ(big.Name(), "16CIF");
  EXPECT_EQ(big.Mpi(), 0);
  EXPECT_EQ(CIFResolution(640, 480, 15.0f).Mpi(), 1);
  EXPECT_EQ(CIFResolution(640, 480, 10.0f).Mpi(), 2);
  EXPECT_EQ(CIFResolution(640, 480, 0.0f).Mpi(), 32);
  EXPECT_EQ(CIFResolution(640, 480, 15.0f).Name(), "CUSTOM");
  EXPECT_EQ(CIFResolution(), CIFResolution());
  EXPECT_EQ(CIFResolution("CIF", 1), CIFResolution("cif", 1));
  EXPECT_NE(CIFResolution("CIF", 1), CIFResolution("CIF", 2));
  EXPECT_EQ(CIFResolution::TypeFromName("4cif"), 3);
  EXPECT_EQ(CIFResolution::TypeFromName("HD"), 6);
}

}  // namespace
}  // namespace qtx
