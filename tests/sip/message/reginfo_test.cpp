// Registration information bodies: documents with several registrations and contacts, the
// lenient rules that drop broken entries, the writer's exact lines and escaping.
#include <gtest/gtest.h>

#include "sip/message/RegInfoContents.h"
#include "sip/message/body_test_util.h"

using namespace sip;
using bodytest::Received;
using bodytest::Written;

namespace {

using R = RegInfoContents;

std::string Doc(const std::string& inner, const std::string& root = "reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"7\" state=\"full\"") {
  return "<?xml version=\"1.0\"?><" + root + ">" + inner + "</" + root.substr(0, root.find(' ')) + ">";
}

std::string Contact(const std::string& attributes, const std::string& inner = "<uri>sip:a@192.0.2.1</uri>") {
  return "<contact " + attributes + ">" + inner + "</contact>";
}

std::string Registration(const std::string& contacts, const std::string& attributes = "aor=\"sip:alice@example.com\" id=\"r1\" state=\"active\"") {
  return "<registration " + attributes + ">" + contacts + "</registration>";
}

}  // namespace

TEST(RegInfo, ReadsSeveralRegistrationsAndContacts) {
  auto body = Received<R>(Doc(
      Registration(Contact("id=\"c1\" state=\"active\" event=\"registered\" duration-registered=\"30\" expires=\"3600\" "
                           "q=\"0.8\" callid=\"abc@h\" cseq=\"12x\"",
                           "<uri>sip:alice@192.0.2.1:5060</uri><display-name>Alice &amp; co</display-name><x/>") +
                   Contact("id=\"c2\" state=\"TERMINATED\" event=\"Expired\"")) +
      "<other/>" +
      Registration(Contact("id=\"c3\" state=\"active\" event=\"created\""),
                   "aor=\"sip:bob@example.com\" id=\"r2\" state=\"init\"")));
  ASSERT_TRUE(body->isWellFormed());
  const R& r = *body;
  EXPECT_EQ(r.version(), 7u);
  EXPECT_EQ(r.state(), R::kFull);
  ASSERT_EQ(r.registrations().size(), 2u);
  const auto& alice = r.registrations()[0];
  EXPECT_EQ(alice.aor, Uri("sip:alice@example.com"));
  EXPECT_EQ(alice.id, "r1");
  EXPECT_EQ(alice.state, R::kActive);
  ASSERT_EQ(alice.contacts.size(), 2u);
  const auto& c1 = alice.contacts.front();
  EXPECT_EQ(c1.uri, Uri("sip:alice@192.0.2.1:5060"));
  EXPECT_EQ(c1.displayName, "Alice & co");
  EXPECT_EQ(c1.state, R::kContactActive);
  EXPECT_EQ(c1.event, R::kRegistered);
  EXPECT_EQ(c1.durationRegistered, 30u);
  EXPECT_EQ(c1.expires, 3600u);
  EXPECT_EQ(c1.q, "0.8");
  EXPECT_EQ(c1.callId, "abc@h");
  EXPECT_EQ(c1.cseq, 12u);
  EXPECT_EQ(alice.contacts.back().state, R::kContactTerminated);
  EXPECT_EQ(alice.contacts.back().event, R::kExpired);
  EXPECT_EQ(alice.contactIndex.at("c2"), &alice.contacts.back());
  EXPECT_EQ(r.registrations()[1].state, R::kInit);
  EXPECT_EQ(r.registrations()[1].contacts.front().event, R::kCreated);
}

TEST(RegInfo, RootPrefixesAndStates) {
  const struct {
    std::string text;
    uint64_t version;
    R::DocState state;
    size_t registrations;
  } cases[] = {
      {Doc(Registration(Contact("id=\"c\" state=\"active\" event=\"registered\"", "<r:uri>sip:a@h</r:uri>")),
           "r:reginfo xmlns:r=\"urn:ietf:params:xml:ns:reginfo\" version=\"3\" state=\"PARTIAL\""),
       3, R::kPartial, 0},  // unprefixed registration elements are not ours there
      {"<r:reginfo xmlns:r=\"urn:ietf:params:xml:ns:reginfo\" version=\"3\" state=\"partial\">"
       "<r:registration aor=\"sip:a@h\" id=\"1\" state=\"active\"><r:contact id=\"c\" state=\"active\" "
       "event=\"registered\"><r:uri>sip:a@h</r:uri></r:contact></r:registration></r:reginfo>",
       3, R::kPartial, 1},
      {Doc("", "reginfo version=\"12x\" state=\"sometimes\""), 12, R::kFull, 0},
      {Doc("", "reginfo state=\"full\""), 0, R::kFull, 0},
      {Doc("", "reginfo version=\"abc\""), 0, R::kFull, 0},
      {Doc("", "reginfo version=\"99999999999999999999999\" state=\"full\""), UINT64_MAX, R::kFull, 0},
      {Doc(Registration(""), "other version=\"5\""), 0, R::kStateNone, 0},  // wrong root: empty body
      {Doc(Registration(""), "x:reginfo xmlns:x=\"urn:example:other\" version=\"5\""), 0, R::kStateNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto body = Received<R>(c.text);
    ASSERT_TRUE(body->isWellFormed());
    EXPECT_EQ(body->version(), c.version);
    EXPECT_EQ(body->state(), c.state);
    EXPECT_EQ(body->registrations().size(), c.registrations);
  }
  EXPECT_FALSE(Received<R>("<reginfo")->isWellFormed());  // not XML
}

TEST(RegInfo, DropsBrokenRegistrationsAndContacts) {
  const struct {
    std::string registration;
    int registrations;  // accepted registrations
    int contacts;       // contacts of the first
  } cases[] = {
      {Registration("", "id=\"r\" state=\"active\""), 0, 0},
      {Registration("", "aor=\"not a uri\" id=\"r\" state=\"active\""), 0, 0},
      {Registration("", "aor=\"sip:a@h\" state=\"active\""), 0, 0},
      {Registration("", "aor=\"sip:a@h\" id=\"r\""), 0, 0},
      {Registration("", "aor=\"sip:a@h\" id=\"r\" state=\"gone\""), 0, 0},
      {Registration("", "aor=\"sip:a@h\" id=\"r\" state=\"TERMINATED\""), 1, 0},
      {Registration(Contact("state=\"active\" event=\"registered\"")), 1, 0},
      {Registration(Contact("id=\"c\" event=\"registered\"")), 1, 0},
      {Registration(Contact("id=\"c\" state=\"on\" event=\"registered\"")), 1, 0},
      {Registration(Contact("id=\"c\" state=\"active\"")), 1, 0},
      {Registration(Contact("id=\"c\" state=\"active\" event=\"vanished\"")), 1, 0},
      {Registration(Contact("id=\"c\" state=\"active\" event=\"shortened\"")), 1, 0},
      {Registration(Contact("id=\"c\" state=\"active\" event=\"shortened\" expires=\"30\"")), 1, 1},
      {Registration(Contact("id=\"c\" state=\"active\" event=\"probation\"")), 1, 0},
      {Registration(Contact("id=\"c\" state=\"active\" event=\"probation\" retry-after=\"0\"")), 1, 1},
      {Registration(Contact("id=\"c\" state=\"active\" event=\"registered\"", "")), 1, 0},
      {Registration(Contact("id=\"c\" state=\"active\" event=\"registered\"", "<uri/>")), 1, 0},
      {Registration(Contact("id=\"c\" state=\"active\" event=\"registered\"", "<uri>bad uri</uri>")), 1, 0},
      // The last valid uri counts.
      {Registration(Contact("id=\"c\" state=\"active\" event=\"registered\"",
                            "<uri>sip:first@h</uri><uri>bad uri</uri><uri/>")),
       1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registration);
    auto body = Received<R>(Doc(c.registration));
    ASSERT_TRUE(body->isWellFormed());
    ASSERT_EQ(static_cast<int>(body->registrations().size()), c.registrations);
    if (c.registrations > 0) { EXPECT_EQ(static_cast<int>(body->registrations()[0].contacts.size()), c.contacts); }
  }
  auto expires = Received<R>(Doc(Registration(Contact("id=\"c\" state=\"active\" event=\"shortened\" expires=\"30\""))));
  EXPECT_EQ(expires->registrations()[0].contacts.front().expires, 30u);
}

TEST(RegInfo, ContactUpdatesKeepTheIndex) {
  R::Registration registration;
  R::Contact a;
  a.id = "a";
  a.expires = 10;
  R::Contact b;
  b.id = "b";
  registration.addOrUpdateContact(a);
  registration.addOrUpdateContact(b);
  a.expires = 20;
  registration.addOrUpdateContact(a);
  ASSERT_EQ(registration.contacts.size(), 2u);
  EXPECT_EQ(registration.contactIndex.at("a")->expires, 20u);
  const R::Registration copy(registration);  // the copy indexes its own contacts
  EXPECT_EQ(copy.contactIndex.at("b"), &copy.contacts.back());
  registration.removeContact("a");
  ASSERT_EQ(registration.contacts.size(), 1u);
  EXPECT_EQ(registration.contactIndex.count("a"), 0u);
  registration.removeContact("missing");
  EXPECT_EQ(registration.contacts.size(), 1u);
}

TEST(RegInfo, WritesItsLinesWithTextsEscaped) {
  EXPECT_EQ(Written(R()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"0\" state=\"full\">\r\n"
            "</reginfo>\r\n");
  R body;
  body.version() = 4;
  body.state() = R::kPartial;
  R::Registration registration;
  registration.aor = Uri("sip:alice@example.com");
  registration.id = "r<1>";
  registration.state = R::kActive;
  R::Contact probation;
  probation.id = "c\"1";
  probation.state = R::kContactActive;
  probation.event = R::kProbation;
  probation.uri = Uri("sip:alice@192.0.2.1");
  probation.displayName = "Al & 'Bo'";
  R::Contact shortened;
  shortened.id = "c2";
  shortened.event = R::kShortened;
  shortened.uri = Uri("sip:alice@192.0.2.2");
  shortened.durationRegistered = 5;
  shortened.q = "0.5";
  shortened.callId = "x&y";
  shortened.cseq = 9;
  registration.addOrUpdateContact(probation);
  registration.addOrUpdateContact(shortened);
  body.registrations().push_back(registration);
  const std::string written = Written(body);
  EXPECT_EQ(written,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"4\" state=\"partial\">\r\n"
            "<registration aor=\"sip:alice@example.com\" id=\"r&lt;1&gt;\" state=\"active\">\r\n"
            "<contact id=\"c&quot;1\" state=\"active\" event=\"probation\" retry-after=\"0\">\r\n"
            "<uri>sip:alice@192.0.2.1</uri>\r\n"
            "<display-name>Al &amp; &apos;Bo&apos;</display-name>\r\n"
            "</contact>\r\n"
            "<contact id=\"c2\" state=\"terminated\" event=\"shortened\" duration-registered=\"5\" expires=\"0\" "
            "q=\"0.5\" callid=\"x&amp;y\" cseq=\"9\">\r\n"
            "<uri>sip:alice@192.0.2.2</uri>\r\n"
            "</contact>\r\n"
            "</registration>\r\n"
            "</reginfo>\r\n");
  // Round trip: the original texts come back.
  auto back = Received<R>(written);
  ASSERT_EQ(back->registrations().size(), 1u);
  const auto& again = back->registrations()[0];
  EXPECT_EQ(again.id, "r<1>");
  ASSERT_EQ(again.contacts.size(), 2u);
  EXPECT_EQ(again.contacts.front().id, "c\"1");
  EXPECT_EQ(again.contacts.front().displayName, "Al & 'Bo'");
  EXPECT_EQ(again.contacts.back().callId, "x&y");
  EXPECT_EQ(back->state(), R::kPartial);
}

TEST(RegInfo, FactoryAndCopies) {
  const std::string sample = Doc(Registration(Contact("id=\"c\" state=\"active\" event=\"registered\"")));
  bodytest::ExpectFactoryBasics<R>(sample);
  bodytest::ExpectCopyType<R>(sample, true);
  auto body = Received<R>(sample);
  const R copy(*body);
  ASSERT_EQ(copy.registrations().size(), 1u);
  EXPECT_EQ(copy.registrations()[0].contactIndex.at("c"), &copy.registrations()[0].contacts.front());
}
