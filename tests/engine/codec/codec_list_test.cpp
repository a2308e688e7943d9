// Codec lists: insertion order, telephone events, payload types, copies; offer/answer tables.
#include "engine/codec/codec_list.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/codec/codec_manager.h"
#include "engine/codec/fmtp_profiles.h"

namespace qtx {
namespace {

AutoPtr<CodecList> NewList() { return AutoPtr<CodecList>(new CodecList()); }

std::vector<std::pair<int, int>> Entries(const CodecList& l) {  // (codec id, payload type)
  std::vector<std::pair<int, int>> v;
  for (const auto& p : l.Profiles()) v.push_back({p->CodecId(), p->PayloadType()});
  return v;
}

AutoPtr<CodecProfile> ByName(const char* name, int rate, const char* fmtp) {
  CodecProfile* p = nullptr;
  CodecManager::GetInstance().CreateProfileByName(name, rate, fmtp, &p);
  AutoPtr<CodecProfile> a(p);
  if (p) p->Release();
  return a;
}

TEST(CodecList, InsertionTable) {
  using E = std::vector<std::pair<int, int>>;
  struct Case {
    const char* name;
    std::vector<int> codecs;
    E expected;
  };
  const Case cases[] = {
      {"PCMU PCMA G729", {0, 6, 16}, E{{0, 0}, {33, 101}, {6, 8}, {16, 18}}},
      {"G722 brings the 8 kHz event", {7}, E{{7, 9}, {33, 101}}},
      {"PCMU then Opus", {0, 37}, E{{0, 0}, {37, 106}, {33, 101}, {43, 98}}},
      {"two Opus merge", {35, 37}, E{{37, 106}, {43, 98}}},
      {"telephone-event alone", {33}, E{}},
      {"AMR-WB then G722", {39, 7}, E{{39, 108}, {7, 9}, {41, 100}, {33, 101}}},
      {"events stay before later codecs of a covered rate", {0, 6, 37, 16}, E{{0, 0}, {6, 8}, {37, 106}, {33, 101}, {43, 98}, {16, 18}}},
      {"H.264 variants", {44, 32}, E{{44, 119}, {32, 118}}},
      {"unregistered id", {2}, E{}},
  };
  for (const auto& c : cases) {
    auto l = NewList();
    for (int id : c.codecs) l->AddCodec(id, false);
    EXPECT_EQ(Entries(*l), c.expected) << c.name;
  }
}

TEST(CodecList, FrontInsertionAbsorbsTheClashAndKeepsTheEventPayloadType) {
  auto l = NewList();
  l->AddCodec(0, false);
  ASSERT_EQ(l->ChangePayloadType(101, 120), 0);  // the 8 kHz event as negotiated
  // A second 8 kHz profile added in front on PCMU's payload type takes its place.
  CodecProfile* p = nullptr;
  ASSERT_EQ(CodecManager::GetInstance().CreateDefaultProfile(6, &p), 0);
  p->SetPayloadType(0);
  EXPECT_EQ(l->AddProfile(p, true), 0);
  p->Release();
  using E = std::vector<std::pair<int, int>>;
  EXPECT_EQ(Entries(*l), (E{{6, 0}, {33, 120}}));
  EXPECT_EQ(l->TelephoneEvents().size(), 1u);
}

TEST(CodecList, MergedOpusTakesLargerRatesAndBitrates) {
  auto l = NewList();
  l->AddCodec(35, false);
  l->AddCodec(37, false);
  const auto& opus = l->Profiles()[0];
  EXPECT_EQ(opus->AudioRate(), 48000);
  EXPECT_EQ(opus->Bitrate(), 40000);
  EXPECT_EQ(opus->BitrateMax(), 48000);
  EXPECT_EQ(opus->LongName(), "Opus/48000");
}

TEST(CodecList, FreePayloadTypes) {
  auto l = NewList();
  EXPECT_EQ(l->FreePayloadTypes().size(), 30u);
  l->AddCodec(40, false);  // H.264 on 127, outside the pool
  l->AddCodec(37, false);  // 106 leaves the pool, and the 48 kHz event 98
  EXPECT_EQ(l->FreePayloadTypes().size(), 28u);
  l->RemoveCodec(40);
  EXPECT_EQ(l->FreePayloadTypes().back(), 127);
  EXPECT_EQ(l->AddCodec(2, false), -2);
}

TEST(CodecList, ChangePayloadTypeMovesTheHolderFirst) {
  auto l = NewList();
  l->AddCodec(0, false);
  l->AddCodec(38, false);  // AMR on 107
  ASSERT_EQ(l->ChangePayloadType(107, 96), 0);
  ASSERT_EQ(l->ChangePayloadType(101, 96), 0);
  // AMR held 96 and moves to the first free payload type; the event takes 96.
  auto e = Entries(*l);
  EXPECT_EQ(e[0], std::make_pair(0, 0));
  EXPECT_EQ(e[1], std::make_pair(33, 96));
  EXPECT_EQ(e[2].first, 38);
  EXPECT_NE(e[2].second, 96);  // never two entries on one payload type
  EXPECT_EQ(l->ChangePayloadType(0, 0), 0);
  EXPECT_EQ(Entries(*l)[0], std::make_pair(0, 0));
  EXPECT_EQ(l->ChangePayloadType(0, 128), -1);
  EXPECT_EQ(l->ChangePayloadType(0, -1), -1);
}

TEST(CodecList, CopiesCloneProfiles) {
  auto l = NewList();
  l->AddCodec(0, false);
  l->AddCodec(37, false);
  ClonableObject* c = nullptr;
  ASSERT_EQ(l->Clone(&c), 0);
  void* p = nullptr;
  ASSERT_EQ(c->QueryInterface(kIidCodecList, &p), 0);
  AutoPtr<CodecList> copy(static_cast<CodecList*>(p));
  c->Release();
  copy->Release();
  EXPECT_EQ(Entries(*copy), Entries(*l));
  EXPECT_NE(copy->Profiles()[0].get(), l->Profiles()[0].get());
  copy->Profiles()[0]->SetPayloadType(5);
  EXPECT_EQ(l->Profiles()[0]->PayloadType(), 0);
  // Renumbering the copy's events leaves the source's events alone.
  copy->AddCodec(39, false);  // a new clock rate puts every event of the copy at its end again
  ASSERT_EQ(copy->ChangePayloadType(101, 102), 0);
  AutoPtr<CodecProfile> source_event(l->FindTelephoneEvent(8000));
  source_event->Release();
  EXPECT_EQ(source_event->PayloadType(), 101);
  for (const auto& t : copy->TelephoneEvents()) {
    EXPECT_NE(t.get(), source_event.get());
  }
  std::ostringstream os;
  os << *l;
  EXPECT_EQ(os.str(), "[CodecList: G.711 mu-law, Opus/48000, Tel-event, Tel-event]");
  std::ostringstream empty;
  empty << *NewList();
  EXPECT_EQ(empty.str(), "[CodecList: ]");
}

TEST(CodecList, QueriesAndParameters) {
  auto l = NewList();
  l->AddCodec(7, false);
  l->AddCodec(39, false);
  EXPECT_EQ(l->GetMaxAudioRate(), 16000);
  EXPECT_TRUE(l->HasAudio());
  EXPECT_FALSE(l->HasVideo());
  AutoPtr<CodecProfile> event(l->FindTelephoneEvent(16000));
  event->Release();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->CodecId(), 41);
  EXPECT_EQ(l->FindTelephoneEvent(32000), nullptr);
  auto video = NewList();
  video->AddCodec(44, false);
  EXPECT_EQ(video->GetMaxAudioRate(), 8000);
  EXPECT_TRUE(video->HasVideo());
  EXPECT_EQ(l->SetCodecParameters(39, 1000, false, false), -2);
  EXPECT_EQ(l->SetCodecParameters(39, 23850, true, true), -2);  // DTX fine, VBR not capable
  for (const auto& p : l->Profiles()) {
    if (p->CodecId() == 39) {
      EXPECT_TRUE(p->DtxOn());  // values before the refusal stay set
    }
  }
  EXPECT_EQ(l->SetCodecParameters(0, 1, true, true), 0);  // not in the list
}

TEST(CodecList, FromIax2Mask) {
  AutoPtr<CodecList> l(new CodecList(0x4 | 0x8 | 0x2000 | 0x400000000ULL));
  using E = std::vector<std::pair<int, int>>;
  EXPECT_EQ(Entries(*l), (E{{0, 0}, {6, 8}, {37, 106}, {33, 101}, {43, 98}}));
}

// The answer side as the SIP layer builds it: for each offered format, find a local profile
// with the same name and clock rate that is compatible, narrow a copy of it to the offer and
// carry it with the offer's payload type.
struct Offered {
  const char* name;
  int rate;
  int pt;
  const char* fmtp;
};

AutoPtr<CodecList> Answer(const std::vector<Offered>& offer, const std::vector<int>& local_codecs) {
  auto local = NewList();
  for (int id : local_codecs) local->AddCodec(id, false);
  auto answer = NewList();
  std::vector<AutoPtr<CodecProfile>> chosen;
  for (const auto& o : offer) {
    auto remote = ByName(o.name, o.rate, o.fmtp);
    if (!remote) continue;
    remote->SetPayloadType(o.pt);
    const bool event = remote->CodecId() >= 33 && !remote->IsAudio() && !remote->IsVideo();
    for (const auto& l : event ? local->TelephoneEvents() : local->Profiles()) {
      if (!l->GetEncodingName().isEqualNoCase(remote->GetEncodingName()) || l->ClockRate() != remote->ClockRate()) continue;
      if (!l->IsCompatible(remote.get())) continue;
      CodecProfile* c = nullptr;
      CloneAs(l.get(), kIidCodecProfile, &c);
      AutoPtr<CodecProfile> mine(c);
      c->Release();
      mine->Negotiate(remote.get());
      if (!event) {
        answer->AddProfile(mine.get(), false);
        answer->ChangePayloadType(mine->PayloadType(), o.pt);
      } else {
        chosen.push_back(mine);
        answer->ChangePayloadType(mine->PayloadType(), o.pt);
        if (auto* ev = answer->FindTelephoneEvent(o.rate)) {
          ev->ParseFmtp(o.fmtp);
          ev->Release();
        }
      }
      break;
    }
  }
  return answer;
}

TEST(Negotiation, OfferAnswerTable) {
  struct Case {
    const char* name;
    std::vector<Offered> offer;
    std::vector<int> local;
    std::vector<std::string> expected;  // "longname/pt/fmtp" in answer order
  };
  const Case cases[] = {
      {"G.711 with events renumbered",
       {{"PCMA", 8000, 8, ""}, {"telephone-event", 8000, 96, "0-15"}},
       {0, 6},
       {"G.711 a-law/8/", "Tel-event/96/0-15"}},
      {"Opus narrowed to the peer's playback rate",
       {{"opus", 48000, 111, "maxplaybackrate=16000; useinbandfec=1"}, {"telephone-event", 48000, 110, "0-16"}},
       {37, 0},
       {"Opus/16000/111/maxplaybackrate=16000; minptime=20; useinbandfec=1",
        "Tel-event/110/0-16"}},
      {"AMR octet-aligned",
       {{"AMR", 8000, 97, "octet-align=1"}},
       {38},
       {"AMR/97/", "Tel-event/101/0-16"}},
      {"unknown and unsupported formats skipped",
       {{"X-foo", 8000, 100, ""}, {"G729", 8000, 18, "annexb=no"}, {"PCMU", 8000, 0, ""}},
       {0},
       {"G.711 mu-law/0/", "Tel-event/101/0-16"}},
      {"G.729 annexb from the offer",
       {{"G729", 8000, 18, "annexb=no"}},
       {16},
       {"G.729/18/annexb=no", "Tel-event/101/0-16"}},
      {"event ranges 0-15,66",
       {{"PCMU", 8000, 0, ""}, {"telephone-event", 8000, 101, "0-15,66"}},
       {0},
       {"G.711 mu-law/0/", "Tel-event/101/0-15,66"}},
  };
  for (const auto& c : cases) {
    auto answer = Answer(c.offer, c.local);
    std::vector<std::string> got;
    for (const auto& p : answer->Profiles()) {
      sip::Data fmtp;
      p->GetFmtp(fmtp);
      got.push_back(p->LongName().str() + "/" + std::to_string(p->PayloadType()) + "/" + fmtp.str());
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Negotiation, H264ProfilesMustBeCompatible) {
  auto local = ByName("H264", 90000, "profile-level-id=42e01f; packetization-mode=1");
  ASSERT_TRUE(local);
  struct Case {
    const char* fmtp;
    bool compatible;
  };
  const Case cases[] = {
      {"profile-level-id=42e01f; packetization-mode=1", true},
      {"profile-level-id=42e01f; packetization-mode=0", false},
      {"profile-level-id=4d001f; packetization-mode=1", false},
      {"profile-level-id=4d401f; packetization-mode=1", true},
      {"packetization-mode=1", true},
  };
  for (const auto& c : cases) {
    auto remote = ByName("H264", 90000, c.fmtp);
    EXPECT_EQ(local->IsCompatible(remote.get()), c.compatible) << c.fmtp;
  }
  local->SetVideoFmtpEnabled(false);
  EXPECT_TRUE(local->IsCompatible(ByName("H264", 90000, "profile-level-id=4d001f; packetization-mode=0").get()));
}

}  // namespace
}  // namespace qtx
