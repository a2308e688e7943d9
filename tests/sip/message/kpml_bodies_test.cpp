// KPML request and response bodies: the request's pattern, flags and version, its writer,
// and the response lines with subscriber-supplied texts escaped.
#include <gtest/gtest.h>

#include "sip/message/KpmlRequestContents.h"
#include "sip/message/KpmlResponseContents.h"
#include "sip/message/body_test_util.h"

using namespace sip;
using bodytest::ParseError;
using bodytest::Received;
using bodytest::Written;

namespace {

std::string Request(const std::string& inner, const std::string& rootAttributes =
                                                  " xmlns=\"urn:ietf:params:xml:ns:kpml-request\" version=\"1.0\"") {
  return "<?xml version=\"1.0\"?><kpml-request" + rootAttributes + ">" + inner + "</kpml-request>";
}

const char kRequestHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<kpml-request xmlns=\"urn:ietf:params:xml:ns:kpml-request\"\r\n"
    "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
    "    xsi:schemaLocation=\"urn:ietf:params:xml:ns:kpml-request kpml-request.xsd\"\r\n"
    "    version=\"1.0\">\r\n";

const char kResponseHead[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<kpml-response xmlns=\"urn:ietf:params:xml:ns:kpml-response\"\r\n"
    "      xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
    "      xsi:schemaLocation=\"urn:ietf:params:xml:ns:kpml-response kpml-response.xsd\"\r\n"
    "      version=\"1.0\"\r\n";

}  // namespace

TEST(KpmlRequest, ReadsThePatternItsTimersAndFlags) {
  auto body = Received<KpmlRequestContents>(Request(
      "<stream>reverse</stream><stream>forward</stream>"
      "<pattern persist=\"single-notify\" interdigittimer=\"7000\" criticaldigittimer=\" +200x\" "
      "extradigittimer=\"-5\" long=\"3\" longrepeat=\"true\" nopartial=\"TRUE\" enterkey=\"#\" odd=\"1\">"
      "<flush>yes</flush><flush>no</flush>"
      "<regex tag=\"t1\"><pre>9</pre>x{3}</regex>"
      "<regex>\n  1x\n</regex><regex/>"
      "<other/></pattern>"
      "<pattern><regex tag=\"late\">5</regex></pattern><unknown/>"));
  ASSERT_NE(body, nullptr);
  ASSERT_TRUE(body->isWellFormed());
  const auto& r = *body;
  EXPECT_EQ(r.stream(), "reverse");
  EXPECT_TRUE(r.flush());
  EXPECT_EQ(r.persist(), KpmlRequestContents::kSingleNotify);
  EXPECT_EQ(r.interDigitTimer(), 7000);
  EXPECT_EQ(r.criticalDigitTimer(), 200);
  EXPECT_EQ(r.extraDigitTimer(), -5);
  EXPECT_EQ(r.longPress(), 3);
  EXPECT_TRUE(r.longRepeat());
  EXPECT_FALSE(r.noPartial());  // exactly "true"
  EXPECT_EQ(r.enterKey(), "#");
  ASSERT_EQ(r.regexes().size(), 3u);  // the second pattern's regex does not join
  EXPECT_EQ(r.regexes()[0].digitMap(), "x{3}");
  EXPECT_EQ(r.regexes()[0].tag(), "t1");
  EXPECT_EQ(r.regexes()[0].pre(), "9");
  EXPECT_EQ(r.regexes()[1].digitMap(), "1x");  // blanks around a digit map are dropped
  EXPECT_EQ(r.regexes()[1].tag(), "");
  EXPECT_EQ(r.regexes()[2].digitMap(), "");
}

TEST(KpmlRequest, PersistValuesAndDefaults) {
  const struct {
    const char* attribute;
    int persist;
  } cases[] = {{"persist=\"persist\"", 0}, {"persist=\"one-shot\"", 1}, {"persist=\"single-notify\"", 2},
               {"persist=\"forever\"", 1}, {"", 1}};
  for (const auto& c : cases) {
    auto body = Received<KpmlRequestContents>(Request(std::string("<pattern ") + c.attribute + "><regex>x</regex></pattern>"));
    EXPECT_EQ(body->persist(), c.persist) << c.attribute;
    EXPECT_EQ(body->interDigitTimer(), 4000);
    EXPECT_EQ(body->criticalDigitTimer(), 1000);
    EXPECT_EQ(body->extraDigitTimer(), 500);
    EXPECT_FALSE(body->flush());
  }
}

TEST(KpmlRequest, NamespacePrefixes) {
  // Bound to a prefix: version and tag carry it, the pattern's attributes do not.
  auto prefixed = Received<KpmlRequestContents>(
      "<k:kpml-request xmlns:k=\"urn:ietf:params:xml:ns:kpml-request\" k:version=\"1.0\">"
      "<k:pattern persist=\"persist\"><k:regex k:tag=\"a\">12</k:regex><regex tag=\"b\">3</regex></k:pattern>"
      "</k:kpml-request>");
  ASSERT_TRUE(prefixed->isWellFormed());
  EXPECT_EQ(prefixed->persist(), 0);
  ASSERT_EQ(prefixed->regexes().size(), 1u);
  EXPECT_EQ(prefixed->regexes()[0].tag(), "a");
  // No declaration at all reads with the empty prefix.
  auto bare = Received<KpmlRequestContents>(Request("<pattern><regex tag=\"z\">1</regex></pattern>", " version=\"1.0\""));
  ASSERT_TRUE(bare->isWellFormed());
  EXPECT_EQ(bare->regexes().at(0).tag(), "z");
}

TEST(KpmlRequest, RefusesBrokenRequestsWithTheirMessages) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {Request("<pattern/>", " version=\"2.0\""), "Unsupported version"},
      {Request("<pattern/>", ""), "No version"},
      {"<other/>", "No version"},
      {"<other version=\"1.0\"/>", "No kpml-request"},
      {"<k:kpml-request xmlns:k=\"urn:example:other\" version=\"1.0\"><k:pattern/></k:kpml-request>", "No kpml-request"},
      {"<kpml-request version=\"1.0\"><pattern><regex>1</regex></pattern>", "malformed XML"},
      {Request("", " version=\"1.0\""), "Empty kpml-request"},
      {Request("<stream>x</stream>"), "No valid pattern found"},
      // The prefixed form without the prefixed version.
      {"<k:kpml-request xmlns:k=\"urn:ietf:params:xml:ns:kpml-request\" version=\"1.0\"><k:pattern/></k:kpml-request>",
       "No version"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseError<KpmlRequestContents>(c.text), std::make_pair(std::string(c.message), std::string("KpmlRequestContents")))
        << c.text;
  }
}

TEST(KpmlRequest, EmptyPatternEndsTheRequest) {
  auto body = Received<KpmlRequestContents>(
      Request("<pattern interdigittimer=\"100\"/><stream>late</stream><pattern><regex>1</regex></pattern>"));
  ASSERT_TRUE(body->isWellFormed());
  EXPECT_TRUE(body->regexes().empty());
  EXPECT_EQ(body->stream(), "");
  EXPECT_EQ(body->interDigitTimer(), 100);
}

TEST(KpmlRequest, WritesTheDocumentLineByLine) {
  EXPECT_EQ(Written(KpmlRequestContents()), std::string(kRequestHead) + "<pattern>\r\n</pattern>\r\n</kpml-request>\r\n");
  auto body = Received<KpmlRequestContents>(Request(
      "<stream>re\"v</stream><pattern persist=\"persist\" interdigittimer=\"3000\" long=\"2\" nopartial=\"true\" "
      "enterkey=\"&lt;#&gt;\"><flush>yes</flush><regex tag=\"a&amp;&quot;b\"><pre>1&apos;</pre>x&amp;</regex>"
      "<regex>5</regex></pattern>"));
  ASSERT_TRUE(body->isWellFormed());
  const KpmlRequestContents copy(*body);
  const std::string written = Written(copy);
  EXPECT_EQ(written, std::string(kRequestHead) +
                         "<stream>re&quot;v</stream>\r\n"
                         "<pattern\r\n"
                         "    persist=\"persist\"\r\n"
                         "    interdigittimer=\"3000\"\r\n"
                         "    long=\"2\"\r\n"
                         "    nopartial=\"true\"\r\n"
                         "    enterkey=\"&lt;#&gt;\">\r\n"
                         "  <flush>yes</flush>\r\n"
                         "  <regex tag=\"a&amp;&quot;b\"><pre>1&apos;</pre>x&amp;</regex>\r\n"
                         "  <regex>5</regex>\r\n"
                         "</pattern>\r\n"
                         "</kpml-request>\r\n");
  // Read back, every text is the original.
  auto back = Received<KpmlRequestContents>(written);
  ASSERT_TRUE(back->isWellFormed());
  EXPECT_EQ(back->stream(), "re\"v");
  EXPECT_EQ(back->enterKey(), "<#>");
  EXPECT_EQ(back->regexes().at(0).tag(), "a&\"b");
  EXPECT_EQ(back->regexes().at(0).pre(), "1'");
  EXPECT_EQ(back->regexes().at(0).digitMap(), "x&");
  EXPECT_EQ(back->persist(), 0);
  EXPECT_EQ(back->longPress(), 2);
  EXPECT_TRUE(back->noPartial());
}

TEST(KpmlRequest, FactoryAndCopies) {
  const std::string sample = Request("<pattern><regex>x</regex></pattern>");
  bodytest::ExpectFactoryBasics<KpmlRequestContents>(sample);
  bodytest::ExpectCopyType<KpmlRequestContents>(sample, false);
}

TEST(KpmlResponse, WritesItsLines) {
  const struct {
    KpmlResponseContents body;
    std::string tail;
  } cases[] = {
      {KpmlResponseContents(), "      code=\"-1\"\r\n      text=\"\"/>\r\n"},
      {KpmlResponseContents(487, "Subscription Exp"), "      code=\"487\"\r\n      text=\"Subscription Exp\"/>\r\n"},
      {KpmlResponseContents(423, "Timer Expired", nullptr), "      code=\"423\"\r\n      text=\"Timer Expired\"/>\r\n"},
      {KpmlResponseContents(423, "Timer Expired", "t9"),
       "      code=\"423\"\r\n      text=\"Timer Expired\"\r\n      tag=\"t9\"/>\r\n"},
      {KpmlResponseContents("123", "t1"),
       "      code=\"200\"\r\n      text=\"OK\"\r\n      digits=\"123\"\r\n      tag=\"t1\"/>\r\n"},
      {KpmlResponseContents("123", nullptr), "      code=\"200\"\r\n      text=\"OK\"\r\n      digits=\"123\"/>\r\n"},
      {KpmlResponseContents("", "t1"), "      code=\"200\"\r\n      text=\"OK\"\r\n      tag=\"t1\"/>\r\n"},
      // The tag comes from the subscriber: it must not close our attribute or open markup.
      {KpmlResponseContents("1", "x\"/><evil a='1'>&"),
       "      code=\"200\"\r\n      text=\"OK\"\r\n      digits=\"1\"\r\n"
       "      tag=\"x&quot;/&gt;&lt;evil a=&apos;1&apos;&gt;&amp;\"/>\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Written(c.body), kResponseHead + c.tail);
}

TEST(KpmlResponse, AReceivedOneKeepsItsDefaults) {
  const std::string sample = Written(KpmlResponseContents("12", "t"));
  auto body = Received<KpmlResponseContents>(sample);
  ASSERT_TRUE(body->isWellFormed());
  EXPECT_EQ(body->code(), -1);
  EXPECT_EQ(body->digits(), "");
  EXPECT_EQ(body->getBodyData(), sample);
  bodytest::ExpectFactoryBasics<KpmlResponseContents>(sample);
  bodytest::ExpectCopyType<KpmlResponseContents>(sample, false);
}
