// WAV reader over every fmt size and the extensible form, hostile headers, and the writer's
// header and size bookkeeping.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "engine/audio/wav_file.h"

using namespace audio_test;
using qtx::WavFile;

namespace {

class Bytes {
 public:
  Bytes& Tag(const char* t) {
    b_.insert(b_.end(), t, t + 4);
    return *this;
  }
  Bytes& U16(uint16_t v) {
    b_.push_back(static_cast<uint8_t>(v));
    b_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Bytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& Raw(size_t n, uint8_t v = 0) {
    b_.insert(b_.end(), n, v);
    return *this;
  }
  const std::vector<uint8_t>& Get() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// fmt body of `size` bytes (14, 16, 18, 20, 40) for PCM16 at 8000 Hz with `channels`.
Bytes Fmt(uint32_t size, uint16_t channels = 1, uint32_t rate = 8000, uint16_t align = 0, uint16_t ext = 0xFFFF) {
  Bytes b;
  const uint16_t blockAlign = align != 0 ? align : static_cast<uint16_t>(2 * channels);
  b.Tag("fmt ").U32(size).U16(size == 40 ? 0xFFFE : 1).U16(channels).U32(rate).U32(rate * blockAlign).U16(blockAlign);
  if (size >= 16) b.U16(16);
  if (size >= 18) b.U16(ext != 0xFFFF ? ext : static_cast<uint16_t>(size - 18));
  if (size == 20) b.Raw(2);
  if (size == 40) b.U16(16).U32(4).Raw(16, 0x11);
  return b;
}

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& body) {
  const std::string path = ::testing::TempDir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!body.empty()) std::fwrite(body.data(), 1, body.size(), f);
  std::fclose(f);
  return path;
}

std::vector<uint8_t> Wave(const std::vector<std::vector<uint8_t>>& subchunks) {
  std::vector<uint8_t> inner;
  for (auto& s : subchunks) inner.insert(inner.end(), s.begin(), s.end());
  Bytes riff;
  riff.Tag("RIFF").U32(static_cast<uint32_t>(4 + inner.size())).Tag("WAVE");
  std::vector<uint8_t> out = riff.Get();
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

std::vector<uint8_t> Data(uint32_t declared, size_t actual) {
  Bytes b;
  b.Tag("data").U32(declared).Raw(actual, 0x22);
  return b.Get();
}

}  // namespace

TEST(WavFile, ReadsEveryFmtSize) {
  struct Case {
    uint32_t size;
    uint16_t channels;
    uint16_t wantBits;
  } cases[] = {{14, 1, 16}, {16, 1, 16}, {18, 2, 16}, {20, 1, 16}, {40, 6, 16}};
  for (const auto& c : cases) {
    const auto path = WriteFile("fmt.wav", Wave({Fmt(c.size, c.channels).Get(), Data(8, 8)}));
    WavFile w(path, "rb");
    ASSERT_TRUE(w.LoadHeaders()) << "fmt size " << c.size;
    EXPECT_EQ(w.GetFormat().channels, c.channels);
    EXPECT_EQ(w.GetFormat().bitsPerSample, c.wantBits);
    EXPECT_EQ(w.DataHeader().size, 8u);
    if (c.size == 40) {
      EXPECT_EQ(w.GetFormat().channelMask, 4u);
      EXPECT_EQ(w.GetFormat().subFormat[0], 0x11);
    }
    ASSERT_TRUE(w.SeekToData());
    uint8_t buf[8];
    EXPECT_EQ(w.Read(buf, 8), 8u);
    EXPECT_EQ(buf[7], 0x22);
  }
}

TEST(WavFile, SkipsChunksWithPadBytes) {
  LogCapture log;
  Bytes odd;
  odd.Tag("junk").U32(3).Raw(4);  // 3 bytes and a pad byte
  const auto path = WriteFile("pad.wav", Wave({Fmt(16).Get(), odd.Get(), Data(4, 4)}));
  WavFile w(path, "rb");
  EXPECT_TRUE(w.LoadHeaders());
  EXPECT_TRUE(log.Contains("Ignoring subchunk junk"));
}

TEST(WavFile, RefusesHostileHeaders) {
  Bytes list;
  list.Tag("LIST").U32(4).Raw(4);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* line;
  } cases[] = {
      {"fmt not first", Wave({list.Get(), Fmt(16).Get(), Data(4, 4)}), "Unexpected subchunk, expected 'fmt ', got 'LIST'"},
      {"zero channels", Wave({Fmt(16, 0, 8000, 2).Get(), Data(4, 4)}), "zero channels"},
      {"zero rate", Wave({Fmt(16, 1, 0).Get(), Data(4, 4)}), "zero sample rate"},
      {"bad block alignment", Wave({Fmt(16, 2, 8000, 3).Get(), Data(4, 4)}), "Invalid block alignment"},
      {"data past the end", Wave({Fmt(16).Get(), Data(0x7FFFFFF0, 4)}), "runs past the end of the file"},
      {"fmt too small", Wave({Bytes().Tag("fmt ").U32(10).Raw(10).Get(), Data(4, 4)}), "Invalid size of fmt chunk: 10"},
      {"bad extension size", Wave({Fmt(18, 1, 8000, 0, 4).Get(), Data(4, 4)}),
       "Invalid extra header size: expected 0, got 4"},
      {"no data", Wave({Fmt(16).Get()}), "Failed to load chunk header"},
      {"not WAVE", Bytes().Tag("RIFF").U32(4).Tag("AVI ").Get(), "Unsupported RIFF chunk type"},
      {"empty", {}, "No more chunks"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    const auto path = WriteFile("bad.wav", c.file);
    WavFile w(path, "rb");
    EXPECT_FALSE(w.LoadHeaders()) << c.name;
    EXPECT_FALSE(w.IsValid()) << c.name;
    EXPECT_TRUE(log.Contains(c.line)) << c.name;
  }
}

TEST(WavFile, ShortExtensionIsAcceptedWithAWarning) {
  LogCapture log;
  const auto path = WriteFile("ext.wav", Wave({Fmt(20).Get(), Data(2, 2)}));
  WavFile w(path, "rb");
  EXPECT_TRUE(w.LoadHeaders());
  EXPECT_TRUE(log.Contains("Can't recognize extensible header with size 2"));
}

TEST(WavFile, IdTextAndInitPcm) {
  EXPECT_EQ(WavFile::IdText(WavFile::Id("RIFF")), "RIFF");
  EXPECT_EQ(WavFile::IdText(0x01020304), "0x01020304");
  WavFile::Format f;
  ASSERT_TRUE(f.InitPCM(8000, 1, 16));
  EXPECT_EQ(f.chunkSize, 16u);
  EXPECT_EQ(f.blockAlign, 2);
  EXPECT_EQ(f.byteRate, 16000u);
  ASSERT_TRUE(f.InitPCM(48000, 6, 24));
  EXPECT_EQ(f.chunkSize, 40u);
  EXPECT_EQ(f.blockAlign, 18);
  EXPECT_EQ(f.byteRate, 864000u);
  EXPECT_FALSE(f.InitPCM(8000, 1, 12));
  EXPECT_FALSE(f.loaded);
}

TEST(WavFile, WriterPatchesSizes) {
  const std::string path = ::testing::TempDir() + "out.wav";
  auto readU32 = [&](long at) {
    FILE* fp = std::fopen(path.c_str(), "rb");
    std::fseek(fp, at, SEEK_SET);
    uint8_t b[4] = {};
    std::fread(b, 1, 4, fp);
    std::fclose(fp);
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
  };
  {
    WavFile w(path, "wb+");
    WavFile::Format bad;
    ASSERT_TRUE(w.GetFormat().InitPCM(8000, 1, 16));
    ASSERT_TRUE(w.SaveHeaders());
    EXPECT_EQ(w.DataPosition(), 44);
    std::vector<uint8_t> samples(320, 1);
    EXPECT_EQ(w.WriteData(samples.data(), samples.size(), false), 320u);
    std::fflush(nullptr);
    EXPECT_EQ(readU32(4), 36u);
    EXPECT_EQ(readU32(40), 0u);
  }
  EXPECT_EQ(readU32(4), 356u);
  EXPECT_EQ(readU32(40), 320u);
  WavFile back(path, "rb");
  ASSERT_TRUE(back.LoadHeaders());
  EXPECT_EQ(back.DataHeader().size, 320u);
  {
    WavFile w(path, "wb");
    WavFile::Format& f = w.GetFormat();
    f.InitPCM(8000, 1, 12);
    LogCapture log;
    EXPECT_FALSE(w.SaveHeaders());
    EXPECT_TRUE(log.Contains("Invalid structure"));
  }
}
