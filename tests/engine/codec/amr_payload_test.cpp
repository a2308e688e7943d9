// RFC 4867 payload layouts and the AMR adapters on opencore-amr / vo-amrwbenc.
#include "engine/codec/amr_payload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/codec/amr_adapter.h"
#include "engine/codec/speech_signal.h"

namespace qtx {
namespace {

// Hands out fixed frames: type, Q and speech bytes that begin with zero bits.
class FixedFrames : public AmrPacker::Handler {
 public:
  FixedFrames(int ft, std::vector<uint8_t> speech) : ft_(ft), speech_(std::move(speech)) {}
  void OnFrame(int, uint8_t* frame, int* ft, int* q) override {
    // The header byte has the form of an octet-aligned ToC entry: F in the top bit, four bits of
    // FT, then Q. For FT 7 this is 7 << 3 | 4 = 0x3C, with F left at 0; the packer sets F when
    // more frames follow.
    frame[0] = static_cast<uint8_t>(ft_ << 3 | 4);
    std::memcpy(frame + 1, speech_.data(), speech_.size());
    *ft = ft_;
    *q = 1;
  }

 private:
  int ft_;
  std::vector<uint8_t> speech_;
};

struct Frame {
  std::vector<uint8_t> bytes;  // header byte + speech
  // The length includes the header byte, so a 12.2 kbit/s frame with 31 speech bytes has length
  // 32.
  int follow, ft, q, length;
};

class Collect : public AmrUnpacker::Handler {
 public:
  void OnFrame(const uint8_t* frame, int f, int ft, int q, int length) override {
    frames.push_back({std::vector<uint8_t>(frame, frame + length), f, ft, q, length});
  }
  std::vector<Frame> frames;
};

// Needs n of at least 1, because the first byte is masked. The step of 37 makes neighbouring bytes
// differ, so speech shifted by a byte or by some bits does not compare equal.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 37 * i);
  v[0] &= 0x3F;  // speech bits begin with zeros
  return v;
}

TEST(AmrPayload, BandwidthEfficientLayoutOfTwo122Frames) {
  auto speech = Pattern(31, 5);
  // The low four bits of the last byte are not sent in this layout, so they must be zero here for
  // the unpacked speech to equal the input.
  speech[30] &= 0xF0;  // 244 bits: the last byte carries 4 bits
  FixedFrames frames(7, speech);
  AmrPacker packer(false);
  uint8_t out[128];
  // 4 bits of CMR, two ToC entries of 6 bits and two frames of 244 bits make 504 bits, exactly 63
  // bytes. The second frame begins at bit 260, in the middle of a byte, so it also tests the
  // shifting.
  ASSERT_EQ(packer.PackBandwidthEfficient(frames, 2, out, sizeof(out)), 63);
  // CMR 1111, then 1 0111 1 for the first entry and 0 0111 1 for the last one, read as 11111011
  // 11001111.
  EXPECT_EQ(out[0], 0xFB);
  EXPECT_EQ(out[1], 0xCF);
  Collect got;
  AmrUnpacker unpacker(false);
  ASSERT_EQ(unpacker.UnpackBandwidthEfficient(out, 63, got), 0);
  ASSERT_EQ(got.frames.size(), 2u);
  for (const auto& f : got.frames) {
    EXPECT_EQ(f.ft, 7);
    EXPECT_EQ(f.q, 1);
    EXPECT_EQ(f.length, 32);
    EXPECT_EQ(std::vector<uint8_t>(f.bytes.begin() + 1, f.bytes.end()), speech);
  }
  EXPECT_EQ(got.frames[0].follow, 1);
  EXPECT_EQ(got.frames[1].follow, 0);
}

TEST(AmrPayload, OctetAlignedLayout) {
  auto speech = Pattern(31, 9);
  FixedFrames frames(7, speech);
  AmrPacker packer(false);
  uint8_t out[128];
  // One CMR byte, two ToC bytes and two frames of 31 bytes. Speech fills whole bytes in this
  // layout, so its last byte is not masked as in the test above.
  ASSERT_EQ(packer.PackOctetAligned(frames, 2, out, sizeof(out)), 65);
  EXPECT_EQ(out[0], 0xF0);
  // 0x3C with the F bit added, as another entry follows; the last entry stays 0x3C.
  EXPECT_EQ(out[1], 0xBC);
  EXPECT_EQ(out[2], 0x3C);
  EXPECT_EQ(0, std::memcmp(out + 3, speech.data(), 31));
  Collect got;
  AmrUnpacker unpacker(false);
  ASSERT_EQ(unpacker.UnpackOctetAligned(out, 65, got), 0);
  ASSERT_EQ(got.frames.size(), 2u);
  EXPECT_EQ(got.frames[1].bytes[0], 0x3C);

  FixedFrames wide(8, Pattern(60, 3));
  AmrPacker wide_packer(true);
  // The wideband frame of type 8 has 477 bits and so takes 60 bytes, plus CMR and one ToC byte.
  EXPECT_EQ(wide_packer.PackOctetAligned(wide, 1, out, sizeof(out)), 62);
}

TEST(AmrPayload, PackingRefusesTooSmallCapacity) {
  FixedFrames frames(7, Pattern(31, 1));
  AmrPacker packer(false);
  uint8_t out[64];
  // 62 and 64 are each one byte less than the sizes these two frames need. In the last case the
  // CMR and 20 ToC entries alone take 124 bits, more than the 8 bytes given.
  EXPECT_EQ(packer.PackBandwidthEfficient(frames, 2, out, 62), -4);
  EXPECT_EQ(packer.PackOctetAligned(frames, 2, out, 64), -4);
  EXPECT_EQ(packer.PackBandwidthEfficient(frames, 20, out, 8), -4);
}

struct HostileCase {
  const char* name;
  std::vector<uint8_t> payload;
  bool octet_aligned;
  int result;
  size_t frames;
};

TEST(AmrPayload, HostileAndShortPayloads) {
  std::vector<uint8_t> chain(200, 0xFF);  // every octet-aligned ToC byte has F = 1
  std::vector<uint8_t> be_chain(120, 0xFF);
  // An empty payload is fine in the bandwidth-efficient form and an error in the octet-aligned
  // one. Where the result is -4 no frame may have reached the handler. For example, F3 C0 00 00
  // announces FT 7 but has 22 of its 244 speech bits, and F0 3C 01 02 has 2 of 31 speech bytes.
  const HostileCase cases[] = {
      {"empty BE", {}, false, 0, 0},
      {"one byte BE", {0xF3}, false, -4, 0},
      {"two NO_DATA BE", {0xFF, 0xFF}, false, 0, 2},  // CMR 15, F1 FT15 Q1, F1 FT15 Q1
      {"two entries announcing speech", {0xF9, 0xE7}, false, -4, 0},
      {"speech cut short BE", {0xF3, 0xC0, 0x00, 0x00}, false, -4, 0},
      {"endless ToC BE", be_chain, false, -4, 0},
      {"empty OA", {}, true, -4, 0},
      {"only CMR OA", {0xF0}, true, -4, 0},
      {"no last ToC OA", {0xF0, 0xBC, 0xBC}, true, -4, 0},
      {"speech cut short OA", {0xF0, 0x3C, 0x01, 0x02}, true, -4, 0},
      {"endless ToC OA", chain, true, -4, 0},
      {"NO_DATA OA", {0xF0, 0x7C}, true, 0, 1},
  };
  for (const auto& c : cases) {
    Collect got;
    AmrUnpacker unpacker(false);
    // A copy on the heap so the sanitizer sees any read past the end.
    std::unique_ptr<uint8_t[]> p(new uint8_t[c.payload.size() + 1]);
    // An empty vector may have a null data(), which must not be passed to memcpy even for zero
    // bytes.
    if (!c.payload.empty()) std::memcpy(p.get(), c.payload.data(), c.payload.size());
    const int n = static_cast<int>(c.payload.size());
    const int r = c.octet_aligned ? unpacker.UnpackOctetAligned(p.get(), n, got)
                                  : unpacker.UnpackBandwidthEfficient(p.get(), n, got);
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(got.frames.size(), c.frames) << c.name;
  }
}

TEST(AmrAdapter, FactoriesCheckArguments) {
  AmrEncoderIf* enc = nullptr;
  AmrDecoderIf* dec = nullptr;
  // A bad packing gives -1, a bad mode -2 for narrowband but -5 for wideband, and a missing out
  // pointer -3. Modes end at 7 and 8, so 8 and 9 are the first ones refused. The out pointers must
  // still be null afterwards.
  EXPECT_EQ(CreateAmrEncoder(3, 0, false, &enc), -1);
  EXPECT_EQ(CreateAmrEncoder(0, 8, false, &enc), -2);
  EXPECT_EQ(CreateAmrEncoder(0, 7, false, nullptr), -3);
  EXPECT_EQ(CreateAmrWbEncoder(0, 9, false, &enc), -5);
  EXPECT_EQ(CreateAmrDecoder(3, &dec), -1);
  EXPECT_EQ(CreateAmrWbDecoder(0, nullptr), -3);
  EXPECT_EQ(enc, nullptr);
  EXPECT_EQ(dec, nullptr);
}

TEST(AmrAdapter, ModeFromBitrate) {
  // 5000 lies between the rates of modes 0 and 1 (4750 and 5150) and gets the higher one. Values
  // beyond the top rate stay at the top mode, and 0 gives the lowest.
  const int nb[][2] = {{0, 0}, {4750, 0}, {5000, 1}, {5900, 2}, {12200, 7}, {99999, 7}};
  for (auto& c : nb) EXPECT_EQ(AmrModeFromBitrate(c[0]), c[1]) << c[0];
  const int wb[][2] = {{0, 0}, {12650, 2}, {23850, 8}, {30000, 8}};
  for (auto& c : wb) EXPECT_EQ(AmrWbModeFromBitrate(c[0]), c[1]) << c[0];
}

struct RoundTrip {
  bool wideband;
  // 0 is the bandwidth-efficient and 1 the octet-aligned layout, as the payloads of the two tests
  // at the end show.
  int packing;
  int mode;
  double min_correlation;
};

class AmrRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(AmrRoundTrip, SpeechSurvives) {
  const RoundTrip c = GetParam();
  const int rate = c.wideband ? 16000 : 8000;
  // One frame is 20 ms: 160 samples at 8000 Hz and 320 at 16000 Hz.
  const int frame = rate / 50;
  auto speech = test::SpeechLike(rate, rate * 2);
  AmrEncoderIf* e = nullptr;
  AmrDecoderIf* d = nullptr;
  ASSERT_EQ(c.wideband ? CreateAmrWbEncoder(c.packing, c.mode, false, &e)
                       : CreateAmrEncoder(c.packing, c.mode, false, &e), 0);
  ASSERT_EQ(c.wideband ? CreateAmrWbDecoder(c.packing, &d) : CreateAmrDecoder(c.packing, &d), 0);
  // The factories hand over raw pointers, and from here on the test owns both objects. The same
  // pair serves all frames, since the codecs carry state from one frame to the next.
  std::unique_ptr<AmrEncoderIf> enc(e);
  std::unique_ptr<AmrDecoderIf> dec(d);
  std::vector<int16_t> out;
  for (size_t f = 0; f + static_cast<size_t>(frame) <= speech.size(); f += static_cast<size_t>(frame)) {
    uint8_t payload[256];
    const int n = enc->Encode(&speech[f], frame, payload, sizeof(payload));
    ASSERT_GT(n, 1);
    int cmr = -1;
    std::vector<int16_t> pcm(static_cast<size_t>(frame));
    ASSERT_EQ(dec->Decode(payload, n, pcm.data(), frame, &cmr), frame);
    // 15 is the CMR value for "no mode requested".
    EXPECT_EQ(cmr, 15);
    out.insert(out.end(), pcm.begin(), pcm.end());
  }
  // The codecs are lossy and delay the signal, so the output is judged by its best correlation
  // with the input, not sample by sample. Lower modes get a lower limit.
  EXPECT_GT(test::BestCorrelation(speech, out, 120, nullptr, static_cast<size_t>(rate / 10)), c.min_correlation);
  // Concealment without a payload still produces whole frames.
  std::vector<int16_t> pcm(static_cast<size_t>(frame * 2));
  // The stated room is seven samples more than two frames and is rounded down to whole frames: at
  // 8000 Hz 327 gives 320. Null is accepted for the CMR pointer here.
  EXPECT_EQ(dec->Decode(nullptr, 0, pcm.data(), frame * 2 + 7, nullptr), frame * 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, AmrRoundTrip,
                         ::testing::Values(RoundTrip{false, 0, 7, 0.8}, RoundTrip{false, 1, 7, 0.8},
                                           RoundTrip{false, 0, 2, 0.6}, RoundTrip{true, 0, 2, 0.7},
                                           RoundTrip{true, 1, 8, 0.8}));

TEST(AmrAdapter, DtxSilenceSendsNothing) {
  AmrEncoderIf* e = nullptr;
  ASSERT_EQ(CreateAmrEncoder(0, 7, true, &e), 0);
  std::unique_ptr<AmrEncoderIf> enc(e);
  std::vector<int16_t> silence(160, 0);
  uint8_t payload[64];
  int sent = 0, empty = 0, sid = 0;
  for (int i = 0; i < 50; ++i) {
    // A result of 0 means that nothing is to be sent for this frame. Otherwise FT spans two bytes,
    // after 4 bits of CMR and the F bit: a first byte of 0xF4 has 100 in its low bits, and with a
    // 0 on top of the second byte FT is 8, the comfort-noise frame.
    const int n = enc->Encode(silence.data(), 160, payload, sizeof(payload));
    if (n == 0) ++empty;
    else if ((((payload[0] & 0x07) << 1) | (payload[1] >> 7)) == 8) ++sid;  // FT from the ToC
    else ++sent;
  }
  EXPECT_GT(empty, 10);
  EXPECT_GT(sid, 0);
}

TEST(AmrAdapter, QZeroFrameYieldsNothingForNarrowband) {
  AmrDecoderIf* d = nullptr;
  ASSERT_EQ(CreateAmrDecoder(1, &d), 0);
  std::unique_ptr<AmrDecoderIf> dec(d);
  std::vector<uint8_t> payload(2 + 31, 0);
  payload[0] = 0xF0;
  // The same entry with Q set would be 0x3C. The frame is complete in length, so the result is 0
  // samples and not an error code.
  payload[1] = 0x38;  // F0 FT7 Q0
  int16_t pcm[320];
  EXPECT_EQ(dec->Decode(payload.data(), static_cast<int>(payload.size()), pcm, 320, nullptr), 0);
}

}  // namespace
}  // namespace qtx
