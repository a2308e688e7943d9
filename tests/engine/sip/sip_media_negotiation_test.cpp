// The manager's SDP negotiation on its own: which remote m-line and address a call takes,
// which codec and telephone-event payload it chooses, how SDES crypto lines pair up, and the
// peer's codec list for the host. A manager without its thread; nothing is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/codec/codec_list.h"
#include "engine/codec/codec_profile.h"
#include "engine/core/hook_log_capture.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "sip/base/ParseBuffer.h"

namespace qtx {
namespace {

using Medium = sip::SdpContents::Session::Medium;
using hooktest::LogCapture;

sip::SdpContents Parse(const std::string& body) {
  const std::string text = "v=0\r\no=bob 1 1 IN IP4 192.0.2.1\r\ns=-\r\n" + body;
  sip::SdpContents sdp;
  sip::ParseBuffer pb(text.data(), text.size());
  sdp.session().parse(pb);
  return sdp;
}

std::string Text(const SocketAddress& address) {
  return NetworkHelper::AddressToString(address).str() + ":" + std::to_string(NetworkHelper::GetPort(address));
}

constexpr uint32_t kPlain = 1;
constexpr uint32_t kFeedback = 2;

struct AddressRow {
  const char* name;
  std::string body;
  uint32_t mask;
  int result;
  std::string address;  // "0.0.0.0:0" when left untouched
};

class RemoteMediaAddress : public ::testing::TestWithParam<AddressRow> {
 protected:
  SipCallManager manager_{nullptr, nullptr, 0, -1, -1, false};
};

TEST_P(RemoteMediaAddress, Rows) {
  const AddressRow& row = GetParam();
  const sip::SdpContents sdp = Parse(row.body);
  SocketAddress address;
  NetworkHelper::MakeAnyAddress(sip::V4, 0, address);
  EXPECT_EQ(manager_.GetRemoteMediaAddress(sdp, address, "audio", row.mask), row.result);
  EXPECT_EQ(Text(address), row.address);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteMediaAddress,
    ::testing::Values(
        AddressRow{"firstLineAtPortZeroIsSkipped",
                   "c=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\nm=audio 4000 RTP/AVP 0\r\n", kPlain, 0,
                   "192.0.2.1:4000"},
        AddressRow{"feedbackOnlyRefusesAPlainLine", "c=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n",
                   kFeedback, -2, "0.0.0.0:0"},
        AddressRow{"bothKindsTakeSavpf", "c=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 4002 RTP/SAVPF 0\r\n",
                   kPlain | kFeedback, 0, "192.0.2.1:4002"},
        AddressRow{"plainOnlyRefusesSavpf", "c=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 4002 RTP/SAVPF 0\r\n", kPlain,
                   -2, "0.0.0.0:0"},
        AddressRow{"ourPlainLineDisabledTakesOnlyFeedback",
                   "c=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\nm=audio 4002 RTP/AVPF 0\r\n",
                   kPlain | kFeedback | 4, 0, "192.0.2.1:4002"},
        AddressRow{"mediaAddressWins",
                   "c=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP4 192.0.2.7\r\n", kPlain, 0,
                   "192.0.2.7:4000"},
        AddressRow{"ipv6NotAllowedFallsBackToTheSession",
                   "c=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP6 2001:db8::7\r\n", kPlain, 0,
                   "192.0.2.1:4000"},
        AddressRow{"hostNameParsesToNothing", "c=IN IP4 media.example\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n",
                   kPlain, 0, "0.0.0.0:0"},
        AddressRow{"noLineOfTheKind", "c=IN IP4 192.0.2.1\r\nt=0 0\r\nm=video 4000 RTP/AVP 96\r\n", kPlain, -2,
                   "0.0.0.0:0"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- codec choice ----

struct CodecRow {
  const char* name;
  std::vector<int> ours;  // codec ids of the call's list, in order
  std::string local;      // our m-line
  std::string remote;     // their m-line
  std::string chosen;     // encoding name/clock rate, or "" for none
  int payloadType;
  int telEvent;
};

class MediaCodec : public ::testing::TestWithParam<CodecRow> {
 protected:
  SipCallManager manager_{nullptr, nullptr, 0, -1, -1, false};
};

TEST_P(MediaCodec, Rows) {
  const CodecRow& row = GetParam();
  AutoPtr<CodecList> list(new CodecList());
  for (int id : row.ours) list->AddCodec(id, false);
  const sip::SdpContents local = Parse("c=IN IP4 203.0.113.5\r\nt=0 0\r\n" + row.local);
  const sip::SdpContents remote = Parse("c=IN IP4 192.0.2.1\r\nt=0 0\r\n" + row.remote);
  int32_t payloadType = 0;
  int32_t telEvent = 0;
  Medium ours;
  Medium theirs;
  CodecProfile* chosen =
      manager_.MatchMediaCodec(list.get(), &local, remote, payloadType, telEvent, &ours, &theirs, "audio");
  EXPECT_EQ(payloadType, row.payloadType);
  EXPECT_EQ(telEvent, row.telEvent);
  if (row.chosen.empty()) {
    EXPECT_EQ(chosen, nullptr);
    return;
  }
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->GetEncodingName().str() + "/" + std::to_string(chosen->ClockRate()), row.chosen);
  const CodecProfile* head = list->Profiles().front().get();
  EXPECT_EQ(head->GetEncodingName().str() + "/" + std::to_string(head->ClockRate()), row.chosen)
      << "the negotiated codec heads the call's list";
  EXPECT_EQ(theirs.port(), 4000u);
  EXPECT_EQ(ours.port(), 5000u);
  chosen->Release();
}

const char* const kOurG711 = "m=audio 5000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n";
const char* const kOurSpeex = "m=audio 5000 RTP/AVP 111 0\r\na=rtpmap:111 speex/16000\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, MediaCodec,
    ::testing::Values(
        CodecRow{"remoteOrderDecides", {0, 6}, kOurG711, "m=audio 4000 RTP/AVP 8 0\r\n", "PCMA/8000", 8, 255},
        CodecRow{"telephoneEventOfTheChosenRate",
                 {0, 6},
                 kOurG711,
                 "m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n",
                 "PCMU/8000",
                 0,
                 101},
        CodecRow{"noEventOfTheChosenRateTakesTheLowestRate",
                 {25, 0},
                 kOurSpeex,
                 "m=audio 4000 RTP/AVP 96 101\r\na=rtpmap:96 speex/16000\r\na=rtpmap:101 telephone-event/8000\r\n",
                 "speex/16000",
                 96,
                 101},
        CodecRow{"eventPayloadAbove127IsIgnored",
                 {0, 6},
                 kOurG711,
                 "m=audio 4000 RTP/AVP 0 130\r\na=rtpmap:130 telephone-event/8000\r\n",
                 "PCMU/8000",
                 0,
                 255},
        CodecRow{"theirDynamicNumberIsTheOutput",
                 {25},
                 kOurSpeex,
                 "m=audio 4000 RTP/AVP 96\r\na=rtpmap:96 speex/16000\r\n",
                 "speex/16000",
                 96,
                 255},
        CodecRow{"codecNotInOurLineIsNotChosen", {0, 6}, "m=audio 5000 RTP/AVP 0\r\n", "m=audio 4000 RTP/AVP 8\r\n",
                 "", 255, 255},
        CodecRow{"otherProtocolNeverPairs", {0, 6}, kOurG711, "m=audio 4000 RTP/SAVP 0\r\n", "", 255, 255},
        CodecRow{"unknownCodecIsSkipped",
                 {0},
                 kOurG711,
                 "m=audio 4000 RTP/AVP 98 0\r\na=rtpmap:98 nonesuch/8000\r\n",
                 "PCMU/8000",
                 0,
                 255}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- SDES pairing ----

const char* const kKey80 = "inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw";  // 30 bytes
const char* const kShortKey = "inline:MTIzNDU2Nzg5MDEy";                        // 12 bytes

Medium Line(const std::string& attributes) {
  return Parse("c=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 4000 RTP/SAVP 0\r\n" + attributes).session().media().front();
}

TEST(SdesNegotiation, SuitesPairAndTagsPlayNoPart) {
  const Medium ours = Line(std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 ") + kKey80 + "\r\n");
  const Medium answer = Line(std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_32 ") + kKey80 +
                             "\r\na=crypto:2 AES_CM_128_HMAC_SHA1_80 " + kKey80 + "\r\n");
  SdpCryptoAttr local;
  SdpCryptoAttr remote;
  ASSERT_TRUE(SipCallManager::ParseSdesNegotiation(ours, answer, local, remote));
  EXPECT_EQ(remote.tag, 2);
  EXPECT_EQ(local.tag, 1);
  EXPECT_EQ(remote.suite, local.suite);
  // The same lines as an offer pair the same way.
  SdpCryptoAttr offered;
  SdpCryptoAttr mine;
  ASSERT_TRUE(SipCallManager::MatchSdesOffer(answer, ours, offered, mine));
  EXPECT_EQ(offered.tag, 2);
  EXPECT_EQ(mine.suite, offered.suite);
}

TEST(SdesNegotiation, FailuresAreLoggedForAnswersOnly) {
  const Medium ours = Line(std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 ") + kKey80 + "\r\n");
  SdpCryptoAttr local;
  SdpCryptoAttr remote;
  {
    LogCapture log;
    EXPECT_FALSE(SipCallManager::ParseSdesNegotiation(
        ours, Line(std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 ") + kShortKey + "\r\n"), local, remote));
    EXPECT_TRUE(log.Has("ParseSdesNegotiation: skipping invalid crypto line in answer"));
    EXPECT_TRUE(log.Has("ParseSdesNegotiation: no matching crypto suite found"));
  }
  {
    LogCapture log;
    EXPECT_FALSE(SipCallManager::ParseSdesNegotiation(ours, Line(""), local, remote));
    EXPECT_TRUE(log.Has("ParseSdesNegotiation: answer does not contain any crypto lines"));
  }
  {
    LogCapture log;
    EXPECT_FALSE(SipCallManager::MatchSdesOffer(
        Line(std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_32 ") + kKey80 + "\r\n"), ours, remote, local));
    EXPECT_FALSE(SipCallManager::MatchSdesOffer(Line(""), ours, remote, local));
    EXPECT_TRUE(log.Lines().empty()) << "the offer's caller reports the failure";
  }
}

// ---- the peer's codec list ----

TEST(RemoteCodecList, EveryKnownCodecOfEveryLineButTelephoneEvents) {
  CodecList* list = nullptr;
  ASSERT_EQ(SipCallManager::BuildRemoteCodecList(
                Parse("c=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 101\r\n"
                      "a=rtpmap:101 telephone-event/8000\r\n"),
                &list),
            0);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->Profiles().empty());
  list->Release();

  ASSERT_EQ(SipCallManager::BuildRemoteCodecList(
                Parse("c=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 0 RTP/AVP 8 98\r\na=rtpmap:98 nonesuch/8000\r\n"
                      "m=audio 4000 RTP/AVP 0 8\r\nm=video 4002 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n"),
                &list),
            0);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names;
  for (const auto& p : list->Profiles()) names.push_back(p->GetEncodingName().str());
  // PCMA once, in first-seen order; the list keeps its own 8 kHz event after the first codec
  // of that rate.
  EXPECT_EQ(names, (std::vector<std::string>{"PCMA", "telephone-event", "PCMU", "VP8"}));
  list->Release();

  list = reinterpret_cast<CodecList*>(1);
  EXPECT_EQ(SipCallManager::BuildRemoteCodecList(Parse("c=IN IP4 192.0.2.1\r\nt=0 0\r\n"), &list), -2);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
}  // namespace qtx
