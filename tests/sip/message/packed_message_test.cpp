// PackedMessage: a kept message read back encodes exactly as it was, keeps its forced
// target and body, and can be changed and sent again; a value that would read back
// differently keeps the message whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sip/message/PackedMessage.h"
#include "sip/message/PlainContents.h"
#include "sip/message/SipMessage.h"

namespace sip {
namespace {

// A SUBSCRIBE as the dialog layer builds it (no Via yet), with what a subscription adds.
std::unique_ptr<SipMessage> builtSubscribe() {
  auto m = std::make_unique<SipMessage>();
  m->makeRequest(SUBSCRIBE, Uri("sip:bob@example.com;transport=tcp"));
  m->header(h_To) = NameAddr(Data("Bob \"B\""), Uri("sip:bob@example.com"));
  m->header(h_From) = NameAddr(Uri("sip:alice@example.com"));
  m->header(h_From).setParam(p_tag, "a1");
  m->header(h_CallId).value() = "c1@example.com";
  m->header(h_CSeq).sequence() = 7;
  m->header(h_CSeq).method() = SUBSCRIBE;
  m->header(h_MaxForwards).value() = 70;
  m->header(h_Contacts).push_back(NameAddr(Uri("sip:alice@192.0.2.1:5070;ob")));
  m->header(h_Routes).push_back(NameAddr(Uri("sip:proxy.example.com;lr")));
  m->header(h_Event).value() = "dialog";
  m->header(h_Event).setParam(p_id, "7");
  m->header(h_Expires).value() = 3600;
  m->addHeader(Headers::Allow, Data(), "INVITE, ACK, BYE, NOTIFY");
  m->addHeader(Headers::Accept, Data(), "application/dialog-info+xml, multipart/related");
  m->addHeader(Headers::ProxyAuthorization, Data(),
               "Digest username=\"alice\", realm=\"example.com\", nonce=\"n,1\", uri=\"sip:bob@example.com\", "
               "response=\"0123456789abcdef0123456789abcdef\"");
  m->addHeader(Headers::UNKNOWN, "X-Feature", "dnd; on");
  m->setContents(std::make_unique<PlainContents>("state <on>\r\n"));
  return m;
}

std::unique_ptr<SipMessage> receivedRequest() {
  const std::string text =
      "NOTIFY sip:alice@192.0.2.1:5070 SIP/2.0\r\n"
      "v: SIP/2.0/UDP 192.0.2.2;branch=z9hG4bKn1\r\n"
      "f: <sip:bob@example.com>;tag=b1\r\n"
      "t: <sip:alice@example.com>;tag=a1\r\n"
      "i: c1@example.com\r\n"
      "CSeq: 3 NOTIFY\r\n"
      "Subscription-State: active;\r\n expires=600\r\n"
      "Event: presence\r\n"
      "Content-Length: 0\r\n\r\n";
  return SipMessage::parse(text.data(), text.size());
}

std::unique_ptr<SipMessage> response() {
  auto m = std::make_unique<SipMessage>();
  m->makeResponse(423, "Interval Too Brief");
  m->header(h_CallId).value() = "c1@example.com";
  m->header(h_MinExpires).value() = 1800;
  return m;
}

// A value that the encoder writes in a form the parser splits (a comma inside one token).
std::unique_ptr<SipMessage> valueThatSplits() {
  auto m = builtSubscribe();
  Token odd;
  odd.value() = "INFO,UPDATE";
  m->header(h_Allows).push_back(odd);
  return m;
}

struct PackRow {
  const char* name;
  std::function<std::unique_ptr<SipMessage>()> make;
  const char* forceTarget;  // empty: none
};

class PackedMessages : public ::testing::TestWithParam<PackRow> {};

TEST_P(PackedMessages, ReadBackAsTheyWere) {
  const PackRow& row = GetParam();
  std::unique_ptr<SipMessage> original = row.make();
  ASSERT_TRUE(original);
  if (*row.forceTarget) original->setForceTarget(Uri(row.forceTarget));
  const PackedMessage packed(*original);
  original.reset();  // nothing of the packed form may refer to the original
  std::unique_ptr<SipMessage> back = packed.unpack();
  ASSERT_TRUE(back);
  std::unique_ptr<SipMessage> expected = row.make();
  EXPECT_EQ(back->getEncoded(), expected->getEncoded());
  EXPECT_EQ(back->isRequest(), expected->isRequest());
  EXPECT_EQ(back->getBodyData(), expected->getBodyData());
  EXPECT_EQ(back->hasForceTarget(), *row.forceTarget != '\0');
  if (*row.forceTarget) {
    EXPECT_EQ(back->getForceTarget().toString(), Data(row.forceTarget));
  }
  // Each read gives a message of its own, which changes like a built one.
  std::unique_ptr<SipMessage> again = packed.unpack();
  again->header(h_CSeq).sequence() = 99;
  again->header(h_To).remove(p_tag);
  EXPECT_EQ(again->header(h_CSeq).sequence(), 99u);
  EXPECT_FALSE(again->header(h_To).exists(p_tag));
  EXPECT_EQ(packed.unpack()->getEncoded(), expected->getEncoded());
}

INSTANTIATE_TEST_SUITE_P(
    Messages, PackedMessages,
    ::testing::Values(PackRow{"builtSubscribeWithBodyAndCredentials", builtSubscribe, ""},
                      PackRow{"builtSubscribeWithForcedTarget", builtSubscribe, "sip:198.51.100.7:5080;transport=tcp"},
                      PackRow{"receivedWithCompactNamesAndFolding", receivedRequest, ""},
                      PackRow{"response", response, ""},
                      PackRow{"valueThatReadsBackDifferently", valueThatSplits, "sip:198.51.100.7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackedMessage, TheBodyIsReadAgainAsItsType) {
  const PackedMessage packed(*builtSubscribe());
  std::unique_ptr<SipMessage> back = packed.unpack();
  ASSERT_NE(back->getContents(), nullptr);
  EXPECT_EQ(back->header(h_ContentType).type(), Data("text"));
  EXPECT_EQ(back->getContents()->getBodyData(), Data("state <on>\r\n"));
}

TEST(PackedMessage, NothingPackedReadsAsNull) {
  const PackedMessage none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.unpack(), nullptr);
}

}  // namespace
}  // namespace sip
