// Bodies: factory map, lazy parsing, sipfrag, message summary, PIDF (with hostile texts),
// CPIM and the XML cursor.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "sip/message/ContentsFactory.h"
#include "sip/message/CpimContents.h"
#include "sip/message/GenericContents.h"
#include "sip/message/IsComposingContents.h"
#include "sip/message/MessageWaitingContents.h"
#include "sip/message/Pidf.h"
#include "sip/message/PlainContents.h"
#include "sip/message/SdpContents.h"
#include "sip/message/SipFrag.h"
#include "sip/message/XMLCursor.h"
#include "sip/message/body_test_util.h"

using namespace sip;

namespace {

// A test body whose parse counts its runs.
class CountingContents : public Contents {
 public:
  static int parses;
  CountingContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}
  static const Mime& getStaticType() {
    static const Mime t("application", "x-counting");
    return t;
  }
  std::unique_ptr<Contents> clone() const override { return std::make_unique<CountingContents>(*this); }
  const char* errorContext() const override { return "CountingContents"; }
  const Data& text() const { checkParsed(); return text_; }
  void parse(ParseBuffer& pb) override {
    ++parses;
    if (pb.remaining() > 0 && *pb == '!') pb.fail(__FILE__, __LINE__, "bang");
    text_ = Data(pb.start(), pb.remaining());
  }
  void encodeParsed(std::ostream& os) const override { os << text_; }

 private:
  Data text_;
};
int CountingContents::parses = 0;

class OtherCounting : public CountingContents {
 public:
  using CountingContents::CountingContents;
};

template <class T>
std::unique_ptr<Contents> received(const char* text) {
  return Contents::createContents(T::getStaticType(), text);
}

}  // namespace

TEST(ContentsFactory, FirstRegistrationWinsAndBodiesParseOnce) {
  static ContentsFactory<CountingContents> first;
  static ContentsFactory<OtherCounting> second;  // same MIME type: ignored
  auto c = Contents::createContents(Mime("Application", "X-Counting"), "hello");
  ASSERT_NE(dynamic_cast<CountingContents*>(c.get()), nullptr);
  EXPECT_EQ(dynamic_cast<OtherCounting*>(c.get()), nullptr);
  EXPECT_EQ(ContentsFactoryBase::find(CountingContents::getStaticType()), &first);
  EXPECT_EQ(first.convert(c.get()), c.get());
  EXPECT_EQ(first.convert(nullptr), nullptr);

  CountingContents::parses = 0;
  const auto* counting = static_cast<const CountingContents*>(c.get());
  EXPECT_EQ(counting->text(), "hello");
  EXPECT_EQ(counting->text(), "hello");
  EXPECT_EQ(CountingContents::parses, 1);

  auto bad = Contents::createContents(CountingContents::getStaticType(), "!oops");
  EXPECT_FALSE(bad->isWellFormed());
  EXPECT_THROW(static_cast<const CountingContents*>(bad.get())->text(), ParseException);
  EXPECT_EQ(bad->getBodyData(), "!oops");  // unparsable text still goes out unchanged

  auto unknown = Contents::createContents(Mime("application", "x-nobody-knows"), "raw");
  auto* generic = dynamic_cast<GenericContents*>(unknown.get());
  ASSERT_NE(generic, nullptr);
  EXPECT_EQ(static_cast<const GenericContents*>(generic)->text(), "raw");

  // The stack's own bodies are registered without any call from the user.
  EXPECT_NE(dynamic_cast<SdpContents*>(received<SdpContents>("v=0\r\n").get()), nullptr);
  EXPECT_NE(dynamic_cast<Pidf*>(received<Pidf>("").get()), nullptr);
  EXPECT_NE(dynamic_cast<SipFrag*>(received<SipFrag>("").get()), nullptr);
  EXPECT_NE(dynamic_cast<CpimContents*>(received<CpimContents>("").get()), nullptr);
  EXPECT_NE(dynamic_cast<MessageWaitingContents*>(received<MessageWaitingContents>("").get()), nullptr);
}

// A lookup answered once (even "none") must follow later registrations and removals.
TEST(ContentsFactory, LookupsFollowRegistrationAndRemoval) {
  class LateContents : public CountingContents {
   public:
    using CountingContents::CountingContents;
    static const Mime& getStaticType() {
      static const Mime t("application", "x-late-registered");
      return t;
    }
  };
  const Mime asReceived("Application", "X-Late-Registered");
  EXPECT_EQ(ContentsFactoryBase::find(asReceived), nullptr);
  EXPECT_EQ(ContentsFactoryBase::find(asReceived), nullptr);
  {
    ContentsFactory<LateContents> late;
    EXPECT_EQ(ContentsFactoryBase::find(asReceived), &late);
    EXPECT_NE(dynamic_cast<LateContents*>(Contents::createContents(asReceived, "x").get()), nullptr);
    EXPECT_EQ(ContentsFactoryBase::find(SdpContents::getStaticType()), ContentsFactoryBase::find(Mime("APPLICATION", "SDP")));
    EXPECT_EQ(ContentsFactoryBase::find(asReceived), &late);
  }
  EXPECT_EQ(ContentsFactoryBase::find(asReceived), nullptr);
  EXPECT_NE(dynamic_cast<GenericContents*>(Contents::createContents(asReceived, "x").get()), nullptr);
}

TEST(SipFrag, ParsesStatusLinesAndFragments) {
  struct Case {
    const char* text;
    int code;
    const char* encoded;
  };
  const Case cases[] = {
      {"SIP/2.0 200 OK\r\n", 200, "SIP/2.0 200 OK\r\n"},
      {"SIP/2.0 100 Trying", 100, "SIP/2.0 100 Trying\r\n"},
      {"SIP/2.0 603 Declined\r\nWarning: 399 h \"x\"\r\n", 603, "SIP/2.0 603 Declined\r\nWarning: 399 h \"x\"\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto body = received<SipFrag>(c.text);
    auto* frag = dynamic_cast<SipFrag*>(body.get());
    ASSERT_NE(frag, nullptr);
    const SipFrag& cf = *frag;
    EXPECT_TRUE(cf.message().isResponse());
    EXPECT_EQ(cf.message().getResponseCode(), c.code);
    std::ostringstream os;
    cf.encodeParsed(os);
    EXPECT_EQ(os.str(), c.encoded);
  }
  EXPECT_FALSE(received<SipFrag>("garbage")->isWellFormed());
  EXPECT_FALSE(received<SipFrag>("")->isWellFormed());

  SipFrag built;
  built.message().makeResponse(486, "Busy Here");
  EXPECT_EQ(built.getBodyData(), "SIP/2.0 486 Busy Here\r\n");
  SipFrag copy(built);
  EXPECT_EQ(copy.getBodyData(), built.getBodyData());
}

TEST(MessageWaiting, ParsesSummaries) {
  auto body = received<MessageWaitingContents>(
      "Messages-Waiting: yes\r\nMessage-Account: sip:alice@vmail.example.com\r\n"
      "Voice-Message: 4/8 (1/2)\r\nfax-message: 0/1\r\nX-Other: kept\r\n\r\nbodies are ignored");
  const auto& mwc = *dynamic_cast<const MessageWaitingContents*>(body.get());
  EXPECT_TRUE(mwc.hasMessages());
  ASSERT_TRUE(mwc.exists(MessageWaitingContents::mw_account));
  EXPECT_EQ(mwc.header(MessageWaitingContents::mw_account).user(), "alice");
  const auto& voice = mwc.header(MessageWaitingContents::Voice);
  EXPECT_EQ(voice.newCount(), 4u);
  EXPECT_EQ(voice.oldCount(), 8u);
  EXPECT_TRUE(voice.urgent());
  EXPECT_EQ(voice.urgentNewCount(), 1u);
  EXPECT_EQ(voice.urgentOldCount(), 2u);
  EXPECT_FALSE(mwc.header(MessageWaitingContents::Fax).urgent());
  EXPECT_FALSE(mwc.exists(MessageWaitingContents::Pager));
  EXPECT_THROW(mwc.header(MessageWaitingContents::Pager), ParseException);
  EXPECT_EQ(mwc.optionalHeaders().at("x-other"), "kept");

  const char* bad[] = {
      "Voice-Message: 1/2\r\n",                          // no Messages-Waiting
      "Messages-Waiting: maybe\r\n",                     // neither yes nor no
      "Messages-Waiting: yes\r\nVoice-Message: 1\r\n",   // no old count
      "Messages-Waiting: yes\r\nVoice-Message: a/b\r\n",
      "Messages-Waiting: yes\r\nVoice-Message: 1/2 (3/4\r\n",
      "Messages-Waiting: yes\r\nVoice-Message: 99999999999/1\r\n",
      "Messages-Waiting: yes\r\nMessage-Account: not a uri\r\n",
      "Messages-Waiting yes\r\n",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(received<MessageWaitingContents>(text)->isWellFormed()) << text;
  }

  MessageWaitingContents built;
  built.hasMessages() = false;
  built.setAccount(Uri("sip:bob@example.com"));
  built.setHeader(MessageWaitingContents::Voice, MessageWaitingContents::Header(0, 3));
  EXPECT_EQ(built.getBodyData(),
            "Messages-Waiting: no\r\nMessage-Account: sip:bob@example.com\r\nVoice-Message: 0/3\r\n");
}

TEST(Pidf, RoundTripEscapesHostileTexts) {
  Pidf pidf;
  pidf.setEntity(Uri("sip:alice@example.com"));
  pidf.setSimpleId("al<i>ce");
  pidf.setSimpleStatus(true, "at \"home\" & <busy> 'really'", "sip:alice@192.0.2.1");
  pidf.getTuples().front().contactPriority = "0.8";
  const Data xml = pidf.getBodyData();
  EXPECT_EQ(xml.find("<busy>"), Data::npos);
  EXPECT_NE(xml.find("at &quot;home&quot; &amp; &lt;busy&gt; &apos;really&apos;"), Data::npos);
  EXPECT_NE(xml.find("id=\"al&lt;i&gt;ce\""), Data::npos);

  auto back = received<Pidf>(xml.c_str());
  const auto& p = *dynamic_cast<const Pidf*>(back.get());
  ASSERT_TRUE(p.isWellFormed());
  EXPECT_EQ(p.getEntity(), Uri("sip:alice@example.com"));
  ASSERT_EQ(p.getNumTuples(), 1u);
  EXPECT_EQ(p.getTuples().front().id, "al<i>ce");
  EXPECT_EQ(p.getTuples().front().contact, "sip:alice@192.0.2.1");
  EXPECT_EQ(p.getTuples().front().contactPriority, "0.8");
  Data note;
  EXPECT_TRUE(p.getSimpleStatus(&note));
  EXPECT_EQ(note, "at \"home\" & <busy> 'really'");

  Pidf closed;
  closed.setEntity(Uri("pres:bob@example.com"));
  closed.setSimpleId("bob");
  closed.setSimpleStatus(false);
  auto closedBack = received<Pidf>(closed.getBodyData().c_str());
  EXPECT_FALSE(dynamic_cast<const Pidf*>(closedBack.get())->getSimpleStatus());
}

TEST(Pidf, ReadsForeignDocumentsAndRefusesBrokenOnes) {
  auto body = received<Pidf>(
      "<?xml version='1.0'?><p:presence xmlns:p='urn:ietf:params:xml:ns:pidf' entity='pres:x@example.com'>"
      "<p:tuple id='t1'><p:status><p:basic>closed</p:basic></p:status><ext xmlns='urn:x'>y</ext>"
      "<p:timestamp>2026-01-01T00:00:00Z</p:timestamp></p:tuple>"
      "<p:tuple id='t2'><p:status><p:basic>open</p:basic></p:status></p:tuple><p:note>n</p:note></p:presence>");
  const auto& p = *dynamic_cast<const Pidf*>(body.get());
  ASSERT_EQ(p.getNumTuples(), 2u);
  EXPECT_FALSE(p.getTuples()[0].status);
  EXPECT_EQ(p.getTuples()[0].timeStamp, "2026-01-01T00:00:00Z");
  EXPECT_TRUE(p.getTuples()[1].status);
  ASSERT_EQ(p.notes().size(), 1u);

  const char* bad[] = {
      "",
      "<presence entity='sip:a@b'>",                          // not closed
      "<other entity='sip:a@b'/>",                            // wrong root
      "<presence/>",                                          // no entity
      "<presence entity='sip:@'/>",                           // bad entity
      "not xml at all",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(received<Pidf>(text)->isWellFormed()) << text;
  }
}

TEST(XMLCursor, NavigatesAndNeverLoadsExternalEntities) {
  const Data doc("<?xml version='1.0'?>\n<!-- c --><r xmlns='urn:a' xmlns:b='urn:b' x='1'>\n  <b:c y='&amp;'>text &lt;1&gt;</b:c>\n  <d/>\n</r>");
  ParseBuffer pb(doc, "Test");
  XMLCursor xml(pb);
  EXPECT_TRUE(xml.atRoot());
  EXPECT_EQ(xml.getTag(), "r");
  EXPECT_EQ(xml.getAttributes().at("xmlns"), "urn:a");
  EXPECT_EQ(xml.getAttributes().at("xmlns:b"), "urn:b");
  EXPECT_EQ(xml.getAttributes().at("x"), "1");
  EXPECT_FALSE(xml.nextSibling());
  ASSERT_TRUE(xml.firstChild());
  EXPECT_EQ(xml.getTag(), "b:c");
  EXPECT_EQ(xml.getLocalTag(), "c");
  EXPECT_EQ(xml.getAttributes().at("y"), "&");
  ASSERT_TRUE(xml.firstChild());
  EXPECT_TRUE(xml.atLeaf());
  EXPECT_EQ(xml.getValue(), "text <1>");
  EXPECT_FALSE(xml.firstChild());
  EXPECT_TRUE(xml.parent());
  ASSERT_TRUE(xml.nextSibling());
  EXPECT_EQ(xml.getTag(), "d");
  EXPECT_FALSE(xml.firstChild());
  EXPECT_FALSE(xml.nextSibling());
  EXPECT_TRUE(xml.parent());
  EXPECT_TRUE(xml.atRoot());
  EXPECT_FALSE(xml.parent());

  // An external entity naming a local file must not pull the file in.
  const std::string path = ::testing::TempDir() + "/xml_secret.txt";
  { std::ofstream(path) << "SECRET"; }
  const Data xxe("<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e SYSTEM 'file://" + path + "'>]><r>&e;</r>");
  ParseBuffer pb2(xxe, "Test");
  try {
    XMLCursor x2(pb2);
    if (x2.firstChild()) {
      EXPECT_EQ(x2.getValue().find("SECRET"), Data::npos);
    }
  } catch (const ParseException&) {
    // Refusing the document is as good.
  }
  std::remove(path.c_str());

  const Data broken("<r><a></r>");
  ParseBuffer pb3(broken, "Ctx");
  try {
    XMLCursor x3(pb3);
    ADD_FAILURE() << "parsed";
  } catch (const ParseException& e) {
    EXPECT_EQ(e.getContext(), "Ctx");
  }
}

TEST(Cpim, ParsesAndWritesMessages) {
  const char text[] =
      "From: MR SANDERS <im:piglet@100akerwood.com>\r\n"
      "To: Depressed Donkey <im:eeyore@100akerwood.com>\r\n"
      "DateTime: 2000-12-13T13:40:00-08:00\r\n"
      "Subject: the weather will be fine today\r\n"
      "\r\n"
      "Content-type: text/xml; charset=utf-8\r\n"
      "Content-ID: <1234567890@foo.com>\r\n"
      "\r\n"
      "<body>Here is the text of my message.</body>";
  auto body = received<CpimContents>(text);
  const auto& cpim = *dynamic_cast<const CpimContents*>(body.get());
  ASSERT_TRUE(cpim.isWellFormed());
  EXPECT_EQ(cpim.getFrom().displayName(), "MR SANDERS");
  EXPECT_EQ(cpim.getFrom().uri().scheme(), "im");
  EXPECT_EQ(cpim.header("datetime"), "2000-12-13T13:40:00-08:00");
  EXPECT_EQ(cpim.getHeaders().size(), 4u);
  EXPECT_EQ(cpim.getContentType(), Mime("text", "xml"));
  EXPECT_EQ(cpim.getContentType().param(p_charset), "utf-8");
  EXPECT_EQ(cpim.getBody(), "<body>Here is the text of my message.</body>");
  EXPECT_EQ(cpim.getBodyData(), text);

  CpimContents built;
  built.addHeader("From", "<im:a@b>");
  built.addHeader("Subject", "line\r\nbreak");
  built.setContentType(Mime("text", "plain"));
  built.setBody("hi & <bye>");
  EXPECT_EQ(built.getBodyData(),
            "From: <im:a@b>\r\nSubject: line  break\r\n\r\nContent-Type: text/plain\r\n\r\nhi & <bye>");

  const char* bad[] = {
      "From: <im:a@b>\r\n",                              // no MIME part
      "From <im:a@b>\r\n\r\nContent-Type: text/plain\r\n\r\nx",
      "From: <im:a@b>\r\n\r\nContent-Type: nonsense\r\n\r\nx",
  };
  for (const char* t : bad) EXPECT_FALSE(received<CpimContents>(t)->isWellFormed()) << t;
  // A malformed From fails only when it is read.
  auto lazy = received<CpimContents>("From: <im:broken\r\n\r\n\r\nx");
  const auto& lc = *dynamic_cast<const CpimContents*>(lazy.get());
  ASSERT_TRUE(lc.isWellFormed());
  EXPECT_THROW(lc.getFrom().uri(), ParseException);
}

TEST(IsComposing, WritesTheDocumentLineByLine) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\"\r\n"
      "             xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
      "             xsi:schemaLocation=\"urn:ietf:params:xml:ns:im-composing iscomposing.xsd\">\r\n";
  const struct {
    int state;
    int64_t refresh;
    const char* lastActive;
    const char* type;
    std::string body;
  } cases[] = {
      {1, 60, "", "", "  <state>active</state>\r\n  <refresh>60</refresh>\r\n"},
      {0, 120, "", "", "  <state>idle</state>\r\n  <refresh>120</refresh>\r\n"},
      // Last-active only goes with idle; the content type goes with either.
      {0, 90, "2026-01-01T00:00:00Z", "text/plain",
       "  <state>idle</state>\r\n  <lastactive>2026-01-01T00:00:00Z</lastactive>\r\n"
       "  <contenttype>text/plain</contenttype>\r\n  <refresh>90</refresh>\r\n"},
      {1, 90, "2026-01-01T00:00:00Z", "text/plain",
       "  <state>active</state>\r\n  <contenttype>text/plain</contenttype>\r\n  <refresh>90</refresh>\r\n"},
      {7, 60, "", "", "  <state></state>\r\n  <refresh>60</refresh>\r\n"},
  };
  for (const auto& c : cases) {
    IsComposingContents body(c.state, c.refresh, c.lastActive, c.type);
    EXPECT_EQ(body.getBodyData().str(), head + c.body + "</isComposing>\r\n") << c.state << " " << c.refresh;
  }
  EXPECT_EQ(IsComposingContents::getStaticType(), Mime("application", "im-iscomposing+xml"));
}

TEST(IsComposing, ReadsFieldsWithTheirBoundsAndRefusesBrokenDocuments) {
  const auto doc = [](const std::string& inner) {
    return Data("<?xml version=\"1.0\"?><isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">" + inner +
                "</isComposing>");
  };
  const struct {
    std::string inner;
    bool ok;
    int state;
    int64_t refresh;
    const char* lastActive;
    const char* type;
  } cases[] = {
      {"<state>active</state><refresh>90</refresh>", true, 1, 90, "", ""},
      {"<state>IDLE</state><lastactive>t1</lastactive><contenttype>text/html</contenttype>", true, 0, 60, "t1",
       "text/html"},
      {"<state>active</state><refresh>59</refresh>", true, 1, 60, "", ""},
      {"<state>active</state><refresh>121</refresh>", true, 1, 60, "", ""},
      {"<state>active</state><refresh>60</refresh>", true, 1, 60, "", ""},
      {"<state>active</state><refresh>120</refresh>", true, 1, 120, "", ""},
      {"<state>active</state><refresh>abc</refresh>", true, 1, 60, "", ""},
      {"<state>active</state><refresh> +100x</refresh>", true, 1, 100, "", ""},
      {"<state>active</state><refresh>99999999999999999999999</refresh>", true, 1, 60, "", ""},
      {"<state>active</state><state>idle</state><other>x</other>", true, 0, 60, "", ""},
      {"<refresh>90</refresh>", true, 0, 90, "", ""},
      {"<state></state>", false, 0, 60, "", ""},
      {"<state>typing</state>", false, 0, 60, "", ""},
  };
  for (const auto& c : cases) {
    IsComposingContents body;
    EXPECT_EQ(IsComposingContents::ParseIsComposing(body, doc(c.inner)), c.ok) << c.inner;
    if (!c.ok) continue;
    EXPECT_EQ(body.state(), c.state) << c.inner;
    EXPECT_EQ(body.refresh(), c.refresh) << c.inner;
    EXPECT_EQ(body.lastActive(), c.lastActive) << c.inner;
    EXPECT_EQ(body.contentType(), c.type) << c.inner;
  }
  IsComposingContents other;
  EXPECT_FALSE(IsComposingContents::ParseIsComposing(other, "<?xml version=\"1.0\"?><presence/>"));
  EXPECT_FALSE(IsComposingContents::ParseIsComposing(other, "not xml <"));
  // Through the factory, as a received body of that type.
  IsComposingContents::init();
  auto received = Contents::createContents(IsComposingContents::getStaticType(), doc("<state>active</state>"));
  const auto* typed = dynamic_cast<const IsComposingContents*>(received.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->state(), 1);
}

TEST(IsComposing, EscapesHostileTextsAndReadsThemBack) {
  const char* hostile[] = {"a\"b", "<state>active</state>", "x & y", "it's", "1 > 0", "&amp;"};
  for (const char* text : hostile) {
    SCOPED_TRACE(text);
    const IsComposingContents body(IsComposingContents::kIdle, 90, text, text);
    const Data written = body.getBodyData();
    EXPECT_NE(written.find("<lastactive>" + Data(text).xmlCharDataEncode() + "</lastactive>"), Data::npos);
    IsComposingContents back;
    ASSERT_TRUE(IsComposingContents::ParseIsComposing(back, written));
    EXPECT_EQ(back.state(), IsComposingContents::kIdle);
    EXPECT_EQ(back.lastActive(), text);
    EXPECT_EQ(back.contentType(), text);
  }
  EXPECT_NE(IsComposingContents(0, 60, "<&>", "\"'").getBodyData().find(
                "  <lastactive>&lt;&amp;&gt;</lastactive>\r\n  <contenttype>&quot;&apos;</contenttype>\r\n"),
            Data::npos);
}

TEST(IsComposing, FactoryAndCopies) {
  const std::string sample =
      "<?xml version=\"1.0\"?><ic:isComposing xmlns:ic=\"urn:ietf:params:xml:ns:im-iscomposing\">"
      "<ic:state>active</ic:state></ic:isComposing>";
  bodytest::ExpectFactoryBasics<IsComposingContents>(sample);
  bodytest::ExpectCopyType<IsComposingContents>(sample, false);
}
