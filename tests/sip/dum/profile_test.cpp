// Profile fallback to the base profile, master-profile capability tables, handles and
// dialog identities.
#include <gtest/gtest.h>

#include "sip/dum/DialogId.h"
#include "sip/dum/Handle.h"
#include "sip/dum/MasterProfile.h"
#include "sip/message/SipMessage.h"

namespace sip {
namespace {

TEST(ProfileFallback, UnsetValuesComeFromTheBaseThenTheDefault) {
  auto master = std::make_shared<MasterProfile>();
  UserProfile user(master);
  EXPECT_EQ(user.getDefaultRegistrationTime(), 3600u);
  master->setDefaultRegistrationTime(70);
  master->setKeepAliveTimeForDatagram(30);
  master->setUserAgent("Vorlan");
  EXPECT_EQ(user.getDefaultRegistrationTime(), 70u);
  EXPECT_EQ(user.getKeepAliveTimeForDatagram(), 30);
  EXPECT_EQ(user.getUserAgent(), Data("Vorlan"));
  user.setKeepAliveTimeForDatagram(15);
  EXPECT_EQ(user.getKeepAliveTimeForDatagram(), 15);
  user.unsetKeepAliveTimeForDatagram();
  EXPECT_EQ(user.getKeepAliveTimeForDatagram(), 30);

  EXPECT_FALSE(user.hasOutboundProxy());
  master->setOutboundProxy(Uri("sip:proxy.example.org;lr"));
  EXPECT_TRUE(user.hasOutboundProxy());
  EXPECT_EQ(user.getOutboundProxy().host(), Data("proxy.example.org"));
  user.setOutboundProxy(Uri("sip:own.example.org"));
  EXPECT_EQ(user.getOutboundProxy().host(), Data("own.example.org"));

  EXPECT_EQ(user.getDefaultSessionTimerMode(), Profile::PreferCalleeRefreshes);
  user.setDefaultSessionTime(90);
  user.setDefaultSessionTimerMode(Profile::PreferCallerRefreshes);
  EXPECT_EQ(static_cast<int>(user.getDefaultSessionTimerMode()), 3);
  user.unsetDefaultSessionTime();
  EXPECT_EQ(user.getDefaultSessionTime(), 0u);
}

TEST(ProfileFallback, ClearedCapabilitiesAndUnsetDecoratorHideTheBase) {
  struct NoDecorator : MessageDecorator {
    void decorateMessage(SipMessage&, const Tuple&, const Tuple&, const Data&) override {}
    void rollbackMessage(SipMessage&) override {}
    std::unique_ptr<MessageDecorator> clone() const override { return std::make_unique<NoDecorator>(); }
  };
  auto master = std::make_shared<MasterProfile>();
  master->addAdvertisedCapability(Headers::Allow);
  master->setOutboundDecorator(std::make_shared<NoDecorator>());
  UserProfile user(master);
  EXPECT_TRUE(user.isAdvertisedCapability(Headers::Allow));
  EXPECT_NE(user.getOutboundDecorator(), nullptr);
  EXPECT_FALSE(user.getOutboundDecorator()->copyToStackCancels());
  EXPECT_FALSE(user.getOutboundDecorator()->copyToStackFailureAcks());
  user.clearAdvertisedCapabilities();
  user.unsetOutboundDecorator();
  EXPECT_FALSE(user.isAdvertisedCapability(Headers::Allow));
  EXPECT_EQ(user.getOutboundDecorator(), nullptr);
}

TEST(UserProfileCredentials, RealmOwnThenRealmless) {
  UserProfile p;
  EXPECT_EQ(p.getDigestCredential("a"), nullptr);
  p.setDigestCredential("", "any", "pw0");
  p.setDigestCredential("a", "alice", "pw1");
  ASSERT_NE(p.getDigestCredential("a"), nullptr);
  EXPECT_EQ(p.getDigestCredential("a")->user, Data("alice"));
  EXPECT_EQ(p.getDigestCredential("b")->user, Data("any"));
  EXPECT_TRUE(p.isAnonymous());
  p.setDefaultFrom(NameAddr(Uri("sip:alice@example.org")));
  EXPECT_FALSE(p.isAnonymous());
}

// The account's credentials answer a realm of another name only at the account's own
// servers: its domain (the host and port of its address), its outbound proxy and the service
// route its registrar gave. Any other host, by address or by name, gets them for the
// account's own realm only.
TEST(UserProfileCredentials, OtherRealmsOnlyAtTheAccountsServers) {
  UserProfile p;
  p.setAccountCredential(Uri("sip:alice@example.org;transport=TCP"), "alice", "secret");
  p.setOutboundProxy(Uri("sip:proxy.example.org:5070;transport=tcp"));
  p.setServiceRoute({NameAddr(Uri("sip:edge.example.org;lr"))});
  const struct {
    const char* hop;
    bool accountServer;
  } cases[] = {
      {"sip:bob@example.org", true},                   // the domain
      {"sip:bob@EXAMPLE.org.", true},                  // letter case and a final dot
      {"sip:bob@example.org:5060", true},              // the default port
      {"sip:bob@example.org:5080", false},             // another port of its host
      {"sip:proxy.example.org:5070;lr", true},         // the outbound proxy
      {"sip:proxy.example.org;lr", false},             // the proxy's host at another port
      {"sip:edge.example.org;lr", true},               // the service route
      {"sip:x@127.0.0.5:5094", false},                 // a host called directly
      {"sip:x@foreign.example", false},                // by name
      {"sip:x@example.org.foreign.example", false},    // a name ending in another
      {"sip:x@org", false},
  };
  for (const auto& c : cases) {
    const Uri hop(c.hop);
    EXPECT_EQ(p.isAccountServer(hop), c.accountServer) << c.hop;
    const auto* other = p.getDigestCredential("foreign.example", hop);
    EXPECT_EQ(other != nullptr, c.accountServer) << c.hop;
    const auto* own = p.getDigestCredential("example.org", hop);
    ASSERT_NE(own, nullptr) << c.hop;
    EXPECT_EQ(own->user, Data("alice")) << c.hop;
  }
  // Another transport's default port, and addresses compared by value.
  UserProfile tls;
  tls.setAccountCredential(Uri("sip:alice@[2001:db8::1];transport=TLS"), "alice", "secret");
  EXPECT_TRUE(tls.isAccountServer(Uri("sip:bob@[2001:db8:0::1]:5061")));
  EXPECT_FALSE(tls.isAccountServer(Uri("sip:bob@[2001:db8::1]:5060")));
  EXPECT_FALSE(tls.isAccountServer(Uri("sip:bob@[2001:db8::2]")));
  // A profile of no account answers nothing it has no credential for.
  UserProfile none;
  EXPECT_EQ(none.getDigestCredential("foreign.example", Uri("sip:bob@example.org")), nullptr);
}

TEST(MasterProfileTables, MethodsMimeTypesTagsEvents) {
  MasterProfile m;
  EXPECT_TRUE(m.isMethodSupported(INVITE));
  m.clearSupportedMethods();
  for (MethodTypes t : {INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, SUBSCRIBE}) m.addSupportedMethod(t);
  m.addSupportedMethod(INVITE);  // no duplicate
  ASSERT_EQ(m.getSupportedMethods().size(), 10u);
  EXPECT_EQ(m.getAllowedMethods()[4].value(), Data("NOTIFY"));
  EXPECT_FALSE(m.isMethodSupported(UPDATE));
  // The Allow values follow the methods as they are taken out, added again and cleared.
  const auto allowed = [&m] {
    std::string text;
    for (const Token& t : m.getAllowedMethods()) text += t.value().str() + " ";
    return text;
  };
  m.removeSupportedMethod(NOTIFY);
  m.removeSupportedMethod(UPDATE);  // not there: nothing changes
  m.addSupportedMethod(UPDATE);
  EXPECT_EQ(allowed(), "INVITE ACK CANCEL BYE REFER MESSAGE OPTIONS INFO SUBSCRIBE UPDATE ");
  MasterProfile copy = m;
  copy.removeSupportedMethod(INVITE);
  EXPECT_EQ(copy.getAllowedMethods().front().value(), Data("ACK"));
  m.clearSupportedMethods();
  EXPECT_EQ(allowed(), "");
  for (MethodTypes t : {INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, SUBSCRIBE}) m.addSupportedMethod(t);

  m.clearSupportedMimeTypes();
  m.addSupportedMimeType(MESSAGE, Mime("text", "plain"));
  m.addSupportedMimeType(NOTIFY, Mime("message", "sipfrag"));
  EXPECT_TRUE(m.isMimeTypeSupported(MESSAGE, Mime("TEXT", "Plain")));
  EXPECT_FALSE(m.isMimeTypeSupported(MESSAGE, Mime("text", "html")));
  EXPECT_FALSE(m.isMimeTypeSupported(INVITE, Mime("application", "sdp")));
  m.addSupportedMimeType(MESSAGE, Mime("*", "*"));
  EXPECT_TRUE(m.isMimeTypeSupported(MESSAGE, Mime("application", "vnd.3gpp.sms")));

  for (const char* t : {"replaces", "norefersub", "timer"}) m.addSupportedOptionTag(Token::make(t));
  EXPECT_TRUE(m.isOptionTagSupported("timer"));
  EXPECT_FALSE(m.isOptionTagSupported("Timer"));
  EXPECT_EQ(m.getUnsupportedOptionTags({"timer", "100rel", "replaces"}), std::vector<Data>{"100rel"});

  m.addAllowedEvent(Token::make("presence"));
  EXPECT_TRUE(m.isEventAllowed("Presence"));
  EXPECT_FALSE(m.isEventAllowed("dialog"));
  EXPECT_TRUE(m.isSchemeSupported("SIP"));
  EXPECT_FALSE(m.isSchemeSupported("sips"));
}

struct Thing : Handled {
  using Handled::Handled;
  int value = 7;
};

TEST(Handles, StaleAfterTheObjectEndsAndAfterTheRegistry) {
  auto registry = std::make_shared<HandleRegistry>();
  Handle<Thing> h;
  EXPECT_FALSE(h.isValid());
  EXPECT_FALSE(Handle<Thing>::NotValid().isValid());
  EXPECT_THROW(h.get(), UsageUseException);
  {
    Thing t(registry);
    h = Handle<Thing>::of(t);
    EXPECT_TRUE(h.isValid());
    EXPECT_EQ(h->value, 7);
    Thing t2(registry);
    EXPECT_NE(Handle<Thing>::of(t2).getId(), h.getId());
  }
  EXPECT_FALSE(h.isValid());
  EXPECT_THROW((void)h->value, UsageUseException);
  Thing t3(registry);
  Handle<Thing> h3 = Handle<Thing>::of(t3);
  registry.reset();  // the handle keeps the table alive
  EXPECT_TRUE(h3.isValid());
}

TEST(DialogIds, FromEitherSide) {
  const std::string text =
      "INVITE sip:bob@b.example SIP/2.0\r\n"
      "Via: SIP/2.0/UDP a.example;branch=z9hG4bK1\r\n"
      "To: <sip:bob@b.example>;tag=bt\r\n"
      "From: <sip:alice@a.example>;tag=at\r\n"
      "Call-ID: cid\r\nCSeq: 2 INVITE\r\nContent-Length: 0\r\n\r\n";
  auto m = SipMessage::parse(text.data(), text.size(), false);
  DialogId ours = DialogId::fromMessage(*m, true);
  DialogId theirs = DialogId::fromMessage(*m, false);
  EXPECT_EQ(ours, DialogId("cid", "at", "bt"));
  EXPECT_EQ(theirs, DialogId("cid", "bt", "at"));
  EXPECT_NE(ours, theirs);
  EXPECT_TRUE(ours < theirs || theirs < ours);
  EXPECT_EQ(ours.getDialogSetId(), DialogSetId("cid", "at"));
}

}  // namespace
}  // namespace sip
