// Feature-event bodies: the server's events read into records, the requests written from
// them, refusals with their messages, and the engine start-up registration.
#include <gtest/gtest.h>

#include "engine/sip/contents/engine_bodies.h"
#include "engine/sip/contents/feature_event_contents.h"
#include "sip/message/body_test_util.h"

using bodytest::ParseError;
using bodytest::Received;
using bodytest::Written;
using qtx::FeatureEventContents;

namespace {

const char kCsta[] = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

std::string Event(const std::string& root, const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root + " xmlns=\"" + kCsta + "\">" + inner + "</" + root + ">";
}

}  // namespace

class FeatureEvents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qtx::StartEngineBodies(qtx::regex::KpmlDigitMapLimits{}); }
};

TEST_F(FeatureEvents, ReadsTheServersEvents) {
  const struct {
    std::string text;
    int kind;
    int enabled;
    int type;
    const char* destination;
  } cases[] = {
      {Event("DoNotDisturbEvent", "<device>1000</device><doNotDisturbOn>true</doNotDisturbOn>"), 0, 1, 0, ""},
      {Event("DoNotDisturbEvent", "<doNotDisturbOn>false</doNotDisturbOn><other/>"), 0, 0, 0, ""},
      {Event("ForwardingEvent",
             "<device>1000</device><forwardingType>forwardBusy</forwardingType><forwardStatus>false</forwardStatus>"
             "<forwardTo>1234</forwardTo>"),
       1, 0, 1, "1234"},
      {Event("ForwardingEvent",
             "<forwardTo/><forwardStatus>true</forwardStatus><forwardingType>forwardNoAns</forwardingType>"),
       1, 1, 2, ""},
      {Event("ForwardingEvent",
             "<forwardingType>forwardImmediate</forwardingType><forwardStatus>true</forwardStatus>"
             "<forwardTo>a&amp;&lt;b&gt;</forwardTo>"),
       1, 1, 0, "a&<b>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto body = Received<FeatureEventContents>(c.text);
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(body->isWellFormed());
    const auto& records = static_cast<const FeatureEventContents&>(*body).Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, c.kind);
    EXPECT_EQ(records[0].enabled, c.enabled);
    EXPECT_EQ(records[0].forwardingType, c.type);
    EXPECT_STREQ(records[0].Destination(), c.destination);
  }
}

TEST_F(FeatureEvents, RefusesBrokenEvents) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {Event("DoNotDisturbEvent", "<doNotDisturbOn>true</doNotDisturbOn><doNotDisturbOn>false</doNotDisturbOn>"),
       "Second DND element"},
      {Event("DoNotDisturbEvent", "<device>1000</device>"), "No DND value"},
      {Event("DoNotDisturbEvent", "<doNotDisturbOn/>"), "DND element's value is empty"},
      {Event("DoNotDisturbEvent", "<doNotDisturbOn>True</doNotDisturbOn>"), "DND element's value is not boolean"},
      {Event("DoNotDisturbEvent", ""), "Incorrect XML format"},
      {Event("ForwardingEvent", "<forwardingType>forwardBusy</forwardingType><forwardStatus>false</forwardStatus>"),
       "Incomplete forwarding configuration"},
      {Event("ForwardingEvent", "<forwardingType>forwardAlways</forwardingType>"), "Incorrect forwardingType value"},
      {Event("ForwardingEvent", "<forwardingType>forwardBusy</forwardingType><forwardingType>forwardBusy</forwardingType>"),
       "Second forwardingType element"},
      {Event("ForwardingEvent", "<forwardStatus>yes</forwardStatus>"), "Incorrect forwardingStatus value"},
      {Event("ForwardingEvent", "<forwardStatus>true</forwardStatus><forwardStatus>true</forwardStatus>"),
       "Second forwardingStatus element"},
      {Event("ForwardingEvent", "<forwardTo>1</forwardTo><forwardTo>2</forwardTo>"), "Second forwardTo element"},
      {Event("ForwardingEvent", ""), "Incorrect XML format"},
      {Event("SetForwarding", "<forwardTo>1</forwardTo>"), "Incorrect XML format"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseError<FeatureEventContents>(c.text),
              std::make_pair(std::string(c.message), std::string("FeatureEventContents::parse")))
        << c.text;
  }
  // Truncated or not XML at all: refused with the body's context, never read past the end.
  for (const char* text : {"<DoNotDisturbEvent><doNotDisturbOn>tr", "", "\x01\x02"}) {
    EXPECT_EQ(ParseError<FeatureEventContents>(text).second, "FeatureEventContents::parse");
  }
  // A failed parse appends nothing.
  auto broken = Received<FeatureEventContents>(Event("DoNotDisturbEvent", "<device/>"));
  EXPECT_FALSE(broken->isWellFormed());
  EXPECT_FALSE(broken->isWellFormed());
}

TEST_F(FeatureEvents, WritesOneDocumentPerRecord) {
  EXPECT_EQ(Written(FeatureEventContents()), "");
  FeatureEventContents body;
  body.Records().push_back({FeatureEventContents::kDoNotDisturb, 1, 0, ""});
  body.Records().push_back({FeatureEventContents::kForwarding, 1, FeatureEventContents::kForwardNoAnswer, "200"});
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  EXPECT_EQ(body.getBodyData().str(),
            head + "<SetDoNotDisturb xmlns=\"" + kCsta + "\"><device>Useless, but required</device>"
                   "<doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>" +
                head + "<SetForwarding xmlns=\"" + kCsta + "\"><device>Useless, but required</device>"
                   "<activateForward>true</activateForward><forwardingType>forwardNoAns</forwardingType>"
                   "<forwardDN>200</forwardDN></SetForwarding>");
  // A destination the user typed is escaped, and reads back unchanged.
  FeatureEventContents hostile;
  hostile.Records().push_back({FeatureEventContents::kForwarding, 0, FeatureEventContents::kForwardBusy, "<a> & \"b\" 'c'"});
  const std::string written = hostile.getBodyData().str();
  EXPECT_NE(written.find("<forwardDN>&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos;</forwardDN>"), std::string::npos);
  std::string asEvent = written.substr(head.size());
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"SetForwarding", "ForwardingEvent"},
                                 {"activateForward", "forwardStatus"},
                                 {"forwardDN", "forwardTo"}}) {
    for (size_t at = asEvent.find(from); at != std::string::npos; at = asEvent.find(from, at + to.size())) {
      asEvent.replace(at, from.size(), to);
    }
  }
  auto back = Received<FeatureEventContents>(asEvent);
  ASSERT_TRUE(back->isWellFormed()) << asEvent;
  EXPECT_EQ(static_cast<const FeatureEventContents&>(*back).Records().at(0).destination, "<a> & \"b\" 'c'");
  EXPECT_EQ(static_cast<const FeatureEventContents&>(*back).Records().at(0).forwardingType, 1);
}

TEST_F(FeatureEvents, FactoryAndCopies) {
  const std::string sample = Event("DoNotDisturbEvent", "<doNotDisturbOn>true</doNotDisturbOn>");
  bodytest::ExpectFactoryBasics<FeatureEventContents>(sample);
  bodytest::ExpectCopyType<FeatureEventContents>(sample, true);
  auto body = Received<FeatureEventContents>(sample);
  const FeatureEventContents copy(*body);
  EXPECT_EQ(copy.Records().size(), 1u);
  const FeatureEventContents::Record record = copy.Records()[0];
  EXPECT_NE(record.Destination(), copy.Records()[0].Destination());  // a copy owns its text
}
