// Codec table, registry and codec information.
#include "engine/codec/codec_manager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/codec/codec_table.h"
#include "engine/codec/default_profile.h"
#include "engine/codec/fmtp_profiles.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

struct LogCapture {
  LogCapture() {
    utils::logger::SetLogHandler([this](utils::logger::Level level, const char* cat, const char*, int, const char* text) {
      std::lock_guard<std::mutex> g(m);
      lines.push_back({level, std::string(cat) + "|" + text});
    });
  }
  ~LogCapture() { utils::logger::SetLogHandler({}); }
  bool Has(utils::logger::Level level, const std::string& text) {
    std::lock_guard<std::mutex> g(m);
    for (auto& l : lines) if (l.first == level && l.second.find(text) != std::string::npos) return true;
    return false;
  }
  std::mutex m;
  std::vector<std::pair<utils::logger::Level, std::string>> lines;
};

TEST(CodecTable, RowsInUseAndReserved) {
  const int in_use[] = {0, 1, 6, 7, 16, 18, 24, 25, 26, 28, 29, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44};
  int used = 0;
  for (int id = 0; id < kCodecIdCount; ++id) {
    if (!IsReservedCodecId(id)) ++used;
  }
  EXPECT_EQ(used, 25);
  for (int id : in_use) EXPECT_FALSE(IsReservedCodecId(id)) << id;
  EXPECT_STREQ(GetCodecRow(2).long_name, "reserved");
  EXPECT_STREQ(GetCodecRow(99).encoding_name, "reserved");
  const CodecRow& g722 = GetCodecRow(kCodecG722);
  EXPECT_EQ(g722.clock_rate, 8000);
  EXPECT_EQ(g722.encoder_rate, 16000);
  EXPECT_EQ(g722.audio_rate, 16000);
  for (int id = 34; id <= 37; ++id) {
    EXPECT_EQ(GetCodecRow(id).payload_type, 106);
    EXPECT_EQ(GetCodecRow(id).iax2_format, 0x400000000ULL);
    EXPECT_EQ(GetCodecRow(id).decoder_rate, 48000);
  }
}

TEST(CodecManager, DefaultProfilesForEveryUsedId) {
  LogCapture log;
  for (int id = 0; id < kCodecIdCount; ++id) {
    CodecProfile* p = nullptr;
    const int r = CodecManager::GetInstance().CreateDefaultProfile(id, &p);
    if (IsReservedCodecId(id)) {
      EXPECT_EQ(r, -2) << id;
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_EQ(r, 0) << id;
      EXPECT_EQ(p->CodecId(), id);
      EXPECT_EQ(p->RefCount(), 1);
      p->Release();
    }
  }
  EXPECT_TRUE(log.Has(utils::logger::kError, "WRAPPER|CodecManager::CreateDefaultProfile: failed for codecId: 2"));
  EXPECT_EQ(CodecManager::GetInstance().RegisteredDescriptorCount(), 15);
}

TEST(CodecManager, ProfilesByName) {
  struct Case {
    const char* name;
    int rate;
    const char* fmtp;
    int result;
    int codec_id;
  };
  const Case cases[] = {
      {"G729B", 8000, "", 0, 16},         {"g729a", 8000, "annexb=no", 0, 16}, {"OPUS", 48000, "", 0, 37},
      {"opus", 48000, "maxplaybackrate=16000", 0, 35}, {"speex", 44100, "", 0, 26}, {"telephone-event", 16000, "", 0, 41},
      {"telephone-event", 24000, "", 0, 42}, {"telephone-event", 44100, "", 0, 43}, {"AMR", 16000, "", -2, -1},
      {"AMR-WB", 16000, "", 0, 39},       {"G729", 16000, "", -2, -1},         {"unknown", 8000, "", -2, -1},
      {"H264", 90000, "packetization-mode=1", 0, 44}, {"iLBC", 8000, "mode=30", 0, 28}, {"PCMU", 8000, "", 0, 0},
  };
  for (const auto& c : cases) {
    CodecProfile* p = nullptr;
    EXPECT_EQ(CodecManager::GetInstance().CreateProfileByName(c.name, c.rate, c.fmtp, &p), c.result) << c.name;
    if (c.result == 0) {
      ASSERT_NE(p, nullptr) << c.name;
      EXPECT_EQ(p->CodecId(), c.codec_id) << c.name;
      p->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
  CodecProfile* g = nullptr;
  ASSERT_EQ(CodecManager::GetInstance().CreateProfileByName("G729B", 8000, "", &g), 0);
  EXPECT_TRUE(g->DtxOn());  // annexb defaults to yes
  g->Release();
}

TEST(CodecManager, Iax2FormatsAndInfo) {
  auto& m = CodecManager::GetInstance();
  const std::pair<uint64_t, int> formats[] = {{0x4, 0},     {0x2, 1},    {0x8, 6},   {0x1000, 7},
                                              {0x100, 16},  {0x200, 24}, {0x800, 29}, {0x200000000ULL, 25},
                                              {0x400000000ULL, 37}, {0x2000, -1}, {0x6, -1}};
  for (const auto& f : formats) EXPECT_EQ(m.GetCodecIdByIax2Format(f.first), f.second) << f.first;
  int mn = 0, mx = 0, def = 0, flags = 0;
  char name[32];
  ASSERT_EQ(m.GetCodecInfo(37, &mn, &mx, &def, &flags, name, sizeof(name)), 0);
  EXPECT_EQ(mn, 6000);
  EXPECT_EQ(mx, 48000);
  EXPECT_EQ(def, 40000);
  EXPECT_EQ(flags, 13);
  EXPECT_STREQ(name, "Opus/48000");
  ASSERT_EQ(m.GetCodecInfo(37, nullptr, nullptr, nullptr, nullptr, name, 5), 0);
  EXPECT_STREQ(name, "Opus");
  name[0] = 'x';
  ASSERT_EQ(m.GetCodecInfo(0, nullptr, nullptr, nullptr, &flags, name, 1), 0);
  EXPECT_EQ(name[0], '\0');
  EXPECT_EQ(flags & 1, 1);
  ASSERT_EQ(m.GetCodecInfo(32, nullptr, nullptr, nullptr, &flags, nullptr, 0), 0);
  EXPECT_EQ(flags, 6);
  EXPECT_EQ(m.GetCodecInfo(45, &mn, nullptr, nullptr, nullptr, nullptr, 0), -2);
  EXPECT_EQ(m.GetCodecInfo(2, &mn, nullptr, nullptr, nullptr, nullptr, 0), -2);
}

TEST(CodecManager, DefaultProfilesAreIndependentCopies) {
  auto a = DefaultProfile(16);
  auto b = DefaultProfile(16);
  EXPECT_FALSE(a->DtxOn());  // the registered G.729 default offers annexb=no
  sip::Data fmtp;
  a->GetFmtp(fmtp);
  EXPECT_EQ(fmtp, "annexb=no");
  EXPECT_EQ(a->SetDtx(true), 0);
  EXPECT_FALSE(b->DtxOn());
  EXPECT_FALSE(DefaultProfile(16)->DtxOn());
}

TEST(CodecProfile, SettersRespectRangesAndCapabilities) {
  auto ilbc = DefaultProfile(28);
  EXPECT_EQ(ilbc->SetBitrate(5000), -2);
  EXPECT_EQ(ilbc->Bitrate(), 15200);
  auto g729 = DefaultProfile(16);
  EXPECT_EQ(g729->SetVbr(true), -2);
  EXPECT_EQ(g729->SetDtx(true), 0);
  auto pcmu = DefaultProfile(0);
  EXPECT_EQ(pcmu->SetDtx(true), -2);
  EXPECT_EQ(pcmu->SetDtx(false), 0);
  EXPECT_EQ(pcmu->SetBitrate(64000), 0);
}

TEST(CodecProfile, FmtpReaderItems) {
  struct Recorder : CodecProfile {
    Recorder() : CodecProfile(nullptr, 0) {}
    int ProcessParam(const sip::Data& n, const sip::Data& v) override {
      items.push_back(n.str() + "|" + v.str());
      return 0;
    }
    std::vector<std::string> items;
  };
  struct Case {
    const char* text;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"mode=20; annexb=no", {"mode|20", "annexb|no"}},
      {"mode = 20", {"mode|", "|20"}},
      {"a=1 ;b=2", {"a|1", "|", "b|2"}},
      {"flag;x=y", {"flag|", "x|y"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    AutoPtr<Recorder> r(new Recorder());
    r->ParseFmtpParameters(c.text);
    EXPECT_EQ(r->items, c.items) << c.text;
  }
}

}  // namespace
}  // namespace qtx
