// SdpContents: parsing into codecs and attributes, round trips, the short rtpmap rule,
// session-level fall-backs and malformed descriptions.
#include <gtest/gtest.h>

#include <climits>

#include <list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sip/message/SdpContents.h"

using namespace sip;
using Session = SdpContents::Session;

namespace {

const char kOffer[] =
    "v=0\r\n"
    "o=alice 2890844526 2890844527 IN IP4 192.0.2.10\r\n"
    "s=Talk\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "t=0 0\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"
    "m=audio 49170 RTP/AVP 0 8 96 101\r\n"
    "a=rtpmap:96 opus/48000/2\r\n"
    "a=fmtp:96 useinbandfec=1\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\n"
    "a=sendrecv\r\n"
    "a=rtcp-mux\r\n"
    "m=video 0 RTP/AVPF 97\r\n"
    "c=IN IP6 2001:db8::2\r\n"
    "b=AS:512\r\n"
    "a=rtpmap:97 H264/90000\r\n"
    "a=fmtp:97 profile-level-id=42e01f\r\n"
    "a=rtcp-fb:97 nack\r\n"
    "m=message 7394 TCP/MSRP *\r\n"
    "a=accept-types:text/plain message/cpim\r\n";

Data encode(const SdpContents& sdp) {
  std::ostringstream os;
  sdp.encodeParsed(os);
  return Data(os.str());
}

SdpContents fromText(const char* text) { return SdpContents(HeaderFieldValue(Data(text)), SdpContents::getStaticType()); }

}  // namespace

TEST(Sdp, ParsesSessionMediaAndCodecs) {
  const SdpContents sdp = fromText(kOffer);
  const Session& s = sdp.session();
  EXPECT_EQ(s.origin().user(), "alice");
  EXPECT_EQ(s.origin().getSessionId(), 2890844526u);
  EXPECT_EQ(s.origin().getVersion(), 2890844527u);
  EXPECT_EQ(s.name(), "Talk");
  EXPECT_EQ(s.connection().getAddress(), "192.0.2.10");
  ASSERT_EQ(s.media().size(), 3u);

  const auto& audio = s.media().front();
  EXPECT_EQ(audio.name(), "audio");
  EXPECT_EQ(audio.port(), 49170u);
  ASSERT_EQ(audio.codecs().size(), 4u);
  auto it = audio.codecs().begin();
  EXPECT_EQ(it->getName(), "PCMU");  // static, no rtpmap line
  EXPECT_EQ(it->getRate(), 8000u);
  ++it;
  EXPECT_EQ(it->getName(), "PCMA");
  ++it;
  EXPECT_EQ(it->getName(), "opus");
  EXPECT_EQ(it->payloadType(), 96);
  EXPECT_EQ(it->getRate(), 48000u);
  EXPECT_EQ(it->encodingParameters(), "2");
  EXPECT_EQ(it->parameters(), "useinbandfec=1");
  ++it;
  EXPECT_EQ(it->getName(), "telephone-event");
  EXPECT_EQ(it->parameters(), "0-16");
  EXPECT_FALSE(audio.attributes().exists("rtpmap"));  // folded into the codecs
  EXPECT_TRUE(audio.exists("sendrecv"));
  // Session-level attribute and connection seen from the medium.
  EXPECT_TRUE(audio.exists("crypto"));
  ASSERT_EQ(audio.getConnections().size(), 1u);
  EXPECT_EQ(audio.getConnections().front().getAddress(), "192.0.2.10");

  const auto& video = *std::next(s.media().begin());
  EXPECT_EQ(video.port(), 0u);
  EXPECT_EQ(video.protocol(), "RTP/AVPF");
  EXPECT_EQ(video.getConnections().front().getAddressType(), SdpContents::IP6);
  EXPECT_EQ(video.bandwidths().front().kbPerSecond(), 512u);
  EXPECT_EQ(video.getValues("rtcp-fb").front(), "97 nack");

  const auto& msrp = s.media().back();
  EXPECT_TRUE(msrp.codecs().empty());
  ASSERT_EQ(msrp.getFormats().size(), 1u);
  EXPECT_EQ(msrp.getFormats().front(), "*");
  EXPECT_EQ(msrp.getValues("accept-types").front(), "text/plain message/cpim");
}

// rtpmap and fmtp lines that name a payload type the m-line does not list, or no payload type
// at all, are no codec: they stay the medium's attributes, in that order after its own.
TEST(Sdp, CodecLinesOfUnlistedPayloadTypesStayAttributes) {
  const SdpContents sdp = fromText(
      "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\n"
      "m=audio 4000 RTP/AVP 0 96\r\n"
      "a=rtpmap:96 opus/48000/2\r\n"
      "a=rtpmap:97 H264/90000\r\n"
      "a=rtpmap:98 L16/16000/2\r\n"
      "a=fmtp:99 mode=20\r\n"
      "a=fmtp:96 useinbandfec=1\r\n"
      "a=rtpmap:x foo/8000\r\n"
      "a=ptime:20\r\n"
      "m=audio 4002 RTP/AVP 8\r\n"
      "a=sendrecv\r\n");
  ASSERT_EQ(sdp.session().media().size(), 2u);
  const auto& first = sdp.session().media().front();
  ASSERT_EQ(first.codecs().size(), 2u);
  EXPECT_EQ(first.codecs().back().getName(), "opus");
  EXPECT_EQ(first.codecs().back().parameters(), "useinbandfec=1");
  std::vector<std::pair<std::string, std::string>> attributes;
  for (const auto& [key, value] : first.attributes().all()) attributes.emplace_back(key.str(), value.str());
  EXPECT_EQ(attributes, (std::vector<std::pair<std::string, std::string>>{{"ptime", "20"},
                                                                          {"rtpmap", "97 H264/90000"},
                                                                          {"rtpmap", "98 L16/16000/2"},
                                                                          {"fmtp", "99 mode=20"},
                                                                          {"rtpmap", "x foo/8000"}}));
  const auto& second = sdp.session().media().back();
  EXPECT_FALSE(second.attributes().exists("rtpmap"));
  EXPECT_TRUE(second.exists("sendrecv"));
}

TEST(Sdp, UnchangedTextIsWrittenBackAndParsedFormsRoundTrip) {
  SdpContents sdp = fromText(kOffer);
  EXPECT_EQ(sdp.getBodyData(), kOffer);
  const Data once = encode(sdp);
  const SdpContents again = fromText(once.c_str());
  EXPECT_EQ(encode(again), once);

  // A medium copied out of the session keeps the session-level fall-backs.
  Session::Medium copy = sdp.session().media().front();
  sdp = SdpContents();
  EXPECT_TRUE(copy.exists("crypto"));
  EXPECT_EQ(copy.getConnections().front().getAddress(), "192.0.2.10");
}

// Every kind of line the encoder writes, parsed and written back unchanged.
TEST(Sdp, EncoderWritesEveryLineKind) {
  const char* const text =
      "v=0\r\n"
      "o=alice 2890844526 2890844527 IN IP4 192.0.2.10\r\n"
      "s=Talk\r\n"
      "i=A talk\r\n"
      "u=http://example.org/talk\r\n"
      "e=alice@example.org\r\n"
      "p=+1 555 0100\r\n"
      "c=IN IP4 224.2.1.1/127/3\r\n"
      "b=AS:256\r\n"
      "t=2873397496 2873404696\r\n"
      "r=7d 1h 0 25h\r\n"
      "z=2882844526 -1h\r\n"
      "k=prompt\r\n"
      "a=recvonly\r\n"
      "m=audio 49170/2 RTP/AVP 0 97\r\n"
      "i=voice\r\n"
      "c=IN IP6 2001:db8::1\r\n"
      "b=TIAS:64000\r\n"
      "k=prompt\r\n"
      "a=rtpmap:0 PCMU/8000\r\n"
      "a=rtpmap:97 opus/48000/2\r\n"
      "a=fmtp:97 useinbandfec=1\r\n"
      "a=ptime:20\r\n"
      "m=message 9 TCP/MSRP *\r\n"
      "a=accept-types:text/plain\r\n";
  const SdpContents sdp = fromText(text);
  ASSERT_EQ(sdp.session().media().size(), 2u);
  EXPECT_EQ(encode(sdp), text);
}

TEST(Sdp, ShortRtpmapRuleOmitsOnlyStaticPayloadTypesWithoutParameters) {
  struct Case {
    bool writeAll;
    const char* expectedAudio;
  };
  const Case cases[] = {
      {true,
       "m=audio 4000 RTP/AVP 0 18 101\r\n"
       "a=rtpmap:0 PCMU/8000\r\n"
       "a=rtpmap:18 G729/8000\r\n"
       "a=fmtp:18 annexb=no\r\n"
       "a=rtpmap:101 telephone-event/8000\r\n"
       "a=fmtp:101 0-15\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n"},
      {false,
       "m=audio 4000 RTP/AVP 0 18 101\r\n"
       "a=rtpmap:18 G729/8000\r\n"
       "a=fmtp:18 annexb=no\r\n"
       "a=rtpmap:101 telephone-event/8000\r\n"
       "a=fmtp:101 0-15\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writeAll);
    SdpContents sdp;
    Session& s = sdp.session();
    s.origin() = Session::Origin("", 0, 7, SdpContents::IP4, "192.0.2.1");
    s.connection() = Session::Connection(SdpContents::IP4, "192.0.2.1");
    s.addTime(Session::Time(0, 0));
    Session::Medium audio("audio", 4000, 0, "RTP/AVP");
    Session::Codec pcmu("PCMU", 0, 8000);
    Session::Codec g729("G729", 18, 8000);
    g729.parameters() = "annexb=no";
    Session::Codec dtmf("telephone-event", 101, 8000);
    dtmf.parameters() = "0-15";
    audio.addCodec(pcmu);
    audio.addCodec(g729);
    audio.addCodec(dtmf);
    audio.addAttribute("sendrecv");
    audio.addAttribute("rtcp-mux");
    audio.setWriteAllRtpmap(c.writeAll);
    s.addMedium(audio);
    const Data text = encode(sdp);
    EXPECT_EQ(text, Data("v=0\r\no= 0 7 IN IP4 192.0.2.1\r\ns=\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n") + c.expectedAudio);
    // Whichever form was written, a reader gets the same codecs back.
    const SdpContents back = fromText(text.c_str());
    ASSERT_EQ(back.session().media().front().codecs().size(), 3u);
    EXPECT_EQ(back.session().media().front().codecs().front().getName(), "PCMU");
    EXPECT_EQ(back.session().origin().user(), "");
  }
}

// Codecs sit in one block per medium and the first time in the session object; counts past
// that room, edits in the middle and copies must behave as the lists did.
TEST(Sdp, CodecsAndTimesPastTheirRoomEditAndCopy) {
  for (const int n : {1, 2, 12}) {
    SCOPED_TRACE(n);
    std::string text = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\n";
    for (int t = 0; t < n; ++t) {
      text += "t=" + std::to_string(3000000000u + t) + " 0\r\n";
      if (t % 2 == 1) text += "r=7d 1h 0 25h\r\nr=1d 1h 0\r\n";
    }
    std::string formats, maps;
    for (int c = 0; c < n; ++c) {
      formats += " " + std::to_string(96 + c);
      maps += "a=rtpmap:" + std::to_string(96 + c) + " c" + std::to_string(c) + "/8000\r\n";
      if (c % 3 == 0) maps += "a=fmtp:" + std::to_string(96 + c) + " mode=" + std::to_string(c) + "\r\n";
    }
    // n attributes at both levels (the medium's after its codec lines).
    std::string attrs;
    for (int a = 0; a < n; ++a) attrs += "a=x" + std::to_string(a) + ":" + std::to_string(a) + "\r\n";
    text += attrs + "m=audio 4000 RTP/AVP" + formats + " 0\r\n" + maps + attrs + "a=sendrecv\r\n";
    auto sdp = std::make_unique<SdpContents>(fromText(text.c_str()));
    Session& s = sdp->session();
    ASSERT_EQ(s.getTimes().size(), static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) {
      const auto& time = s.getTimes()[static_cast<size_t>(t)];
      EXPECT_EQ(time.getStart(), 3000000000u + static_cast<uint64_t>(t));
      EXPECT_EQ(time.repeats().size(), t % 2 == 1 ? 2u : 0u);
    }
    auto& codecs = s.media().front().codecs();
    ASSERT_EQ(codecs.size(), static_cast<size_t>(n + 1));
    for (int c = 0; c < n; ++c) {
      const auto& codec = codecs[static_cast<size_t>(c)];
      EXPECT_EQ(codec.payloadType(), 96 + c);
      EXPECT_EQ(codec.getName(), "c" + std::to_string(c));
      EXPECT_EQ(codec.parameters(), c % 3 == 0 ? Data("mode=" + std::to_string(c)) : Data());
    }
    EXPECT_EQ(codecs.back().getName(), "PCMU");
    ASSERT_EQ(s.attributes().all().size(), static_cast<size_t>(n));
    ASSERT_EQ(s.media().front().attributes().all().size(), static_cast<size_t>(n + 1));
    for (int a = 0; a < n; ++a) {
      const Data key("x" + std::to_string(a));
      EXPECT_EQ(s.getValues(key), std::list<Data>{Data(a)});
      EXPECT_EQ(s.media().front().getValues(key), std::list<Data>{Data(a)});
    }
    const Data written = encode(*sdp);
    // A medium attribute cleared from the middle falls back to the session's value.
    const Data middle("x" + std::to_string(n / 2));
    s.media().front().clearAttribute(middle);
    EXPECT_EQ(s.media().front().attributes().all().size(), static_cast<size_t>(n));
    EXPECT_EQ(s.media().front().getValues(middle), std::list<Data>{Data(n / 2)});
    EXPECT_TRUE(s.media().front().attributes().exists("sendrecv"));
    s.media().front().addAttribute("late", "1");

    // The middle codec erased and one added; a time added; the edits show in the text.
    codecs.erase(codecs.begin() + n / 2);
    s.media().front().addCodec(Session::Codec("PCMA", 8, 8000));
    s.addTime(Session::Time(5, 6));
    ASSERT_EQ(codecs.size(), static_cast<size_t>(n + 1));
    EXPECT_EQ(codecs.back().payloadType(), 8);
    EXPECT_EQ(codecs[static_cast<size_t>(n / 2)].payloadType(), n / 2 + 1 < n ? 96 + n / 2 + 1 : 0);
    const Data edited = encode(*sdp);
    EXPECT_NE(edited.find(Data("t=5 6\r\n")), Data::npos);
    EXPECT_EQ(edited.find(Data(" " + std::to_string(96 + n / 2) + " ")), Data::npos);

    // Copies by construction, assignment and clone keep everything after the source is gone.
    const Session copied(s);
    Session assigned;
    assigned = s;
    const std::unique_ptr<Contents> cloned = sdp->clone();
    const Session::Medium medium = s.media().front();
    sdp.reset();
    for (const Session* c : {&copied, static_cast<const Session*>(&assigned)}) {
      EXPECT_EQ(c->getTimes().size(), static_cast<size_t>(n + 1));
      EXPECT_EQ(c->getTimes().back().getStop(), 6u);
      EXPECT_EQ(c->media().front().codecs().size(), static_cast<size_t>(n + 1));
      EXPECT_EQ(c->media().front().codecs().front().getName(), n == 1 ? "PCMU" : "c0");
    }
    EXPECT_EQ(encode(static_cast<const SdpContents&>(*cloned)), edited);
    EXPECT_EQ(medium.codecs().back().getName(), "PCMA");
    EXPECT_TRUE(medium.exists("sendrecv"));
    EXPECT_EQ(medium.attributes().all().back().first, "late");
    EXPECT_EQ(medium.getValues("x0"), std::list<Data>{Data(0)});  // the session's fall-back, kept
    // The received text reads back to the same codecs and times.
    const SdpContents again = fromText(written.c_str());
    EXPECT_EQ(again.session().media().front().codecs().size(), static_cast<size_t>(n + 1));
    EXPECT_EQ(again.session().getTimes().size(), static_cast<size_t>(n));
  }
}

// A description rewritten in place over a richer one (session lines of every kind, media
// with formats, connections, bandwidths and session fall-backs, longer codec and attribute
// lists) writes exactly what the same fields give in a new description: nothing of the
// old one stays behind, with fewer, as many and more media lines than it held.
TEST(Sdp, RewrittenInPlaceWritesWhatANewDescriptionWrites) {
  const char kRich[] =
      "v=0\r\n"
      "o=bob 7 9 IN IP6 2001:db8::7\r\n"
      "s=Old\r\n"
      "i=about\r\n"
      "u=http://example.test/\r\n"
      "e=bob@example.test\r\n"
      "p=+1 555 0100\r\n"
      "c=IN IP4 224.2.1.1/127/3\r\n"
      "b=CT:128\r\n"
      "t=1 2\r\n"
      "r=7d 1h 0 25h\r\n"
      "z=2882844526 -1h\r\n"
      "k=prompt\r\n"
      "a=group:BUNDLE a v\r\n"
      "m=audio 49170/2 RTP/AVP 0 8 96 101\r\n"
      "i=voice\r\n"
      "c=IN IP6 2001:db8::2\r\n"
      "b=AS:64\r\n"
      "k=clear:secret\r\n"
      "a=rtpmap:96 opus/48000/2\r\n"
      "a=fmtp:96 useinbandfec=1; stereo=1; sprop-stereo=1\r\n"
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"
      "a=sendonly\r\n"
      "m=video 5000 RTP/AVPF 97 98\r\n"
      "a=rtpmap:97 H264/90000\r\n"
      "a=fmtp:97 profile-level-id=42e01f; packetization-mode=1\r\n"
      "a=rtpmap:98 VP8/90000\r\n"
      "m=message 7394 TCP/MSRP *\r\n"
      "a=accept-types:text/plain message/cpim\r\n";
  // Medium i: an audio line with i + 1 codecs (every second with parameters) and two
  // attributes, the second long.
  auto fill = [](Session::Medium& m, size_t i) {
    auto& codecs = m.codecs();
    codecs.resize(i + 1);
    for (size_t c = 0; c <= i; ++c) {
      codecs[c].set("PCMU", static_cast<int>(c), 8000);
      if (c % 2 == 1) codecs[c].parameters() = "mode=" + std::to_string(c);
    }
    m.addAttribute("sendrecv");
    m.addAttribute("x-long", "a value longer than any text held in place " + std::to_string(i));
  };
  auto header = [](Session& s) {
    s.origin().user() = "alice";
    s.origin().setVersion(3);
    s.origin().setAddress("192.0.2.1");
    s.name() = "-";
    s.connection().setAddress("192.0.2.1");
    s.addTime(Session::Time(0, 0));
  };
  for (const size_t media : {size_t{0}, size_t{1}, size_t{3}, size_t{5}}) {
    SCOPED_TRACE(media);
    SdpContents fresh;
    header(fresh.session());
    for (size_t i = 0; i < media; ++i) {
      fresh.session().addMedium(Session::Medium("audio", 4000 + i, 0, "RTP/AVP"));
      fill(fresh.session().media().back(), i);
    }
    SdpContents rewritten = fromText(kRich);
    Session& s = rewritten.session();
    s.rewrite(media);
    ASSERT_EQ(s.media().size(), media);
    header(s);
    size_t i = 0;
    for (Session::Medium& m : s.media()) {
      m.rewrite("audio", 4000 + i, "RTP/AVP");
      fill(m, i++);
    }
    EXPECT_EQ(encode(rewritten), encode(fresh));
    // Session-level fall-backs are the new session's: none of the old attributes.
    for (const Session::Medium& m : s.media()) EXPECT_FALSE(m.exists("group"));
  }
}

TEST(Sdp, StaticPayloadTypeTable) {
  const auto& st = Session::Codec::getStaticCodecs();
  const int expected[] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 25, 26, 28, 31, 32, 33, 34};
  ASSERT_EQ(st.size(), sizeof expected / sizeof expected[0]);
  for (int pt : expected) EXPECT_TRUE(Session::Codec::isStaticPayloadType(pt)) << pt;
  EXPECT_FALSE(Session::Codec::isStaticPayloadType(2));
  EXPECT_FALSE(Session::Codec::isStaticPayloadType(96));
  EXPECT_EQ(st.at(8).getName(), "PCMA");
  EXPECT_EQ(st.at(9).getRate(), 8000u);
}

TEST(Sdp, NumericFieldsAtTheirLimits) {
  // Origin numbers: 19 digits exact, longer runs saturate rather than wrap.
  const SdpContents o = fromText("v=0\r\no=a 9999999999999999999 18446744073709551616000 IN IP4 h\r\n");
  ASSERT_TRUE(o.isWellFormed());
  EXPECT_EQ(o.session().origin().getSessionId(), 9999999999999999999ull);
  EXPECT_EQ(o.session().origin().getVersion(), UINT64_MAX);
  // Payload types are 0..127 in at most three digits; other formats stay formats.
  const SdpContents m = fromText("v=0\r\nm=audio 65535 RTP/AVP 127 128 0127 00 x\r\na=rtpmap:127 X/8000x\r\n");
  ASSERT_TRUE(m.isWellFormed());
  const auto& medium = m.session().media().front();
  EXPECT_EQ(medium.port(), 65535u);
  ASSERT_EQ(medium.codecs().size(), 2u);
  EXPECT_EQ(medium.codecs().front().payloadType(), 127);
  EXPECT_EQ(medium.codecs().front().getRate(), 8000u);
  EXPECT_EQ(medium.codecs().back().payloadType(), 0);
  EXPECT_EQ(medium.getFormats(), (std::vector<Data>{"128", "0127", "x"}));
}

// A media line whose numbers are all at their widest and whose texts are all short is
// written whole: the room the encoder makes for a line counts each number at its longest.
TEST(Sdp, MediumWithEveryNumberAtItsWidestIsWrittenWhole) {
  const unsigned long big = ULONG_MAX;
  const std::string n = std::to_string(big);
  const std::string pt = std::to_string(INT_MIN);
  SdpContents sdp;
  Session& session = sdp.session();
  session.addMedium(Session::Medium("a", big, big, "p"));
  Session::Medium& m = session.media().back();
  for (int i = 0; i < 3; ++i) m.addCodec(Session::Codec("c", INT_MIN, big));
  m.codecs().back().encodingParameters() = "2";
  m.codecs().back().parameters() = "f";
  Session::Connection c(SdpContents::IP4, "h", big);
  c.count() = big;
  m.addConnection(c);
  m.addBandwidth(Session::Bandwidth("X", big));
  m.addAttribute("k");
  m.addAttribute("k", "v");
  std::string expected = "m=a " + n + "/" + n + " p " + pt + " " + pt + " " + pt + "\r\n";
  expected += "c=IN IP4 h/" + n + "/" + n + "\r\nb=X:" + n + "\r\n";
  for (int i = 0; i < 2; ++i) expected += "a=rtpmap:" + pt + " c/" + n + "\r\n";
  expected += "a=rtpmap:" + pt + " c/" + n + "/2\r\na=fmtp:" + pt + " f\r\n";
  expected += "a=k\r\na=k:v\r\n";
  std::string text;
  m.encodeTo(text);
  EXPECT_EQ(text, expected);
  // Appended to what the string already holds.
  std::string more = "x";
  m.encodeTo(more);
  EXPECT_EQ(more, "x" + expected);
}

TEST(Sdp, MalformedDescriptionsFail) {
  const char* bad[] = {
      "v=00000000000000000000\r\n",                       // version of 20 digits
      "",
      "o=a 1 1 IN IP4 h\r\n",                             // no v= first
      "v=x\r\n",                                          // version not a number
      "v=0\r\nthis is not sdp\r\n",                       // no type=value
      "v=0\r\no=a 1 IN IP4 h\r\n",                        // too few origin fields
      "v=0\r\no=a x 1 IN IP4 h\r\n",                      // session id not a number
      "v=0\r\nc=IN IP5 h\r\n",                            // unknown address type
      "v=0\r\nc=IP IP4 h\r\n",                            // network type not IN
      "v=0\r\no=a 1 1 IN IP44 h\r\n",                     // address type longer than IP4
      "v=0\r\nc=IN IP4\r\n",                              // no address
      "v=0\r\nc=IN IP4 224.2.1.1/300\r\n",                // ttl out of range
      "v=0\r\nm=audio\r\n",                               // short m= line
      "v=0\r\nm=audio 70000 RTP/AVP 0\r\n",               // port out of range
      "v=0\r\nm=audio x RTP/AVP 0\r\n",                   // port not a number
      "v=0\r\nb=AS\r\n",                                  // bandwidth without value
      "v=0\r\nt=0\r\n",                                   // one time value
      "v=0\r\nr=7d 1h 0 25h\r\n",                         // repeat without time
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    const SdpContents sdp = fromText(text);
    EXPECT_FALSE(sdp.isWellFormed());
    EXPECT_THROW(sdp.session(), ParseException);
  }
  // Lenient forms: unknown line types, blank lines, LF line ends, odd rtpmap lines.
  const SdpContents ok = fromText("v=0\nx=whatever\n\nm=audio 1 RTP/AVP 96 200\na=rtpmap:96\na=rtpmap:abc x\n");
  ASSERT_TRUE(ok.isWellFormed());
  const auto& m = ok.session().media().front();
  ASSERT_EQ(m.codecs().size(), 1u);
  EXPECT_EQ(m.codecs().front().getName(), "");
  EXPECT_EQ(m.getFormats().front(), "200");
  // Network and address types in any letter case.
  const SdpContents anyCase = fromText("v=0\r\no=a 1 1 in ip6 ::1\r\nc=In iP4 192.0.2.1\r\n");
  ASSERT_TRUE(anyCase.isWellFormed());
  EXPECT_EQ(anyCase.session().origin().getAddressType(), SdpContents::IP6);
  EXPECT_EQ(anyCase.session().connection().getAddressType(), SdpContents::IP4);
}
