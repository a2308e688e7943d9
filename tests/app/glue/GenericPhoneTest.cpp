// The test phone in a network namespace of its own (it takes the fixed ports 5061 and 1978):
// its IAX2 manager on 1978, kamailio as registrar there, the account's REGISTER and its success
// reaching the harness, the expiry it asked for granted, a call's offer carrying the account's
// codecs, a watcher's presence subscription accepted with the phone's note, and that note in
// the phone's publication at a presence server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/glue/Binding.h"
#include "app/glue/EngineTable.h"
#include "app/glue/GenericPhone.h"
#include "engine/sip/loopback_uas.h"
#include "peer/kamailio.h"
#include "peer/loopback_namespace.h"
#include "sip/dum/SippUas.h"

namespace {

// The concrete harness: the host operations the phone leaves to its deriving program, and
// what reached the account's handler.
class Harness : public CGenericPhone {
 public:
  using CGenericPhone::CGenericPhone;
  bool OnShutdown(bool) override { return false; }
  bool SendPhoneMessage(const std::u16string&, const std::vector<CVariant>&) override { return false; }
  void OnRegistered(const char* uri, int32_t a, int32_t b) override {
    registered = true;
    CGenericPhone::OnRegistered(uri, a, b);
  }
  void OnPublicationSucceeded() override { published = true; }
  bool registered = false;
  bool published = false;
};

TEST(GenericPhone, RegistersItsAccountAtKamailioOnTheFixedPorts) {
  const int rc = peertest::InLoopbackNamespace([] {
    peertest::Kamailio kamailio;
    CHILD_CHECK(kamailio.ok(), 1);
    GenericPhoneAccount account{"alice", "secret", "127.0.0.1:" + std::to_string(kamailio.port())};
    Harness phone(account);
    CHILD_CHECK(phone.UserControl() != nullptr, 2);
    int iaxPort = 0;
    CHILD_CHECK(XWrapperImp::Engine().IsCallManagerRunning(1, &iaxPort) == 0 && iaxPort == CGenericPhone::kIaxPort, 20);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!phone.registered && std::chrono::steady_clock::now() < end) {
      XWrapperImp::Engine().WaitForEvents(50);
      phone.PollEvents();
    }
    CHILD_CHECK(phone.registered, 3);
    // kamailio's registrar allows up to 3600 s: the phone's 3600 is granted as asked.
    int granted = 0;
    CHILD_CHECK(XWrapperImp::Engine().GetUserRegistrationTime(phone.UserControl()->GetHandle(), &granted) == 0, 4);
    CHILD_CHECK(granted == 3600, 5);
    // A call from the account offers its codecs in its order, G.729 (18), PCMU (0), PCMA (8),
    // GSM (3), and the telephone events (101) beside them: no other codec.
    sipenginetest::LoopbackUas peer([](const std::string&) { return sipenginetest::LoopbackUas::Answer{486, ""}; });
    XWrapperImp::ICallControl* call = nullptr;
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(peer.port());
    CHILD_CHECK(phone.UserControl()->CreateCall(target.c_str(), nullptr, &call) == 0, 6);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (peer.Requests("INVITE").empty() && std::chrono::steady_clock::now() < until) {
      XWrapperImp::Engine().WaitForEvents(50);
      phone.PollEvents();
    }
    CHILD_CHECK(!peer.Requests("INVITE").empty(), 7);
    std::vector<int> payloads;
    for (int pt : sipenginetest::AudioPayloads(peer.Requests("INVITE").front()))
      if (pt != 101) payloads.push_back(pt);
    CHILD_CHECK((payloads == std::vector<int>{18, 0, 8, 3}), 8);
    call->Release();
    return 0;
  });
  if (rc == peertest::kNamespaceSkip) GTEST_SKIP() << "no permission to make a network namespace (unshare -n needs root)";
  EXPECT_EQ(rc, 0) << "failed at step " << rc;
}

// A watcher (sipp) subscribes to the account's presence at the phone's fixed port: the phone
// accepts it by itself, and the open NOTIFY carries "I am here!".
TEST(GenericPhone, AcceptsAWatchersPresenceSubscriptionWithItsNote) {
  const int rc = peertest::InLoopbackNamespace([] {
    peertest::Kamailio kamailio;
    CHILD_CHECK(kamailio.ok(), 1);
    Harness phone(GenericPhoneAccount{"alice", "secret", "127.0.0.1:" + std::to_string(kamailio.port())});
    CHILD_CHECK(phone.UserControl() != nullptr, 2);
    sip::test::SippUas watcher("../../../app/glue/sipp/uac_presence_accepted.xml", {"127.0.0.1:5061"});
    CHILD_CHECK(watcher.started(), 3);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (watcher.poll() < 0 && std::chrono::steady_clock::now() < end) {
      XWrapperImp::Engine().WaitForEvents(50);
      phone.PollEvents();
    }
    CHILD_CHECK(watcher.poll() == 0, 4);  // 202, pending, then open with the note
    return 0;
  });
  if (rc == peertest::kNamespaceSkip) GTEST_SKIP() << "no permission to make a network namespace (unshare -n needs root)";
  EXPECT_EQ(rc, 0) << "failed at step " << rc;
}

// kamailio as presence server: the phone's publication there holds its note, which a
// watcher subscribing at the server (sipp) is told.
TEST(GenericPhone, PublishesItsNoteAtThePresenceServer) {
  const int rc = peertest::InLoopbackNamespace([] {
    peertest::Kamailio kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}},
                                {"version", "presentity", "active_watchers", "watchers", "xcap", "pua"});
    CHILD_CHECK(kamailio.ok(), 1);
    Harness phone(GenericPhoneAccount{"alice", "secret", "127.0.0.1:" + std::to_string(kamailio.port())});
    CHILD_CHECK(phone.UserControl() != nullptr, 2);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(phone.registered && phone.published) && std::chrono::steady_clock::now() < end) {
      XWrapperImp::Engine().WaitForEvents(50);
      phone.PollEvents();
    }
    CHILD_CHECK(phone.registered && phone.published, 3);
    sip::test::SippUas watcher("../../../app/glue/sipp/uac_presence_at_server.xml",
                               {"127.0.0.1:" + std::to_string(kamailio.port())});
    CHILD_CHECK(watcher.started(), 4);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (watcher.poll() < 0 && std::chrono::steady_clock::now() < until) {
      XWrapperImp::Engine().WaitForEvents(50);
      phone.PollEvents();
    }
    CHILD_CHECK(watcher.poll() == 0, 5);
    return 0;
  });
  if (rc == peertest::kNamespaceSkip) GTEST_SKIP() << "no permission to make a network namespace (unshare -n needs root)";
  EXPECT_EQ(rc, 0) << "failed at step " << rc;
}

TEST(GenericPhone, WithoutAnAccountItStillStopsAndUnbinds) {
  const int rc = peertest::InLoopbackNamespace([] {
    { Harness phone(GenericPhoneAccount{"", "", ""}); CHILD_CHECK(phone.UserControl() == nullptr, 1); }
    CHILD_CHECK(XWrapperImp::CallbackTable() == nullptr, 2);
    return 0;
  });
  if (rc == peertest::kNamespaceSkip) GTEST_SKIP() << "no permission to make a network namespace (unshare -n needs root)";
  EXPECT_EQ(rc, 0) << "failed at step " << rc;
}

}  // namespace
