// VP8 over RTP: cutting frames into payloads, reading descriptors, gathering payloads into
// frames (order, loss, the size bound) and the codec's encode-decode round trip on libvpx.
#include "engine/codec/vp8/vp8_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/codec/codec_vp8.h"
#include "engine/codec/vp8/vp8_decoder.h"
#include "engine/codec/vp8/vp8_encoder.h"
#include "engine/core/log_capture.h"

namespace {

struct Payload {
  std::vector<uint8_t> bytes;
  bool marker;
};

class Collect : public vp8::VP8Sender, public vp8::VP8Consumer {
 public:
  void Send(const uint8_t* p, int n, bool marker) override { payloads.push_back({{p, p + n}, marker}); }
  void OnFrame(const vp8::VP8Frame& f) override {
    widths.push_back(f.width);
    last.assign(f.data, f.data + f.width * f.height * 3 / 2);
  }
  std::vector<Payload> payloads;
  std::vector<int> widths;
  std::vector<uint8_t> last;
};

// Moving gradients with a bright square: smooth enough to code well.
std::vector<uint8_t> TestPicture(int w, int h, int shift) {
  std::vector<uint8_t> f(static_cast<size_t>(w * h * 3 / 2), 128);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v = (x + 2 * y + shift) % 180 + 30;
      if (x > w / 4 + shift && x < w / 2 + shift && y > h / 4 && y < h / 2) v = 230;
      f[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(v);
    }
  }
  for (int i = 0; i < w * h / 4; ++i) f[static_cast<size_t>(w * h + i)] = static_cast<uint8_t>(90 + (i % w) / 8);
  return f;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += (a[i] - b[i]) * (a[i] - b[i]);
  e /= static_cast<double>(n);
  return e <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / e);
}

// Compressed frames of a real encoder, descriptor stripped, one entry per picture.
std::vector<std::vector<uint8_t>> EncodedFrames(int w, int h, int count) {
  Collect out;
  vp8::VP8Encoder enc(&out, 1 << 22);
  EXPECT_TRUE(enc.Init(w, h, 800, 30, 1, 1, false));
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < count; ++i) {
    const auto pic = TestPicture(w, h, i * 2);
    out.payloads.clear();
    vp8::VP8Frame f;
    f.data = pic.data();
    f.width = w;
    f.height = h;
    EXPECT_TRUE(enc.Encode(f));
    EXPECT_EQ(out.payloads.size(), 1u);
    if (out.payloads.empty()) continue;
    frames.emplace_back(out.payloads[0].bytes.begin() + 1, out.payloads[0].bytes.end());
  }
  return frames;
}

TEST(VP8Payload, CutsFramesIntoPayloads) {
  struct Case {
    int length;
    bool key;
    std::vector<int> sizes;
    std::vector<uint8_t> descriptors;
  };
  const Case cases[] = {
      {3000, true, {1200, 1200, 603}, {0x10, 0x00, 0x00}},
      {1199, true, {1200}, {0x10}},
      {1200, false, {1200, 2}, {0x30, 0x20}},
      {1, false, {2}, {0x30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> area(static_cast<size_t>(c.length) + 1);
    for (size_t i = 1; i < area.size(); ++i) area[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> frame(area.begin() + 1, area.end());
    Collect out;
    vp8::Packetize(area.data() + 1, c.length, c.key, 1200, out);
    ASSERT_EQ(out.payloads.size(), c.sizes.size());
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(static_cast<int>(out.payloads[i].bytes.size()), c.sizes[i]) << i;
      EXPECT_EQ(out.payloads[i].bytes[0], c.descriptors[i]) << i;
      EXPECT_EQ(out.payloads[i].marker, i + 1 == c.sizes.size()) << i;
      joined.insert(joined.end(), out.payloads[i].bytes.begin() + 1, out.payloads[i].bytes.end());
    }
    EXPECT_EQ(joined, frame);
  }
}

TEST(VP8Payload, ReadsDescriptors) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    int offset;
  };
  const Case cases[] = {
      {{0x19, 1, 2, 3}, false, 0},                   // partition index 9
      {{0x18, 1, 2, 3}, true, 1},                    // partition index 8
      {{0x90, 0xE0, 0x05, 0x07, 0x20, 9}, true, 5},  // I, L, T: one-octet picture ID
      {{0x90, 0x80, 0x81, 0x02, 9}, true, 4},        // two-octet picture ID
      {{0x90, 0x40, 0x01, 9}, false, 0},             // L without T
      {{0x90}, false, 0},                            // X without its octet
      {{0x90, 0x80}, false, 0},                      // announced picture ID missing
      {{0x90, 0x80, 0x81}, false, 0},                // second picture ID octet missing
      {{0x90, 0x10}, false, 0},                      // KEYIDX octet missing
      {{0x90, 0x10, 0x00}, true, 3},
      {{}, false, 0},
  };
  for (const auto& c : cases) {
    vp8::Descriptor d;
    const bool ok = vp8::ParseDescriptor(c.bytes.data(), static_cast<int>(c.bytes.size()), d);
    EXPECT_EQ(ok, c.ok) << testing::PrintToString(c.bytes);
    if (ok) {
      EXPECT_EQ(d.offset, c.offset) << testing::PrintToString(c.bytes);
    }
  }
}

// Feeds one frame cut into pieces of `piece` bytes, sequence numbers from `first`.
struct Feeder {
  vp8::VP8Decoder& dec;
  int Frame(const std::vector<uint8_t>& frame, uint32_t ts, uint16_t first, int piece, int skip = -1) {
    int result = -99;
    int index = 0;
    for (size_t pos = 0; pos < frame.size(); pos += static_cast<size_t>(piece), ++index) {
      const size_t n = std::min(static_cast<size_t>(piece), frame.size() - pos);
      std::vector<uint8_t> p{static_cast<uint8_t>(pos == 0 ? 0x10 : 0x00)};
      p.insert(p.end(), frame.begin() + static_cast<long>(pos), frame.begin() + static_cast<long>(pos + n));
      if (index == skip) continue;
      dec.ProcessPacket(pos + n == frame.size(), static_cast<uint16_t>(first + index), ts, p.data(),
                        static_cast<int>(p.size()), result);
    }
    return result;
  }
};

TEST(VP8Decoder, GathersFramesInOrderAndSurvivesLoss) {
  const auto frames = EncodedFrames(64, 48, 3);
  ASSERT_EQ(frames.size(), 3u);
  ASSERT_GT(frames[0].size(), 60u);
  Collect out;
  vp8::VP8Decoder dec(&out);
  ASSERT_TRUE(dec.Init(1));
  Feeder feed{dec};

  // Sequence numbers 65535 then 0 within one timestamp are consecutive.
  EXPECT_EQ(feed.Frame(frames[0], 1000, 65534, 20), 0);
  ASSERT_EQ(out.widths.size(), 1u);
  EXPECT_EQ(out.widths[0], 64);

  // The first packet of a frame lost: the second is dropped (no S), the rest decoded at the
  // marker without the beginning, which libvpx does not take for a good frame.
  const int damaged = feed.Frame(frames[1], 4000, 10, 20, 0);
  EXPECT_NE(damaged, 0);
  EXPECT_NE(damaged, -99);

  // A start of a new timestamp without S, or with under 3 bytes of data, is dropped.
  int result = -99;
  const uint8_t no_start[] = {0x00, 1, 2, 3, 4};
  dec.ProcessPacket(1, 50, 7000, no_start, sizeof(no_start), result);
  const uint8_t short_start[] = {0x10, 1, 2};
  dec.ProcessPacket(1, 51, 7001, short_start, sizeof(short_start), result);
  EXPECT_EQ(result, -99);
  EXPECT_EQ(dec.Gathered(), 0);

  // A gap inside a frame drops the rest; what came before is decoded at the next start.
  feed.Frame(frames[0], 9000, 100, 20, 2);
  EXPECT_GT(dec.Gathered(), 0);
  const size_t pictures = out.widths.size();
  EXPECT_EQ(feed.Frame(frames[0], 12000, 200, 20), 0);
  EXPECT_GE(out.widths.size(), pictures + 1);

  // A lone marker packet on an empty gathering still asks libvpx, and its status comes back.
  const uint8_t lone[] = {0x00};
  result = -99;
  dec.ProcessPacket(1, 201 + static_cast<uint16_t>((frames[0].size() + 19) / 20 - 1), 12000, lone, 1, result);
  EXPECT_NE(result, -99);
}

// A later partition's start (S with a partition index) belongs to the same frame.
TEST(VP8Decoder, PartitionStartsDoNotCutTheFrame) {
  const auto frames = EncodedFrames(64, 48, 1);
  ASSERT_EQ(frames.size(), 1u);
  Collect out;
  vp8::VP8Decoder dec(&out);
  ASSERT_TRUE(dec.Init(1));
  const size_t half = frames[0].size() / 2;
  std::vector<uint8_t> a{0x10}, b{0x11};
  a.insert(a.end(), frames[0].begin(), frames[0].begin() + static_cast<long>(half));
  b.insert(b.end(), frames[0].begin() + static_cast<long>(half), frames[0].end());
  int result = -99;
  dec.ProcessPacket(0, 1, 90, a.data(), static_cast<int>(a.size()), result);
  dec.ProcessPacket(1, 2, 90, b.data(), static_cast<int>(b.size()), result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out.widths.size(), 1u);
}

// A peer that never sets the marker cannot grow a gathered frame past the bound.
TEST(VP8Decoder, BoundsAGatheredFrame) {
  qtx::test::LogCapture log;
  Collect out;
  vp8::VP8Decoder dec(&out);
  ASSERT_TRUE(dec.Init(1));
  std::vector<uint8_t> p(1200, 0x55);
  int result = 0;
  uint16_t seq = 0;
  p[0] = 0x10;
  dec.ProcessPacket(0, seq++, 5, p.data(), static_cast<int>(p.size()), result);
  p[0] = 0x00;
  int peak = 0;
  for (int i = 0; i < vp8::VP8Decoder::kMaxFrameBytes / 1199 + 10; ++i) {
    dec.ProcessPacket(0, seq++, 5, p.data(), static_cast<int>(p.size()), result);
    peak = std::max(peak, dec.Gathered());
  }
  EXPECT_LE(peak, vp8::VP8Decoder::kMaxFrameBytes);
  EXPECT_LE(dec.Capacity(), vp8::VP8Decoder::kMaxFrameBytes);
  EXPECT_TRUE(log.HasPrefix("VP8Decoder "));
  EXPECT_EQ(dec.Gathered(), 0);  // continuation packets wait for the next start
  p[0] = 0x10;
  dec.ProcessPacket(0, seq++, 5, p.data(), static_cast<int>(p.size()), result);
  EXPECT_EQ(dec.Gathered(), 1199);
  EXPECT_TRUE(out.widths.empty());
}

TEST(VP8Encoder, KeyFrameOnRequest) {
  Collect out;
  vp8::VP8Encoder enc(&out, 1200);
  vp8::VP8Frame f;
  const auto pic0 = TestPicture(64, 48, 0);
  f.data = pic0.data();
  f.width = 64;
  f.height = 48;
  EXPECT_FALSE(enc.Encode(f));  // not initialised
  ASSERT_TRUE(enc.Init(64, 48, 300, 30, 1, 1, false));
  std::vector<uint8_t> firsts;
  for (int i = 0; i < 5; ++i) {
    if (i == 3) enc.RequestKeyFrame();
    const auto pic = TestPicture(64, 48, i);
    f.data = pic.data();
    out.payloads.clear();
    ASSERT_TRUE(enc.Encode(f));
    ASSERT_FALSE(out.payloads.empty());
    firsts.push_back(out.payloads[0].bytes[0]);
  }
  EXPECT_EQ(firsts, (std::vector<uint8_t>{0x10, 0x30, 0x30, 0x10, 0x30}));
}

class Handler : public qtx::VideoHandler {
 public:
  void SendPacket(const uint8_t* p, int n, bool marker) override { packets.push_back({{p, p + n}, marker}); }
  void IncrementTimestamp(int ticks) override { timestamp += static_cast<uint32_t>(ticks); }
  void ProcessI420Frame(int w, int h, const uint8_t* y, const uint8_t* u, const uint8_t* v, int ys, int us,
                        int vs) override {
    width = w;
    height = h;
    strides = {ys, us, vs};
    offsets = {static_cast<int>(u - y), static_cast<int>(v - y)};
    luma.assign(y, y + w * h);
    ++pictures;
  }
  void ProcessRAWFrame(int, int, const uint8_t*, int) override {}
  std::vector<Payload> packets;
  uint32_t timestamp = 0;
  int width = 0, height = 0, pictures = 0;
  std::vector<int> strides, offsets;
  std::vector<uint8_t> luma;
};

TEST(CodecVP8, EncodesAndDecodesATestPicture) {
  qtx::test::LogCapture log;
  Handler sender, receiver;
  qtx::AutoPtr<qtx::CodecVP8> codec(new qtx::CodecVP8());
  qtx::VideoParams params(qtx::CIFResolution("CIF", 0));
  params.bitrate = 10000;  // 1 Mbit/s
  qtx::VideoEncoder* e = nullptr;
  qtx::VideoDecoder* d = nullptr;
  ASSERT_EQ(codec->CreateVideoEncoder(&e, &sender, params), 0);
  ASSERT_EQ(codec->CreateVideoDecoder(&d, &receiver), 0);
  qtx::AutoPtr<qtx::VideoEncoder> enc(e);
  qtx::AutoPtr<qtx::VideoDecoder> dec(d);
  e->Release();
  d->Release();
  // Without error concealment in libvpx the decoder still comes up.
  EXPECT_FALSE(log.HasPrefix("CodecVP8::Decoder "));
  EXPECT_TRUE(enc->CanEncode());

  uint16_t seq = 0;
  std::vector<uint8_t> last;
  for (int i = 0; i < 10; ++i) {
    last = TestPicture(352, 288, i);
    qtx::VideoFrame frame(352, 288, qtx::VideoFrame::kI420, last.data(), static_cast<int>(last.size()));
    sender.packets.clear();
    ASSERT_EQ(enc->Encode(frame), 0);
    ASSERT_FALSE(sender.packets.empty());
    EXPECT_TRUE(sender.packets.back().marker);
    for (const auto& p : sender.packets) {
      EXPECT_LE(p.bytes.size(), 1200u);
      EXPECT_EQ(dec->Decode(p.marker, seq++, 3003u * static_cast<uint32_t>(i), p.bytes.data(),
                            static_cast<int>(p.bytes.size())),
                0);
    }
  }
  EXPECT_EQ(sender.timestamp, 10u * 3003u);
  EXPECT_EQ(enc->RunningTimestamp(), 10u * 3003u);
  ASSERT_EQ(receiver.pictures, 10);
  EXPECT_EQ(receiver.width, 352);
  EXPECT_EQ(receiver.height, 288);
  EXPECT_EQ(receiver.strides, (std::vector<int>{352, 176, 176}));
  EXPECT_EQ(receiver.offsets, (std::vector<int>{352 * 288, 352 * 288 * 5 / 4}));
  EXPECT_GE(Psnr(receiver.luma.data(), last.data(), receiver.luma.size()), 30.0);

  // A picture of another size, or too short, is refused rather than read past its end.
  qtx::VideoFrame small(176, 144, qtx::VideoFrame::kI420, nullptr, 0);
  EXPECT_EQ(enc->Encode(small), -2);
  qtx::VideoFrame raw(0, 100, qtx::VideoFrame::kRaw, nullptr, 0);
  EXPECT_EQ(enc->Encode(raw), -2);
  EXPECT_EQ(enc->RequestKeyFrame(), 0);
  const uint8_t junk[] = {0x00, 1, 2, 3};
  EXPECT_EQ(dec->Decode(true, seq, 3003u * 9, junk, sizeof(junk)), 1);  // a corrupt frame
}

TEST(CodecVP8, DecodeStatusesMapToResults) {
  const std::pair<int, int> cases[] = {{0, 0}, {5, 1}, {7, 1}, {1, 3}, {8, 3}, {2, 3}};
  for (auto [status, result] : cases) EXPECT_EQ(qtx::VP8DecodeResult(status), result) << status;
}

}  // namespace
