// The test phone in a network namespace of its own (it takes the fixed ports 5061 and 1978):
// kamailio as registrar there, the account's REGISTER and its success reaching the harness.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/glue/Binding.h"
#include "app/glue/EngineTable.h"
#include "app/glue/GenericPhone.h"
#include "peer/kamailio.h"
#include "peer/loopback_namespace.h"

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
  bool registered = false;
};

TEST(GenericPhone, RegistersItsAccountAtKamailioOnTheFixedPorts) {
  const int rc = peertest::InLoopbackNamespace([] {
    peertest::Kamailio kamailio;
    CHILD_CHECK(kamailio.ok(), 1);
    GenericPhoneAccount account{"alice", "secret", "127.0.0.1:" + std::to_string(kamailio.port())};
    Harness phone(account);
    CHILD_CHECK(phone.UserControl() != nullptr, 2);
    // The 3600 s expiry waits for the engine's registration-time entry: until then the
    // registration is started with the account's default.
    if (!phone.registered) XWrapperImp::Engine().RegisterUser(phone.UserControl()->GetHandle());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!phone.registered && std::chrono::steady_clock::now() < end) {
      XWrapperImp::Engine().WaitForEvents(50);
      phone.PollEvents();
    }
    CHILD_CHECK(phone.registered, 3);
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
