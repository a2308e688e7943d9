// AMR-WB serial word frames (packing 2): bit-order tables, conversion into storage layout and
// decoding, checked against the storage frames that vo-amrwbenc writes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/amr_adapter.h"
#include "engine/codec/amr_payload.h"
#include "engine/codec/amrwb_bit_order.h"
#include "engine/codec/speech_signal.h"

namespace qtx {
namespace {

constexpr uint16_t kOne = 0x007F;
constexpr uint16_t kZero = 0xFF81;

class Collect : public AmrUnpacker::Handler {
 public:
  void OnFrame(const uint8_t* frame, int, int ft, int q, int length) override {
    frames.emplace_back(frame, frame + length);
    types.push_back(ft);
    qualities.push_back(q);
  }
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int> types;
  std::vector<int> qualities;
};

void PutWord(std::vector<uint8_t>& out, uint16_t w, bool big_endian) {
  const auto hi = static_cast<uint8_t>(w >> 8);
  const auto lo = static_cast<uint8_t>(w & 0xFF);
  out.push_back(big_endian ? hi : lo);
  out.push_back(big_endian ? lo : hi);
}

std::vector<uint8_t> SerialWords(uint16_t type, uint16_t mode, const std::vector<uint16_t>& bits,
                                 bool big_endian) {
  std::vector<uint8_t> out;
  PutWord(out, 0x6B21, big_endian);
  PutWord(out, type, big_endian);
  PutWord(out, mode, big_endian);
  for (uint16_t b : bits) PutWord(out, b, big_endian);
  return out;
}

// The reference coder's view of one storage frame (header byte, then speech bits): the storage
// bits moved back to serial positions through the inverse of the mode's order.
std::vector<uint8_t> StorageToSerial(const std::vector<uint8_t>& storage, int current_mode,
                                     bool big_endian) {
  const int ft = (storage[0] >> 3) & 0x0F;
  auto storage_bit = [&](int j) { return (storage[1 + (j >> 3)] >> (7 - (j & 7))) & 1; };
  if (ft == kAmrNoData) return SerialWords(3, static_cast<uint16_t>(current_mode), {}, big_endian);
  const bool sid = ft == kAmrWbSidMode;
  const int bits = AmrWbSerialBits(ft);
  const uint16_t* order = AmrWbBitOrder(ft);
  std::vector<uint16_t> serial(static_cast<size_t>(bits));
  for (int j = 0; j < bits; ++j) serial[order[j]] = storage_bit(j) ? kOne : kZero;
  if (!sid) return SerialWords(0, static_cast<uint16_t>(ft), serial, big_endian);
  // Storage SID: 35 bits, the SID-type bit (1 for an update), then the speech mode.
  int mode = 0;
  for (int j = 36; j < 40; ++j) mode = mode << 1 | storage_bit(j);
  return SerialWords(storage_bit(35) ? 2 : 1, static_cast<uint16_t>(mode), serial, big_endian);
}

TEST(AmrWbBitOrder, EveryModeIsAPermutationOfItsBits) {
  const int expected[] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 35};
  for (int mode = 0; mode <= kAmrWbSidMode; ++mode) {
    const int bits = AmrWbSerialBits(mode);
    ASSERT_EQ(bits, expected[mode]) << "mode " << mode;
    if (mode < kAmrWbSidMode) {
      EXPECT_EQ(bits, AmrFrameBits(true, mode)) << "mode " << mode;
    }
    const uint16_t* order = AmrWbBitOrder(mode);
    ASSERT_NE(order, nullptr) << "mode " << mode;
    std::vector<int> seen(static_cast<size_t>(bits), 0);
    for (int j = 0; j < bits; ++j) {
      ASSERT_LT(order[j], bits) << "mode " << mode << " entry " << j;
      ++seen[order[j]];
    }
    for (int i = 0; i < bits; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], 1) << "mode " << mode << " bit " << i;
  }
  for (int j = 0; j < 35; ++j) EXPECT_EQ(AmrWbBitOrder(kAmrWbSidMode)[j], j);  // the SID keeps its order
  for (int mode : {-1, 10, 15}) {
    EXPECT_EQ(AmrWbBitOrder(mode), nullptr) << mode;
    EXPECT_EQ(AmrWbSerialBits(mode), 0) << mode;
  }
}

TEST(AmrWbBitOrder, EntriesMatchThePublishedTables) {
  struct Entry {
    int mode, index, value;
  };
  const Entry entries[] = {
      {0, 0, 0},     {0, 1, 5},     {0, 4, 61},    {0, 7, 130},   {0, 131, 125},
      {1, 9, 112},   {1, 176, 170}, {2, 3, 93},    {2, 252, 245}, {3, 3, 101},
      {3, 284, 277}, {4, 3, 109},   {4, 316, 309}, {5, 109, 198}, {5, 364, 264},
      {6, 3, 129},   {6, 109, 63},  {6, 396, 236}, {7, 460, 318}, {8, 476, 326},
  };
  for (const auto& e : entries) {
    EXPECT_EQ(AmrWbBitOrder(e.mode)[e.index], e.value) << "mode " << e.mode << " entry " << e.index;
  }
}

struct SerialCase {
  int mode;
  bool big_endian;
};

class AmrWbSerialRoundTrip : public ::testing::TestWithParam<SerialCase> {};

// Speech, then near silence so DTX yields first SIDs, SID updates and no-data frames, then
// speech again: every frame type the serial format carries.
std::vector<int16_t> SpeechWithPause() {
  auto speech = test::SpeechLike(16000, 16000);
  std::vector<int16_t> pcm(speech.begin(), speech.begin() + 8000);
  uint32_t r = 1;
  for (int i = 0; i < 16000; ++i) {
    r = r * 1103515245u + 12345u;
    pcm.push_back(static_cast<int16_t>(static_cast<int>((r >> 16) % 3) - 1));
  }
  pcm.insert(pcm.end(), speech.begin() + 8000, speech.end());
  return pcm;
}

TEST_P(AmrWbSerialRoundTrip, DecodesLikeTheStorageFrame) {
  const SerialCase c = GetParam();
  AmrWbEncoderIf* e = nullptr;
  AmrWbDecoderIf* d1 = nullptr;
  AmrWbDecoderIf* d2 = nullptr;
  ASSERT_EQ(CreateAmrWbEncoder(kAmrOctetAligned, c.mode, true, &e), 0);
  ASSERT_EQ(CreateAmrWbDecoder(kAmrOctetAligned, &d1), 0);
  ASSERT_EQ(CreateAmrWbDecoder(kAmrSerial, &d2), 0);
  std::unique_ptr<AmrWbEncoderIf> enc(e);
  std::unique_ptr<AmrWbDecoderIf> storage_dec(d1);
  std::unique_ptr<AmrWbDecoderIf> serial_dec(d2);
  AmrUnpacker unpacker(true);
  const auto pcm = SpeechWithPause();
  int seen[16] = {};
  for (size_t at = 0; at + 320 <= pcm.size(); at += 320) {
    uint8_t payload[128];
    int n = enc->Encode(&pcm[at], 320, payload, sizeof(payload));
    if (n == 0) {  // DTX sends nothing for a no-data frame; the serial stream still has one
      payload[0] = 0xF0;
      payload[1] = (kAmrNoData << 3) | 0x04;
      n = 2;
    }
    ASSERT_GE(n, 2);
    // Octet-aligned with one frame: CMR byte, ToC byte, then the storage speech bytes.
    std::vector<uint8_t> storage(payload + 1, payload + n);
    const int ft = (storage[0] >> 3) & 0x0F;
    ++seen[ft];
    const auto serial = StorageToSerial(storage, c.mode, c.big_endian);

    Collect got;
    ASSERT_EQ(unpacker.UnpackSerial(serial.data(), static_cast<int>(serial.size()), got), 0);
    ASSERT_EQ(got.frames.size(), 1u);
    EXPECT_EQ(got.types[0], ft);
    EXPECT_EQ(got.qualities[0], 1);
    EXPECT_EQ(got.frames[0], storage) << "frame type " << ft << " at sample " << at;

    int16_t want[320];
    int16_t have[320];
    ASSERT_EQ(storage_dec->Decode(payload, n, want, 320, nullptr), 320);
    ASSERT_EQ(serial_dec->Decode(serial.data(), static_cast<int>(serial.size()), have, 320, nullptr), 320);
    ASSERT_EQ(std::memcmp(want, have, sizeof(want)), 0) << "frame type " << ft << " at sample " << at;
  }
  EXPECT_GT(seen[c.mode], 20);
  EXPECT_GT(seen[kAmrWbSidMode], 1);
  EXPECT_GT(seen[kAmrNoData], 10);
}

INSTANTIATE_TEST_SUITE_P(Modes, AmrWbSerialRoundTrip,
                         ::testing::Values(SerialCase{0, true}, SerialCase{1, false}, SerialCase{2, true},
                                           SerialCase{3, false}, SerialCase{4, true}, SerialCase{5, false},
                                           SerialCase{6, true}, SerialCase{7, false}, SerialCase{8, true},
                                           SerialCase{8, false}, SerialCase{0, false}));

std::vector<uint8_t> WithWord(std::vector<uint8_t> v, size_t word, uint16_t value, bool big_endian) {
  v[2 * word] = static_cast<uint8_t>(big_endian ? value >> 8 : value & 0xFF);
  v[2 * word + 1] = static_cast<uint8_t>(big_endian ? value & 0xFF : value >> 8);
  return v;
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> v, size_t size) {
  v.resize(size);
  return v;
}

TEST(AmrWbSerial, HostileFramesAnswerTheirCodes) {
  const std::vector<uint16_t> zeros132(132, kZero);
  const std::vector<uint16_t> zeros35(35, kZero);
  const auto speech = SerialWords(0, 0, zeros132, true);
  const auto speech_le = SerialWords(0, 0, zeros132, false);
  const auto sid = SerialWords(2, 4, zeros35, true);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    int result;
    int frame_type;  // of the one frame delivered, -1 for none
  };
  const Case cases[] = {
      {"empty", {}, -4, -1},
      {"five bytes", {0x6B, 0x21, 0x00, 0x00, 0x00}, -4, -1},
      {"mode 9", WithWord(speech, 2, 9, true), -8, -1},
      {"mode checked before sync", WithWord(WithWord(speech, 2, 12, true), 0, 0x6B22, true), -8, -1},
      {"bad sync", WithWord(speech, 0, 0x6B22, true), -6, -1},
      {"sync checked before type", WithWord(WithWord(speech, 0, 0x1234, true), 1, 7, true), -6, -1},
      {"no data, header only", {0x6B, 0x21, 0x00, 0x03, 0x00, 0x08}, 0, kAmrNoData},
      {"no data, little-endian", {0x21, 0x6B, 0x03, 0x00, 0x02, 0x00}, 0, kAmrNoData},
      {"frame type 4", WithWord(speech, 1, 4, true), -7, -1},
      {"frame type 0xFFFF", WithWord(speech_le, 1, 0xFFFF, false), -7, -1},
      {"speech one word short", Truncated(speech, speech.size() - 2), -4, -1},
      {"speech header only", Truncated(speech, 6), -4, -1},
      {"SID one word short", Truncated(sid, sid.size() - 1), -4, -1},
      {"speech", speech, 0, 0},
      {"speech, little-endian", speech_le, 0, 0},
      {"speech with trailing bytes", SerialWords(0, 0, std::vector<uint16_t>(140, kOne), true), 0, 0},
      {"SID", sid, 0, kAmrWbSidMode},
      {"bit word 0", WithWord(speech, 3 + 131, 0x0000, true), -9, -1},
      {"bit word byte-swapped", WithWord(speech, 3 + 40, 0x7F00, true), -9, -1},
      {"SID bit word", WithWord(sid, 3 + 34, 0x0080, true), -9, -1},
  };
  for (const auto& c : cases) {
    AmrUnpacker unpacker(true);
    Collect got;
    const uint8_t* p = c.bytes.empty() ? nullptr : c.bytes.data();
    EXPECT_EQ(unpacker.UnpackSerial(p, static_cast<int>(c.bytes.size()), got), c.result) << c.name;
    ASSERT_EQ(got.frames.size(), c.frame_type < 0 ? 0u : 1u) << c.name;
    if (c.frame_type >= 0) {
      EXPECT_EQ(got.types[0], c.frame_type) << c.name;
      EXPECT_EQ(got.frames[0][0], c.frame_type * 8 + 4) << c.name;
      const int bits = AmrFrameBits(true, c.frame_type);
      EXPECT_EQ(got.frames[0].size(), static_cast<size_t>(1 + (bits + 7) / 8)) << c.name;
    }
  }
  // Narrowband has no serial bit order.
  AmrUnpacker narrow(false);
  Collect none;
  EXPECT_EQ(narrow.UnpackSerial(speech.data(), static_cast<int>(speech.size()), none), -8);
  EXPECT_TRUE(none.frames.empty());
}

TEST(AmrWbSerial, SidCarriesItsTypeAndSpeechMode) {
  std::vector<uint16_t> bits(35, kZero);
  bits[0] = kOne;
  bits[34] = kOne;
  const struct {
    uint16_t type, mode;
    uint8_t last;  // storage byte 5: bits 32-34, the SID-type bit, the mode
  } cases[] = {{1, 2, 0x22}, {2, 2, 0x32}, {2, 8, 0x38}, {1, 0, 0x20}};
  for (const auto& c : cases) {
    AmrUnpacker unpacker(true);
    Collect got;
    const auto serial = SerialWords(c.type, c.mode, bits, c.mode % 2 == 0);
    ASSERT_EQ(unpacker.UnpackSerial(serial.data(), static_cast<int>(serial.size()), got), 0);
    ASSERT_EQ(got.frames.size(), 1u);
    const std::vector<uint8_t> want = {9 * 8 + 4, 0x80, 0x00, 0x00, 0x00, c.last};
    EXPECT_EQ(got.frames[0], want) << "type " << c.type << " mode " << c.mode;
  }
}

TEST(AmrWbSerial, AdaptersDecodeSerialFramesOnlyForWideband) {
  const auto speech = SerialWords(0, 2, std::vector<uint16_t>(253, kZero), true);
  const std::vector<uint8_t> bad_bit = WithWord(speech, 10, 0x1234, true);
  AmrWbDecoderIf* w = nullptr;
  AmrDecoderIf* n = nullptr;
  ASSERT_EQ(CreateAmrWbDecoder(kAmrSerial, &w), 0);
  ASSERT_EQ(CreateAmrDecoder(kAmrSerial, &n), 0);
  std::unique_ptr<AmrWbDecoderIf> wide(w);
  std::unique_ptr<AmrDecoderIf> narrow(n);
  int16_t pcm[640];
  EXPECT_EQ(wide->Decode(speech.data(), static_cast<int>(speech.size()), pcm, 640, nullptr), 320);
  EXPECT_EQ(wide->Decode(bad_bit.data(), static_cast<int>(bad_bit.size()), pcm, 640, nullptr), 0);
  EXPECT_EQ(wide->Decode(speech.data(), 100, pcm, 640, nullptr), 0);
  EXPECT_EQ(narrow->Decode(speech.data(), static_cast<int>(speech.size()), pcm, 640, nullptr), 0);
}

}  // namespace
}  // namespace qtx
