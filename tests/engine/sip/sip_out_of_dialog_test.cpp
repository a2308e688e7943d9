// Out-of-dialog requests through the engine: sipp as the account's registrar sends OPTIONS,
// NOTIFY and remote call control REFERs from its own address (each unmatched one answered
// with its reason, the forwarding update, "talk" for a ringing call and the forced busy acted
// on), and sipp from another port is refused. The push registration and the provider tokens
// against a service peer on 127.0.0.1, their NOTIFYs read field by field, their answers and
// the events, with no token in the log.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/loopback_uas.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_engine_fixture.h"
#include "engine/sip/sip_push_handler.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/SippUas.h"

namespace {

using sipenginetest::FixedRegistrar;
using sipenginetest::LoopbackUas;
using sipenginetest::PumpUntil;

struct HostEvent {
  int slot;
  qtx_id first;
  qtx_id second;
  int a;
  int b;
  std::string text;
  std::string text2;
};

std::mutex g_Mutex;
std::vector<HostEvent> g_Events;

void Record(HostEvent e) {
  std::lock_guard lock(g_Mutex);
  g_Events.push_back(std::move(e));
}
std::vector<HostEvent> Events(int slot) {
  std::lock_guard lock(g_Mutex);
  std::vector<HostEvent> out;
  for (const auto& e : g_Events) {
    if (e.slot == slot) out.push_back(e);
  }
  return out;
}

void OnRegistered(qtx_id user, const char*, int32_t, int32_t) { Record({1, user, 0, 0, 0, "", ""}); }
void OnCallCreated(qtx_id user, qtx_id call, const char*, const char*, const char*, const char*, int32_t) {
  Record({7, user, call, 0, 0, "", ""});
}
void OnCallRejected(qtx_id call, int32_t code) { Record({12, call, 0, code, 0, "", ""}); }
void OnServerFwd(qtx_id user, int32_t line, const char* address, int32_t voicemail) {
  Record({69, user, 0, line, voicemail, address ? address : "", ""});
}
void OnAutoAnswer(qtx_id call, int32_t delay) { Record({106, call, 0, delay, 0, "", ""}); }
void OnPushSuccess(qtx_id user, const char* device) { Record({90, user, 0, 0, 0, device ? device : "", ""}); }
void OnPushFailure(qtx_id user, int32_t code, int32_t retry) { Record({91, user, 0, code, retry, "", ""}); }
void OnProviderSuccess(qtx_id service, qtx_id provider, const char* id, const char* token) {
  Record({92, service, provider, 0, 0, id ? id : "", token ? token : ""});
}
void OnProviderFailure(qtx_id service, qtx_id provider, int32_t code, int32_t retry) {
  Record({93, service, provider, code, retry, "", ""});
}
void OnProviderRemoval(qtx_id service, qtx_id provider) { Record({94, service, provider, 0, 0, "", ""}); }

class OutOfDialog : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(g_Mutex);
      g_Events.clear();
    }
    SipEngineTest::SetUp();
    const std::pair<int, qtx_slot> slots[] = {
        {1, reinterpret_cast<qtx_slot>(&OnRegistered)},       {7, reinterpret_cast<qtx_slot>(&OnCallCreated)},
        {12, reinterpret_cast<qtx_slot>(&OnCallRejected)},    {69, reinterpret_cast<qtx_slot>(&OnServerFwd)},
        {106, reinterpret_cast<qtx_slot>(&OnAutoAnswer)},     {90, reinterpret_cast<qtx_slot>(&OnPushSuccess)},
        {91, reinterpret_cast<qtx_slot>(&OnPushFailure)},     {92, reinterpret_cast<qtx_slot>(&OnProviderSuccess)},
        {93, reinterpret_cast<qtx_slot>(&OnProviderFailure)}, {94, reinterpret_cast<qtx_slot>(&OnProviderRemoval)},
    };
    for (const auto& [slot, fn] : slots) callbacks_[slot] = fn;
  }
  static qtx_id AddAccount(int port, const char* name = "alice") {
    const std::string proxy = "127.0.0.1:" + std::to_string(port);
    return static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, name, "secret", proxy.c_str(), "127.0.0.1", name, "100"));
  }
  static bool Registered(qtx_id id) {
    for (const auto& e : Events(1)) {
      if (e.first == id) return true;
    }
    return false;
  }
};

bool Ended(sip::test::SippUas& sipp) {
  return PumpUntil([&] { return sipp.poll() >= 0; }, 40);
}

TEST_F(OutOfDialog, RequestsFromTheRegistrarGetTheirStatusAndStrangersAreRefused) {
  sip::test::SippUas registrar("../../../engine/sip/sipp/uas_register_then_ood.xml");
  ASSERT_TRUE(registrar.started());
  Start();
  qtx::hooktest::LogCapture log;
  const qtx_id id = AddAccount(registrar.port());
  ASSERT_EQ(qtxAddUserCodec(id, 0), 0);  // PCMU, which the call offers
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return !Events(7).empty(); }, 40)) << "no call from the registrar";
  const qtx_id call = Events(7).front().second;
  ASSERT_EQ(qtxCallRinging(call), 0);
  ASSERT_TRUE(Ended(registrar));
  EXPECT_EQ(registrar.poll(), 0) << "an answer was not the one expected";
  ASSERT_TRUE(PumpUntil([&] { return !Events(12).empty(); }));

  const auto forwards = Events(69);
  ASSERT_EQ(forwards.size(), 1u);
  EXPECT_EQ(forwards[0].first, id);
  EXPECT_EQ(forwards[0].a, 1);
  EXPECT_EQ(forwards[0].text, "2000");
  EXPECT_EQ(forwards[0].b, 0);
  const auto answers = Events(106);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, call);
  const auto rejected = Events(12);
  EXPECT_EQ(rejected[0].first, call);
  EXPECT_TRUE(sipenginetest::LogContains(log, "Could not match call to talk event request"));
  EXPECT_TRUE(sipenginetest::LogContains(log, "onReceivedRequest(REFER): can't parse remotecc-request"));

  // The same requests from another port act on nothing.
  sip::test::SippUas stranger("../../../engine/sip/sipp/uac_stranger_ood.xml",
                              {"127.0.0.1:" + std::to_string(Manager().GetUdpPort())});
  ASSERT_TRUE(stranger.started());
  ASSERT_TRUE(Ended(stranger));
  EXPECT_EQ(stranger.poll(), 0) << "a request from a stranger was not refused with 403";
  qtxPollEvents();
  EXPECT_EQ(Events(69).size(), 1u);
  EXPECT_EQ(Events(106).size(), 1u);
  EXPECT_TRUE(sipenginetest::LogContains(log, "refused, not from the server of user " + std::to_string(id)));
}

// ---- push and provider tokens ----

// The service: registers every account, answers NOTIFY "push" and "tokenreq" as told.
struct Service {
  std::mutex mutex;
  int pushStatus = 200;
  int tokenStatus = 200;
  std::string tokenHeader;  // extra header line of a tokenreq answer
  LoopbackUas peer{[this](const std::string& request) {
    std::lock_guard lock(mutex);
    if (request.rfind("REGISTER ", 0) == 0) {
      const std::string contact = FixedRegistrar::Line(request, "Contact");
      return LoopbackUas::Answer{200, contact + "\r\nExpires: 3600\r\n"};
    }
    if (request.find("\r\nEvent: tokenreq") != std::string::npos) return LoopbackUas::Answer{tokenStatus, tokenHeader};
    return LoopbackUas::Answer{pushStatus, ""};
  }};
  void Set(int push, int token, std::string header = "") {
    std::lock_guard lock(mutex);
    pushStatus = push;
    tokenStatus = token;
    tokenHeader = std::move(header);
  }
};

std::string Body(const std::string& message) {
  const size_t at = message.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : message.substr(at + 4);
}

TEST_F(OutOfDialog, PushNotifyFieldByField) {
  Service service;
  Start();
  const qtx_id alice = AddAccount(service.peer.port());
  ASSERT_EQ(qtxRegisterUser(alice), 0);
  ASSERT_TRUE(PumpUntil([&] { return Registered(alice); }));
  qtx::hooktest::LogCapture log;

  struct Case {
    int format;
    std::string token;
    int length;  // 0: the token as NUL-terminated text
    int expiry;
    const char* type;
    std::string body;
    const char* expires;  // the Expires line, or null for none
  };
  const std::string zero("tok\0zq-secret", 13);
  const Case cases[] = {
      {0, zero, 13, 3600, "application/vnd-push-wpn", zero, "Expires: 3600"},
      {1, "c2VjcmV0LWFwbi10b2tlbg==", 0, 1, "application/vnd-push-apn", "secret-apn-token", "Expires: 1"},
      {2, "gcm-tok-51c2", 0, 0, "application/vnd-push-gcm", "gcm-tok-51c2", nullptr},
      {7, "other-tok-8d1", 0, 60, "application/vnd-push-wpn", "other-tok-8d1", "Expires: 60"},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const size_t successes = Events(90).size();
    ASSERT_EQ(qtxPublishPushToken(alice, sent == 0 ? "" : "dev-42", c.format,
                                  reinterpret_cast<const uint8_t*>(c.token.c_str()), c.length, c.expiry),
              0);
    ASSERT_TRUE(PumpUntil([&] { return Events(90).size() > successes; }));
    const auto notifies = service.peer.Requests("NOTIFY");
    ASSERT_EQ(notifies.size(), ++sent);
    const std::string& n = notifies.back();
    EXPECT_EQ(n.rfind("NOTIFY sip:127.0.0.1", 0), 0u) << n;  // no user part
    EXPECT_EQ(FixedRegistrar::Line(n, "Event"), "Event: push");
    EXPECT_EQ(FixedRegistrar::Line(n, "Subscription-State"), "Subscription-State: terminated;reason=noresource");
    EXPECT_EQ(FixedRegistrar::Line(n, "Expires"), c.expires ? c.expires : "");
    EXPECT_EQ(FixedRegistrar::Line(n, "Content-Type"), std::string("Content-Type: ") + c.type);
    EXPECT_EQ(Body(n), c.body);
    const std::string device = FixedRegistrar::Line(n, "X-Device-Id");
    if (sent == 1) {
      // A generated UUID, kept by the next call without device id.
      EXPECT_EQ(device.size(), std::strlen("X-Device-Id: ") + 36) << device;
      EXPECT_EQ(Events(90).back().text, device.substr(std::strlen("X-Device-Id: ")));
    } else {
      EXPECT_EQ(device, "X-Device-Id: dev-42");
    }
  }
  EXPECT_TRUE(log.Has("Token: 7, "));

  // 503: retried after the back-off; 489: given up.
  service.Set(503, 200);
  const size_t before = service.peer.Requests("NOTIFY").size();
  ASSERT_EQ(qtxPublishPushToken(alice, nullptr, 0, reinterpret_cast<const uint8_t*>("t"), 0, 60), 0);
  ASSERT_TRUE(PumpUntil([&] { return Events(91).size() >= 2; }));
  EXPECT_EQ(Events(91)[0].b, 1);
  EXPECT_EQ(Events(91)[1].b, 2);
  EXPECT_GE(service.peer.Requests("NOTIFY").size(), before + 2);
  service.Set(489, 200);
  ASSERT_TRUE(PumpUntil([&] { return !Events(91).empty() && Events(91).back().b == -1; }, 40));
  const size_t afterGiveUp = service.peer.Requests("NOTIFY").size();
  EXPECT_EQ(Events(91).back().first, alice);

  for (const auto& line : log.Lines()) {
    for (const char* secret :
         {"zq-secret", "c2VjcmV0LWFwbi10b2tlbg==", "secret-apn-token", "gcm-tok-51c2", "other-tok-8d1"}) {
      EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    }
  }
  {
    std::lock_guard lock(Manager().Mutex());
    EXPECT_EQ(Manager().GetPushHandler()->Helper().GetState(), qtx::OodRequestHelper::Init);
  }
  EXPECT_EQ(service.peer.Requests("NOTIFY").size(), afterGiveUp);
}

TEST_F(OutOfDialog, ProviderTokensFieldByField) {
  Service service;
  Start();
  const qtx_id alice = AddAccount(service.peer.port());
  const qtx_id bob = AddAccount(service.peer.port(), "bob");
  ASSERT_EQ(qtxRegisterUser(alice), 0);
  ASSERT_TRUE(PumpUntil([&] { return Registered(alice); }));
  qtx::hooktest::LogCapture log;
  const qtx_id any = static_cast<qtx_id>(-1);

  EXPECT_EQ(qtxRequestProviderToken(any, 999999, "p", nullptr, 60), -1);  // unknown provider
  EXPECT_EQ(qtxRequestProviderToken(999999, bob, "p", nullptr, 60), -1);  // unknown service
  // Before the push registration the request waits for the service account.
  ASSERT_EQ(qtxRequestProviderToken(any, bob, "prov-bob", "cached-7e2a", 600), 0);
  EXPECT_TRUE(log.Has("Delaying start until service user is set"));
  EXPECT_TRUE(service.peer.Requests("NOTIFY").empty());

  service.Set(200, 200, "x-provider-token: fresh-token-3b9\r\n");
  ASSERT_EQ(qtxPublishPushToken(alice, "dev-1", 0, reinterpret_cast<const uint8_t*>("push-tok-1"), 0, 3600), 0);
  ASSERT_TRUE(PumpUntil([&] { return !Events(92).empty(); }));
  EXPECT_TRUE(log.Has("Executing delayed start"));
  ASSERT_EQ(Events(90).size(), 1u);  // the push success came first
  const auto requests = service.peer.Requests("NOTIFY");
  ASSERT_EQ(requests.size(), 2u);
  const std::string& t = requests[1];
  EXPECT_EQ(t.rfind("NOTIFY sip:127.0.0.1", 0), 0u) << t;
  EXPECT_EQ(FixedRegistrar::Line(t, "Event"), "Event: tokenreq");
  EXPECT_EQ(FixedRegistrar::Line(t, "Subscription-State"), "Subscription-State: terminated;reason=noresource");
  EXPECT_EQ(FixedRegistrar::Line(t, "Expires"), "Expires: 600");
  EXPECT_EQ(FixedRegistrar::Line(t, "X-Provider-Id"), "X-Provider-Id: prov-bob");
  EXPECT_EQ(FixedRegistrar::Line(t, "X-Provider-Token"), "X-Provider-Token: cached-7e2a");
  EXPECT_EQ(Body(t), "");
  const HostEvent got = Events(92).front();
  EXPECT_EQ(got.first, alice);
  EXPECT_EQ(got.second, bob);
  EXPECT_EQ(got.text, "prov-bob");
  EXPECT_EQ(got.text2, "fresh-token-3b9");
  {
    std::lock_guard lock(Manager().Mutex());
    auto provider = Manager().GetSipUser(bob);
    EXPECT_EQ(provider->GetPushToken(), "fresh-token-3b9");
    EXPECT_EQ(Manager().GetPushHandler()->FindProvider(bob)->GetState(), qtx::SipPushHandler::Provider::State_Init);
  }
  // Another service account is refused; a removal sends Expires 0 and the token.
  const qtx_id carol = AddAccount(service.peer.port(), "carol");
  EXPECT_EQ(qtxRequestProviderToken(carol, bob, "x", nullptr, 60), -2);
  ASSERT_EQ(qtxRemoveProviderToken(any, bob, "ignored", nullptr), 0);
  ASSERT_TRUE(PumpUntil([&] { return !Events(94).empty(); }));
  const std::string removal = service.peer.Requests("NOTIFY").back();
  EXPECT_EQ(FixedRegistrar::Line(removal, "Expires"), "Expires: 0");
  EXPECT_EQ(FixedRegistrar::Line(removal, "X-Provider-Id"), "X-Provider-Id: prov-bob");
  EXPECT_EQ(FixedRegistrar::Line(removal, "X-Provider-Token"), "X-Provider-Token: fresh-token-3b9");
  {
    std::lock_guard lock(Manager().Mutex());
    EXPECT_EQ(Manager().GetSipUser(bob)->GetPushToken(), "");
  }
  // A removal for an account never asked for needs a provider id.
  EXPECT_EQ(qtxRemoveProviderToken(any, carol, nullptr, nullptr), -2);
  EXPECT_TRUE(log.Has("Need a proper provider Id for this user"));

  // 484 gives up at once.
  service.Set(200, 484);
  ASSERT_EQ(qtxRequestProviderToken(any, carol, "prov-carol", nullptr, 60), 0);
  ASSERT_TRUE(PumpUntil([&] { return !Events(93).empty(); }));
  EXPECT_EQ(Events(93).back().second, carol);
  EXPECT_EQ(Events(93).back().b, -1);
  EXPECT_TRUE(log.Has("fatal error, giving up"));

  // A 2xx without token: the cached one stands; with no cached one either it is a failure.
  service.Set(200, 200);
  const qtx_id dave = AddAccount(service.peer.port(), "dave");
  const qtx_id erin = AddAccount(service.peer.port(), "erin");
  ASSERT_EQ(qtxRequestProviderToken(any, dave, "prov-dave", "dave-cache-41", 60), 0);
  ASSERT_TRUE(PumpUntil([&] { return Events(92).size() == 2; }));
  EXPECT_EQ(Events(92).back().second, dave);
  EXPECT_EQ(Events(92).back().text2, "dave-cache-41");
  {
    std::lock_guard lock(Manager().Mutex());
    EXPECT_EQ(Manager().GetSipUser(dave)->GetPushToken(), "dave-cache-41");
  }
  const size_t failures = Events(93).size();
  ASSERT_EQ(qtxRequestProviderToken(any, erin, "prov-erin", nullptr, 60), 0);
  ASSERT_TRUE(PumpUntil([&] { return Events(93).size() > failures; }));
  EXPECT_EQ(Events(93).back().second, erin);
  EXPECT_EQ(Events(93).back().b, -1);
  EXPECT_TRUE(log.Has("Broken response from server (no token and no cache)"));

  // The service account goes: the push registration and every provider stop.
  ASSERT_EQ(qtxRemoveUser(alice), 0);
  {
    std::lock_guard lock(Manager().Mutex());
    EXPECT_EQ(Manager().GetPushHandler()->GetServiceUserId(), qtx::SipPushHandler::kNoUser);
    EXPECT_EQ(Manager().GetPushHandler()->Helper().GetState(), qtx::OodRequestHelper::Init);
  }

  for (const auto& line : log.Lines()) {
    for (const char* secret : {"cached-7e2a", "fresh-token-3b9", "push-tok-1", "dave-cache-41"}) {
      EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    }
  }
}

}  // namespace
