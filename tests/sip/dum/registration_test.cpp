// Client registration: granted expiry and refresh rules, the un-REGISTER remove set, and
// the state machine (state x response/timer -> messages sent, callbacks, next state).
#include <gtest/gtest.h>

#include "FakeDum.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/dum/DumException.h"
#include "sip/dum/RegistrationRules.h"

namespace sip {
namespace {

using test::FakeDum;
using test::makeResponse;
using test::parseMessage;

std::vector<NameAddr> contacts(std::initializer_list<const char*> texts) {
  std::vector<NameAddr> out;
  for (const char* t : texts) out.emplace_back(Data(t));
  return out;
}

std::string contactLines(const std::vector<NameAddr>& list) {
  std::string s;
  for (const auto& c : list) s += c.valueText().str() + " | ";
  return s;
}

// --- expiry ---------------------------------------------------------------------------

struct ExpiryCase {
  const char* name;
  const char* requestExtra;   // Expires / Contact lines of the REGISTER
  const char* responseExtra;  // Expires / Contact lines of the 200
  uint32_t expected;
};

class GrantedExpiry : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(GrantedExpiry, FromContactThenExpiresThenRequest) {
  const auto& c = GetParam();
  std::string req = std::string("REGISTER sip:example.org SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n"
                                "To: <sip:alice@example.org>\r\nFrom: <sip:alice@example.org>;tag=a\r\n"
                                "Call-ID: c\r\nCSeq: 1 REGISTER\r\n") + c.requestExtra + "Content-Length: 0\r\n\r\n";
  auto request = parseMessage(req);
  ASSERT_TRUE(request);
  auto response = makeResponse(*request, 200, c.responseExtra);
  std::vector<NameAddr> own;
  for (const NameAddr& n : request->header(h_Contacts)) own.push_back(n);
  EXPECT_EQ(grantedExpiry(*request, *response, own), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, GrantedExpiry,
    ::testing::Values(
        ExpiryCase{"ownContactParam", "Contact: <sip:alice@10.0.0.1>\r\nExpires: 3600\r\n",
                   "Contact: <sip:alice@10.0.0.1>;expires=120\r\nExpires: 600\r\n", 120},
        ExpiryCase{"otherDevicesIgnored", "Contact: <sip:alice@10.0.0.1>\r\nExpires: 3600\r\n",
                   "Contact: <sip:alice@10.0.0.9>;expires=30, <sip:alice@10.0.0.1>;expires=300\r\n", 300},
        ExpiryCase{"ownByRinstance", "Contact: <sip:alice@10.0.0.1;rinstance=ab>\r\nExpires: 3600\r\n",
                   "Contact: <sip:alice@192.0.2.1:5099;rinstance=ab>;expires=90\r\n", 90},
        ExpiryCase{"expiresHeader", "Contact: <sip:alice@10.0.0.1>\r\nExpires: 3600\r\n",
                   "Contact: <sip:alice@10.0.0.9>;expires=30\r\nExpires: 600\r\n", 600},
        ExpiryCase{"requestContactParam", "Contact: <sip:alice@10.0.0.1>;expires=70\r\n", "", 70},
        ExpiryCase{"requestExpires", "Contact: <sip:alice@10.0.0.1>\r\nExpires: 1800\r\n", "", 1800},
        ExpiryCase{"nothing", "Contact: <sip:alice@10.0.0.1>\r\n", "", 3600},
        ExpiryCase{"hugeSaturates", "Contact: <sip:alice@10.0.0.1>\r\n",
                   "Contact: <sip:alice@10.0.0.1>;expires=99999999999\r\n", 0xffffffffu}),
    [](const auto& info) { return std::string(info.param.name); });

// A grant of ten times the floor keeps its 90%; below the floor (10 s, 1 s, 0 s) the floor
// holds, even though the grant lapses first: a second-long grant was refreshed every second.
TEST(RefreshDelay, EarlyEnoughButNeverSoonerThanTheFloor) {
  const std::pair<uint32_t, uint32_t> rows[] = {{3600, 3240}, {200, 180}, {70, 63}, {60, 54}, {26, 21},
                                                {25, 20},     {21, 20},   {20, 20}, {10, 20}, {5, 20},
                                                {1, 20},      {0, 20}};
  for (auto [granted, delay] : rows) EXPECT_EQ(refreshDelay(granted), delay) << granted;
}

// --- remove set -----------------------------------------------------------------------

struct RemoveCase {
  const char* name;
  std::vector<NameAddr> own;
  std::vector<NameAddr> all;
  std::vector<NameAddr> expected;
};

class RemoveSet : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveSet, PrefersTheRegistrarsCopy) {
  const auto& c = GetParam();
  auto got = buildRemoveSet(c.own, c.all);
  EXPECT_EQ(contactLines(got), contactLines(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rinstance, RemoveSet,
    ::testing::Values(
        RemoveCase{"noRinstance", contacts({"<sip:a@1.1.1.1>", "<sip:a@2.2.2.2>"}),
                   contacts({"<sip:a@9.9.9.9;rinstance=x>"}), contacts({"<sip:a@1.1.1.1>", "<sip:a@2.2.2.2>"})},
        RemoveCase{"registrarForm", contacts({"<sip:a@10.0.0.1:5060;rinstance=k1>"}),
                   contacts({"<sip:a@192.0.2.7:40000;rinstance=k1>;expires=60", "<sip:a@3.3.3.3;rinstance=zz>"}),
                   contacts({"<sip:a@192.0.2.7:40000;rinstance=k1>;expires=60"})},
        RemoveCase{"notListed", contacts({"<sip:a@10.0.0.1;rinstance=k1>"}), contacts({"<sip:a@3.3.3.3;rinstance=zz>"}),
                   contacts({"<sip:a@10.0.0.1;rinstance=k1>"})},
        RemoveCase{"listedTwice", contacts({"<sip:a@10.0.0.1;rinstance=k1>"}),
                   contacts({"<sip:a@1.1.1.1;rinstance=k1>", "<sip:a@2.2.2.2;rinstance=k1>"}),
                   contacts({"<sip:a@1.1.1.1;rinstance=k1>", "<sip:a@2.2.2.2;rinstance=k1>"})},
        RemoveCase{"twoOwnSameKeyUnlisted", contacts({"<sip:a@1.1.1.1;rinstance=k>", "<sip:a@2.2.2.2;rinstance=k>"}),
                   contacts({}), contacts({"<sip:a@1.1.1.1;rinstance=k>", "<sip:a@2.2.2.2;rinstance=k>"})},
        RemoveCase{"caseMatters", contacts({"<sip:a@10.0.0.1;rinstance=Key>"}),
                   contacts({"<sip:a@5.5.5.5;rinstance=key>"}), contacts({"<sip:a@10.0.0.1;rinstance=Key>"})}),
    [](const auto& info) { return std::string(info.param.name); });

// --- state machine --------------------------------------------------------------------

struct RecordingHandler : ClientRegistrationHandler {
  void onSuccess(ClientRegistrationHandle, const SipMessage& r) override { calls.push_back("onSuccess " + code(r)); }
  void onRemoved(ClientRegistrationHandle, const SipMessage& r) override { calls.push_back("onRemoved " + code(r)); }
  int onRequestRetry(ClientRegistrationHandle, int seconds, const SipMessage& r) override {
    calls.push_back("onRequestRetry " + code(r));
    return retryAnswer;
  }
  void onFailure(ClientRegistrationHandle, const SipMessage& r) override {
    calls.push_back("onFailure " + code(r));
    reason = r.header(h_StatusLine).reason().str();
  }
  void onRegistrationRefresh(ClientRegistrationHandle, bool user) override {
    calls.push_back(std::string("onRegistrationRefresh ") + (user ? "user" : "timer"));
  }
  void onRegistrationRetry(ClientRegistrationHandle, bool first) override {
    calls.push_back(std::string("onRegistrationRetry ") + (first ? "first" : "refresh"));
  }
  static std::string code(const SipMessage& r) { return std::to_string(r.getResponseCode()); }
  std::string joined() const {
    std::string s;
    for (const auto& c : calls) s += c + ";";
    return s;
  }
  std::vector<std::string> calls;
  std::string reason;  // of the last onFailure
  int retryAnswer = -1;
};

class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest() {
    profile = std::make_shared<UserProfile>();
    profile->setDefaultFrom(NameAddr(Uri("sip:alice@example.org")));
    profile->setDigestCredential("example.org", "alice", "pw");
  }
  ClientRegistration& make(uint32_t expires = 70, const Data& rinstance = "ri1") {
    auto req = ClientRegistration::makeRegister(*profile, Uri("sip:alice@127.0.0.1:5070"), expires, "call1", "tagA",
                                                rinstance);
    reg = std::make_unique<ClientRegistration>(dum, handler, profile, std::move(req));
    reg->start();
    return *reg;
  }
  void answer(int code, const std::string& extra = "", bool external = true) {
    reg->dispatch(*makeResponse(dum.last(), code, extra, external));
  }
  FakeDum dum;
  RecordingHandler handler;
  std::shared_ptr<UserProfile> profile;
  std::unique_ptr<ClientRegistration> reg;
};

TEST_F(RegistrationTest, RequestCarriesWhatTheProfileSays) {
  profile->setInstanceId("urn:uuid:00000000-0000-0000-0000-000000000001");
  profile->setRegId(1);
  profile->setClientOutboundEnabled(true);
  profile->setUserAgent("Vorlan");
  make();
  SipMessage& r = dum.last();
  EXPECT_EQ(r.method(), REGISTER);
  EXPECT_EQ(r.header(h_RequestLine).uri().toString(), Data("sip:example.org"));
  EXPECT_EQ(r.header(h_Expires).value(), 70u);
  const NameAddr& c = r.header(h_Contacts).front();
  EXPECT_EQ(c.uri().param(p_rinstance), Data("ri1"));
  EXPECT_EQ(c.param(p_reg_id), Data("1"));
  EXPECT_EQ(c.param(p_instance), Data("<urn:uuid:00000000-0000-0000-0000-000000000001>"));
  EXPECT_EQ(r.header(h_UserAgent).value(), Data("Vorlan"));
}

// One row: what the registrar answers in turn, what the handler answers to retries, and
// the callbacks, last state and number of REGISTERs that result.
struct FlowCase {
  const char* name;
  std::vector<std::pair<int, std::string>> answers;
  int retryAnswer;
  const char* callbacks;
  ClientRegistration::State finalState;
  size_t registersSent;
  bool localResponses = false;  // answers made by the stack itself (not from the network)
};

class RegistrationFlow : public RegistrationTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(RegistrationFlow, Table) {
  const auto& c = GetParam();
  handler.retryAnswer = c.retryAnswer;
  make();
  for (const auto& [code, extra] : c.answers) answer(code, extra, !c.localResponses);
  EXPECT_EQ(handler.joined(), std::string(c.callbacks));
  EXPECT_EQ(reg->state(), c.finalState) << ClientRegistration::stateName(reg->state());
  EXPECT_EQ(dum.sent.size(), c.registersSent);
  EXPECT_EQ(dum.ended.empty(), c.finalState != ClientRegistration::Ended);
}

INSTANTIATE_TEST_SUITE_P(
    States, RegistrationFlow,
    ::testing::Values(
        FlowCase{"ok", {{100, ""}, {200, "Expires: 70\r\n"}}, -1, "onSuccess 200;", ClientRegistration::Registered, 1},
        FlowCase{"challengeThenOk",
                 {{401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n\"\r\n"}, {200, ""}},
                 -1, "onSuccess 200;", ClientRegistration::Registered, 2},
        FlowCase{"wrongPassword",
                 {{401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n\"\r\n"},
                  {401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n2\"\r\n"}},
                 -1, "onFailure 401;", ClientRegistration::Ended, 2},
        FlowCase{"staleNonce",
                 {{401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n\"\r\n"},
                  {401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n2\", stale=true\r\n"},
                  {200, ""}},
                 -1, "onSuccess 200;", ClientRegistration::Registered, 3},
        FlowCase{"intervalTooBrief", {{423, "Min-Expires: 120\r\n"}, {200, ""}}, -1, "onSuccess 200;",
                 ClientRegistration::Registered, 2},
        FlowCase{"timeoutGiveUp", {{408, ""}}, -1, "onRequestRetry 408;onFailure 408;", ClientRegistration::Ended, 1},
        FlowCase{"timeoutRetryNow", {{408, ""}, {200, ""}}, 0, "onRequestRetry 408;onSuccess 200;",
                 ClientRegistration::Registered, 2},
        FlowCase{"serverBusyIsFinal", {{503, ""}}, 0, "onFailure 503;", ClientRegistration::Ended, 1},
        FlowCase{"localBusyRetries", {{503, ""}}, 30, "onRequestRetry 503;", ClientRegistration::RetryWaiting, 1, true},
        FlowCase{"forbidden", {{403, ""}}, 0, "onFailure 403;", ClientRegistration::Ended, 1},
        FlowCase{"redirectThenOk", {{302, "Contact: <sip:other.example.net:5090>\r\n"}, {200, ""}}, -1,
                 "onSuccess 200;", ClientRegistration::Registered, 2},
        // Followed once: two registrars naming each other end at the second redirect.
        FlowCase{"redirectFollowedOnce",
                 {{302, "Contact: <sip:other.example.net:5090>\r\n"}, {301, "Contact: <sip:example.org>\r\n"}}, -1,
                 "onFailure 301;", ClientRegistration::Ended, 2},
        FlowCase{"redirectWithoutContact", {{302, ""}}, -1, "onFailure 302;", ClientRegistration::Ended, 1},
        // RFC 3261 §10.2.4: the 2xx lists the bindings kept; ours dropped or missing is no
        // registration, told as a failure (which the account retries on its back-off).
        FlowCase{"ourBindingDropped", {{200, "Contact: <sip:alice@127.0.0.1:5070;rinstance=ri1>;expires=0\r\n"}}, 0,
                 "onFailure 200;", ClientRegistration::Ended, 1},
        FlowCase{"ourBindingDroppedByTheHeader",
                 {{200, "Contact: <sip:alice@127.0.0.1:5070;rinstance=ri1>\r\nExpires: 0\r\n"}}, 0,
                 "onFailure 200;", ClientRegistration::Ended, 1},
        FlowCase{"onlyOthersListed", {{200, "Contact: <sip:alice@10.0.0.9:5070;rinstance=zz>;expires=300\r\n"}}, 0,
                 "onFailure 200;", ClientRegistration::Ended, 1},
        FlowCase{"oursAmongOthers",
                 {{200, "Contact: <sip:alice@10.0.0.9:5070;rinstance=zz>;expires=0, "
                        "<sip:alice@127.0.0.1:5070;rinstance=ri1>;expires=60\r\n"}},
                 0, "onSuccess 200;", ClientRegistration::Registered, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The failure names why the 2xx is no registration.
TEST_F(RegistrationTest, ANotKeptBindingIsToldWithItsReason) {
  const std::pair<const char*, const char*> rows[] = {
      {"Contact: <sip:alice@127.0.0.1:5070;rinstance=ri1>;expires=0\r\n",
       "Answer (the registrar dropped our binding: expires 0)"},
      {"Contact: <sip:bob@10.0.0.9>;expires=300\r\n", "Answer (the registrar lists no binding of ours)"}};
  for (const auto& [contacts, reason] : rows) {
    handler.calls.clear();
    make();
    answer(200, contacts);
    EXPECT_EQ(handler.reason, reason) << contacts;
    EXPECT_EQ(reg->state(), ClientRegistration::Ended);
  }
}

// Granted a second, nothing or ten times the floor: the refresh timer waits the floor at
// least.
TEST_F(RegistrationTest, ARefreshWaitsTheFloorWhateverWasGranted) {
  const std::pair<const char*, uint64_t> rows[] = {
      {"Contact: <sip:alice@127.0.0.1:5070;rinstance=ri1>;expires=1\r\n", 20000},
      {"Expires: 1\r\n", 20000},
      {"Contact: <sip:alice@127.0.0.1:5070;rinstance=ri1>;expires=10\r\n", 20000},
      {"Contact: <sip:alice@127.0.0.1:5070;rinstance=ri1>;expires=200\r\n", 180000}};
  for (const auto& [extra, delay] : rows) {
    make();
    answer(200, extra);
    ASSERT_EQ(reg->state(), ClientRegistration::Registered) << extra;
    ASSERT_FALSE(dum.timers.empty());
    EXPECT_EQ(dum.timers.back().kind, ClientRegistration::RefreshTimer);
    EXPECT_EQ(dum.timers.back().delayMs, delay) << extra;
  }
}

TEST_F(RegistrationTest, TimedRefreshCountsCSeqAndKeepsCredentials) {
  make();
  answer(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n\", qop=auth\r\n");
  answer(200, "Contact: <sip:alice@127.0.0.1:5070;rinstance=ri1>;expires=60\r\n");
  ASSERT_EQ(dum.timers.size(), 1u);
  EXPECT_EQ(dum.timers[0].delayMs, 54000u);
  EXPECT_EQ(reg->getExpires(), 60u);
  EXPECT_EQ(reg->whenExpires(), 1000u + 60000u);
  reg->onTimer(dum.timers[0].kind, dum.timers[0].seq);
  EXPECT_EQ(handler.joined(), "onSuccess 200;onRegistrationRefresh timer;");
  ASSERT_EQ(dum.sent.size(), 3u);
  EXPECT_EQ(dum.last().header(h_CSeq).sequence(), 3u);
  EXPECT_EQ(dum.last().header(h_Authorizations).front().param("nc"), Data("00000002"));
  EXPECT_EQ(reg->state(), ClientRegistration::Refreshing);
  // An old timer no longer counts.
  reg->onTimer(dum.timers[0].kind, dum.timers[0].seq);
  EXPECT_EQ(dum.sent.size(), 3u);
}

// A registrar's 302: the first usable Contact becomes the REGISTER's Request-URI (the
// account's transport kept unless the Contact names one) and its later refreshes' too; the
// answer to the first registrar's challenge is not sent to the second. A Contact that is no
// SIP URI, or an insecure one for a secure registrar, is not followed.
TEST_F(RegistrationTest, RedirectGoesToTheNamedRegistrar) {
  const struct {
    const char* aor;
    const char* contacts;
    const char* requestUri;  // "" when not followed
  } cases[] = {
      {"sip:alice@example.org;transport=tcp", "Contact: <sip:other.example.net:5090>\r\n",
       "sip:other.example.net:5090;transport=tcp"},
      {"sip:alice@example.org;transport=tcp", "Contact: <sip:other.example.net;transport=udp>\r\n",
       "sip:other.example.net;transport=udp"},
      {"sip:alice@example.org", "Contact: <mailto:alice@example.net>, <sip:b.example.net>\r\n", "sip:b.example.net"},
      {"sip:alice@example.org", "Contact: <mailto:alice@example.net>\r\n", ""},
      {"sips:alice@example.org", "Contact: <sip:other.example.net>\r\n", ""},
      {"sips:alice@example.org", "Contact: <sips:other.example.net>\r\n", "sips:other.example.net"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.aor) + " " + c.contacts);
    dum.sent.clear();
    handler.calls.clear();
    profile->setDefaultFrom(NameAddr(Uri(c.aor)));
    make();
    answer(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n\"\r\n");
    ASSERT_TRUE(dum.last().exists(h_Authorizations));
    answer(302, c.contacts);
    if (*c.requestUri == '\0') {
      EXPECT_EQ(handler.joined(), "onFailure 302;");
      EXPECT_EQ(dum.sent.size(), 2u);
      continue;
    }
    ASSERT_EQ(dum.sent.size(), 3u);
    EXPECT_EQ(dum.last().header(h_RequestLine).uri().toString(), Data(c.requestUri));
    EXPECT_FALSE(dum.last().exists(h_Authorizations));
    EXPECT_GT(dum.last().header(h_CSeq).sequence(), 2u);
    answer(200, "Expires: 60\r\n");
    EXPECT_EQ(handler.joined(), "onSuccess 200;");
    reg->requestRefresh();
    EXPECT_EQ(dum.last().header(h_RequestLine).uri().toString(), Data(c.requestUri));
  }
}

// A registrar whose every challenge has a fresh nonce and no stale=true (each nonce serves one
// answer, or ages out): a refresh carries the last nonce's answer, and the 401 to it is
// answered within the same registration: the same Call-ID and Contact, the next CSeq, the
// new nonce. Only the answer to the challenge just received, refused again, ends it. The
// same for a proxy's 407.
TEST_F(RegistrationTest, ARefreshChallengedAnewIsAnsweredInTheSameRegistration) {
  for (const int code : {401, 407}) {
    SCOPED_TRACE(code);
    dum.sent.clear();
    dum.timers.clear();
    handler.calls.clear();
    const std::string kind = code == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
    const auto challenge = [&](const char* nonce) {
      return kind + ": Digest realm=\"example.org\", nonce=\"" + nonce + "\", qop=auth\r\n";
    };
    const auto nonceOf = [&](const SipMessage& m) {
      const auto& list = code == 401 ? m.header(h_Authorizations) : m.header(h_ProxyAuthorizations);
      return list.empty() ? Data() : list.front().param("nonce");
    };
    make();
    answer(code, challenge("n1"));
    answer(200, "Contact: <sip:alice@127.0.0.1:5070;rinstance=ri1>;expires=60\r\n");
    for (int refresh = 0; refresh < 3; ++refresh) {
      reg->onTimer(dum.timers.back().kind, dum.timers.back().seq);
      const SipMessage carried = dum.last();
      EXPECT_FALSE(nonceOf(carried).empty());
      const Data fresh = Data("f") + Data(refresh);
      answer(code, challenge(fresh.c_str()));
      const SipMessage& again = dum.last();
      EXPECT_EQ(again.header(h_CallId).value(), carried.header(h_CallId).value());
      EXPECT_EQ(again.header(h_CSeq).sequence(), carried.header(h_CSeq).sequence() + 1);
      EXPECT_EQ(again.header(h_Contacts).front().uri().toString(), carried.header(h_Contacts).front().uri().toString());
      EXPECT_EQ(nonceOf(again), fresh);
      answer(200, "Contact: <sip:alice@127.0.0.1:5070;rinstance=ri1>;expires=60\r\n");
      EXPECT_EQ(reg->state(), ClientRegistration::Registered);
    }
    EXPECT_EQ(handler.joined(),
              "onSuccess 200;onRegistrationRefresh timer;onSuccess 200;onRegistrationRefresh timer;onSuccess 200;"
              "onRegistrationRefresh timer;onSuccess 200;");
    reg->onTimer(dum.timers.back().kind, dum.timers.back().seq);
    answer(code, challenge("f9"));
    answer(code, challenge("f10"));
    EXPECT_EQ(handler.calls.back(), "onFailure " + std::to_string(code));
    EXPECT_EQ(reg->state(), ClientRegistration::Ended);
  }
}

// From TLS (a "sips" registrar, or "transport=tls" in any letter case on the request URI or
// the outbound proxy's route) a 302 is followed only to TLS: a target naming UDP or TCP
// ends the attempt with the 302, its reason naming the target not followed; one naming no
// transport keeps TLS. From TCP it may go to UDP.
TEST_F(RegistrationTest, ARedirectNeverTakesTheRegistrationOffTls) {
  const struct {
    const char* aor;
    const char* route;  // the outbound proxy, "" none
    std::string contacts;
    const char* followed;  // the request URI it goes to; "" not followed
  } cases[] = {
      {"sip:alice@example.org;transport=TLS", "", "Contact: <sip:127.0.0.1:5082;transport=udp>\r\n", ""},
      {"sip:alice@example.org;transport=tls", "", "Contact: <sip:127.0.0.1:5082;transport=UDP>\r\n", ""},
      {"sip:alice@example.org;transport=TlS", "", "Contact: <sip:127.0.0.1:5082;transport=tcp>\r\n", ""},
      {"sip:alice@example.org", "<sip:proxy.example.org;transport=TLS;lr>",
       "Contact: <sip:127.0.0.1:5082;transport=udp>\r\n", ""},
      {"sips:alice@example.org", "", "Contact: <sip:127.0.0.1:5082>\r\n", ""},
      {"sip:alice@example.org;transport=TLS", "", "Contact: <sip:127.0.0.1:5082;transport=tls>\r\n",
       "sip:127.0.0.1:5082;transport=tls"},
      {"sip:alice@example.org;transport=TLS", "", "Contact: <sips:127.0.0.1:5082>\r\n",
       "sips:127.0.0.1:5082;transport=TLS"},
      {"sip:alice@example.org;transport=TLS", "", "Contact: <sip:127.0.0.1:5082>\r\n",
       "sip:127.0.0.1:5082;transport=TLS"},
      {"sip:alice@example.org", "<sip:proxy.example.org;transport=tls;lr>", "Contact: <sip:127.0.0.1:5082>\r\n",
       "sip:127.0.0.1:5082;transport=TLS"},
      {"sip:alice@example.org;transport=TLS", "",
       "Contact: <sip:a.example.net;transport=udp>, <sip:b.example.net;transport=TLS>\r\n",
       "sip:b.example.net;transport=TLS"},
      {"sip:alice@example.org;transport=TCP", "", "Contact: <sip:127.0.0.1:5082;transport=udp>\r\n",
       "sip:127.0.0.1:5082;transport=udp"},
      // A target ten times any name's length is named cut short.
      {"sip:alice@example.org;transport=TLS", "",
       "Contact: <sip:127.0.0.1:5082;transport=udp;x=" + std::string(2000, 'a') + ">\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.aor) + " " + c.route + " " + c.contacts.substr(0, 100));
    dum.sent.clear();
    handler.calls.clear();
    profile->setDefaultFrom(NameAddr(Uri(c.aor)));
    auto req = ClientRegistration::makeRegister(*profile, Uri("sip:alice@127.0.0.1:5070;transport=TCP"), 70, "call1",
                                                "tagA", "ri1");
    if (*c.route) req->header(h_Routes).push_back(NameAddr(Data(c.route)));
    reg = std::make_unique<ClientRegistration>(dum, handler, profile, std::move(req));
    reg->start();
    answer(302, c.contacts);
    if (*c.followed == '\0') {
      EXPECT_EQ(handler.joined(), "onFailure 302;");
      EXPECT_EQ(dum.sent.size(), 1u);
      EXPECT_NE(handler.reason.find("not followed to sip:127.0.0.1:5082"), std::string::npos) << handler.reason;
      EXPECT_LT(handler.reason.size(), 300u);
      continue;
    }
    ASSERT_EQ(dum.sent.size(), 2u);
    EXPECT_EQ(dum.last().header(h_RequestLine).uri().toString(), Data(c.followed));
    answer(200, "Expires: 60\r\n");
    EXPECT_EQ(handler.joined(), "onSuccess 200;");
  }
}

// The registrar a redirect names is where the REGISTER goes, through an outbound proxy as
// without one: the proxy's route and a forced target are left behind. Its bindings follow
// the transport they are now sent on (TCP to UDP), in the refreshes too.
TEST_F(RegistrationTest, ARedirectGoesStraightToItsTargetWithBindingsOnItsTransport) {
  profile->setDefaultFrom(NameAddr(Uri("sip:alice@example.org;transport=TCP")));
  auto req = ClientRegistration::makeRegister(*profile, Uri("sip:alice@127.0.0.1:5070;transport=TCP"), 70, "call1",
                                              "tagA", "ri1");
  req->header(h_Routes).push_back(NameAddr(Data("<sip:127.0.0.1:5080;transport=TCP;lr>")));
  req->setForceTarget(Uri("sip:127.0.0.1:5080;transport=TCP"));
  reg = std::make_unique<ClientRegistration>(dum, handler, profile, std::move(req));
  reg->start();
  answer(302, "Contact: <sip:127.0.0.1:5082;transport=udp>\r\n");
  ASSERT_EQ(dum.sent.size(), 2u);
  for (int refresh = 0; refresh < 2; ++refresh) {
    const SipMessage& sent = dum.last();
    EXPECT_EQ(sent.header(h_RequestLine).uri().toString(), Data("sip:127.0.0.1:5082;transport=udp"));
    EXPECT_FALSE(sent.exists(h_Routes));
    EXPECT_FALSE(sent.hasForceTarget());
    ASSERT_EQ(sent.header(h_Contacts).size(), 1u);
    EXPECT_EQ(sent.header(h_Contacts).front().uri().param(p_transport), Data("udp"));
    answer(200, "Expires: 60\r\n");
    reg->requestRefresh();
  }
  EXPECT_EQ(reg->myContacts().front().uri().param(p_transport), Data("udp"));
}

// A registrar a redirect named that does not answer ends the attempt (the account's timed
// retry starts over at its own registrar), the reason naming where the phone was sent; an
// answer of that registrar's own keeps its reason.
TEST_F(RegistrationTest, AFailureAfterARedirectNamesIt) {
  handler.retryAnswer = 0;
  make();
  answer(302, "Contact: <sip:other.example.net:5090>\r\n");
  answer(408, "", false);
  EXPECT_EQ(handler.joined(), "onFailure 408;");
  EXPECT_EQ(handler.reason, "Answer (after a redirect to sip:other.example.net:5090)");
  EXPECT_EQ(dum.sent.size(), 2u);

  handler.calls.clear();
  dum.sent.clear();
  make();
  answer(302, "Contact: <sip:other.example.net:5090>\r\n");
  answer(480, "");
  EXPECT_EQ(handler.joined(), "onFailure 480;");
  EXPECT_EQ(handler.reason, "Answer");
}

TEST_F(RegistrationTest, RetryTimerSendsAgainAndTellsTheHandler) {
  handler.retryAnswer = 30;
  make();
  answer(503, "", false);
  ASSERT_EQ(dum.timers.size(), 1u);
  EXPECT_EQ(dum.timers[0].delayMs, 30000u);
  reg->onTimer(dum.timers[0].kind, dum.timers[0].seq);
  EXPECT_EQ(handler.joined(), "onRequestRetry 503;onRegistrationRetry first;");
  EXPECT_EQ(dum.sent.size(), 2u);
  EXPECT_EQ(reg->state(), ClientRegistration::Adding);
}

TEST_F(RegistrationTest, RemoveMyBindingsSendsTheRegistrarsFormWithExpiresZero) {
  make();
  answer(200, "Contact: <sip:alice@192.0.2.1:40000;rinstance=ri1>;expires=70, <sip:alice@9.9.9.9;rinstance=other>\r\n");
  reg->removeMyBindings(true);
  SipMessage& un = dum.last();
  ASSERT_EQ(un.header(h_Contacts).size(), 1u);
  EXPECT_EQ(un.header(h_Contacts).front().uri().host(), Data("192.0.2.1"));
  EXPECT_EQ(un.header(h_Contacts).front().param(p_expires), Data("0"));
  EXPECT_FALSE(un.exists(h_Expires));
  EXPECT_EQ(un.header(h_CSeq).sequence(), 2u);
  try {
    reg->removeMyBindings();
    FAIL() << "second removal accepted";
  } catch (const UsageUseException& e) {
    EXPECT_EQ(e.getMessage(), Data("Can't remove binding when already removing registration bindings"));
  }
  answer(200, "");
  EXPECT_EQ(handler.joined(), "onSuccess 200;onRemoved 200;");
  EXPECT_EQ(reg->state(), ClientRegistration::Ended);
  EXPECT_EQ(dum.ended.size(), 1u);
}

TEST_F(RegistrationTest, RemovalWithoutStopKeepsTheUsageAndNothingLeftToRemove) {
  make();
  answer(200, "");
  reg->removeMyBindings(false);
  answer(200, "");
  EXPECT_EQ(reg->state(), ClientRegistration::Registered);
  EXPECT_TRUE(dum.ended.empty());
  try {
    reg->removeMyBindings();
    FAIL() << "removal without bindings accepted";
  } catch (const UsageUseException& e) {
    EXPECT_EQ(e.getMessage(), Data("No bindings to remove"));
  }
}

TEST_F(RegistrationTest, RemovalWaitsForTheRequestInFlight) {
  make();
  reg->removeMyBindings(true);  // the first REGISTER is not answered yet
  EXPECT_EQ(dum.sent.size(), 1u);
  answer(200, "");
  ASSERT_EQ(dum.sent.size(), 2u);
  EXPECT_EQ(dum.last().header(h_Contacts).front().param(p_expires), Data("0"));
  answer(200, "");
  EXPECT_EQ(handler.joined(), "onSuccess 200;onRemoved 200;");
  EXPECT_EQ(reg->state(), ClientRegistration::Ended);
}

TEST_F(RegistrationTest, RemoveAllUsesTheStarContact) {
  make();
  answer(200, "");
  reg->removeAll(true);
  EXPECT_TRUE(dum.last().header(h_Contacts).front().isAllContacts());
  EXPECT_EQ(dum.last().header(h_Expires).value(), 0u);
  answer(200, "");
  EXPECT_EQ(reg->state(), ClientRegistration::Ended);
}

// Ended while the first REGISTER is unanswered: a grant is undone at once and nobody is told.
struct AbandonedCase {
  const char* name;
  std::vector<std::pair<int, std::string>> answers;  // to the REGISTER, then to the un-REGISTER
  size_t registersSent;
};

const char* const kGrant = "Contact: <sip:alice@192.0.2.1:40000;rinstance=ri1>;expires=70\r\n";
const char* const kChallenge = "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n\"\r\n";

class AbandonedRegistration : public RegistrationTest, public ::testing::WithParamInterface<AbandonedCase> {};

TEST_P(AbandonedRegistration, GrantIsUndoneSilently) {
  const auto& c = GetParam();
  make();
  reg->end();
  EXPECT_EQ(reg->state(), ClientRegistration::Adding);
  for (const auto& [code, extra] : c.answers) answer(code, extra);
  ASSERT_EQ(dum.sent.size(), c.registersSent);
  if (c.registersSent > 1) {
    const SipMessage& un = dum.last();
    ASSERT_EQ(un.header(h_Contacts).size(), 1u);
    EXPECT_EQ(un.header(h_Contacts).front().uri().host(), Data("192.0.2.1"));
    EXPECT_EQ(un.header(h_Contacts).front().param(p_expires), Data("0"));
  }
  EXPECT_EQ(handler.joined(), "");
  EXPECT_EQ(reg->state(), ClientRegistration::Ended);
  EXPECT_EQ(dum.ended.size(), 1u);
  EXPECT_TRUE(dum.timers.empty());
}

INSTANTIATE_TEST_SUITE_P(
    States, AbandonedRegistration,
    ::testing::Values(AbandonedCase{"grantedThenRemoved", {{100, ""}, {200, kGrant}, {200, ""}}, 2},
                      AbandonedCase{"grantedRemovalRefused", {{200, kGrant}, {500, ""}}, 2},
                      AbandonedCase{"grantedRemovalChallenged", {{200, kGrant}, {401, kChallenge}, {200, ""}}, 3},
                      AbandonedCase{"challenged", {{401, kChallenge}}, 1}, AbandonedCase{"refused", {{403, ""}}, 1},
                      AbandonedCase{"timedOut", {{408, ""}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistrationTest, EndAfterSuccessRemoves) {
  make();
  answer(200, "");
  reg->end();
  EXPECT_EQ(reg->state(), ClientRegistration::Removing);
  answer(500, "");
  EXPECT_EQ(handler.joined(), "onSuccess 200;onFailure 500;");
  EXPECT_EQ(reg->state(), ClientRegistration::Ended);
}

TEST_F(RegistrationTest, ServiceRouteIsLearnt) {
  make();
  answer(200, "Service-Route: <sip:orig@scscf.example.org;lr>\r\n");
  ASSERT_EQ(profile->getServiceRoute().size(), 1u);
  EXPECT_EQ(profile->getServiceRoute()[0].uri().host(), Data("scscf.example.org"));
}

}  // namespace
}  // namespace sip
