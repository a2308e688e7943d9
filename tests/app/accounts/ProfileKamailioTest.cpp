// The presence profile on the real engine against kamailio on 127.0.0.1 (UDP, digest): an
// account applied registers, "offline" unregisters every account and "online" registers
// them again, and kamailio holds the account's binding exactly while it is registered (an
// OPTIONS the test sends to the account's address is forwarded, or answered 404).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "../phone/PhoneTestHost.h"
#include "app/accounts/Accounts.h"
#include "app/accounts/Profile.h"
#include "app/glue/EngineTable.h"
#include "app/glue/GlueFunctions.h"
#include "peer/kamailio.h"
#include "peer/peer_port.h"

namespace phonetest {
namespace {

// The status code of kamailio's final answer to an OPTIONS for user at 127.0.0.1:port; 0
// when none came within five seconds. The forwarded request is answered by the account's
// engine while the test thread waits, since the engine's SIP stack runs on its own threads.
int OptionsStatus(int port, const std::string& user) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  const std::string self = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  const std::string target = "sip:" + user + "@127.0.0.1:" + std::to_string(port);
  const std::string request = "OPTIONS " + target + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP " + self +
                              ";branch=z9hG4bK-profile-" + std::to_string(::getpid()) + "-" +
                              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                              "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@" + self + ">;tag=t1\r\nTo: <" + target +
                              ">\r\nCall-ID: profile-" + std::to_string(::getpid()) + "@" + self +
                              "\r\nCSeq: 1 OPTIONS\r\nContact: <sip:probe@" + self + ">\r\nContent-Length: 0\r\n\r\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (status < 200 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 12 && std::string(buffer, 8) == "SIP/2.0 ") status = std::atoi(std::string(buffer + 8, 3).c_str());
  }
  ::close(fd);
  return status;
}

class ProfileKamailioTest : public ::testing::Test, public PhoneHostFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kamailio_.ok());
    ASSERT_NE(StartPhone(), nullptr);
    phone->GetOptions().sip.useRandomPort = CPropertyBoolean(false);
    phone->GetOptions().sip.port = CPropertyIntegerBase<int>(peertest::FreeLoopbackPort());
    // No STUN server: the test talks to 127.0.0.1 only, and discovery would hold the
    // registrations back.
    phone->GetOptions().stun.mode.SetValue(eSTUNModeDisabled);
    phone->ApplyOptions();
    ASSERT_TRUE(XWrapperImp::IsEngineRunning());
  }
  void TearDown() override {
    phone->GetOptions().accounts.Clear();
    StopPhone();
  }
  // Delivers the engine's events on this (the application) thread until done, at most 15 s.
  static bool Pump(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      XWrapperImp::Engine().WaitForEvents(20);
      XWrapperImp::PollEvents();
      AppLoop().RunWithTimeout(0);
    }
    return done();
  }
  CAccount* AddAccount() {
    auto* account = new CAccount(phone);
    account->AddRef();
    const TRefCountPtr<CAccount> held = TRefCountPtr<CAccount>::Adopt(account);
    account->name = CPropertyString(u"office");
    account->username = CPropertyString(u"alice");
    account->password = CPropertyPassword(u"secret");
    account->context = CPropertyString(UTF8ToU16("127.0.0.1:" + std::to_string(kamailio_.port())));
    phone->AddAccount(account);
    return account;
  }
  std::string Log() {
    std::string out;
    for (const auto& line : log_.Lines())
      if (line.text.find("ccount") != std::string::npos || line.text.find("egist") != std::string::npos)
        out += line.text + "\n";
    return out;
  }
  peertest::Kamailio kamailio_;
  LogCapture log_;
};

TEST_F(ProfileKamailioTest, OfflineUnregistersEveryAccountAndOnlineRegistersThemAgain) {
  CAccount* account = AddAccount();
  CProfile& profile = phone->GetOptions().profile;
  ASSERT_EQ(profile.GetState(), PRESENCE_OFFLINE);
  EXPECT_EQ(OptionsStatus(kamailio_.port(), "alice"), 404);

  account->UpdateOptions(false);
  ASSERT_TRUE(account->userControl);
  ASSERT_TRUE(account->Register(true));
  ASSERT_TRUE(Pump([&] { return account->IsRegistered(); })) << account->state.GetValue();
  // The first registration brings the last manual online state back.
  EXPECT_EQ(profile.GetState(), PRESENCE_ONLINE);
  EXPECT_NE(OptionsStatus(kamailio_.port(), "alice"), 404);

  RecordingProvider& api = provider;
  EXPECT_TRUE(api.Set(profile, u"state", CVariant(static_cast<int>(PRESENCE_OFFLINE))));
  EXPECT_EQ(account->registrationWish, CAccount::eWishUnregisteredByProfile);
  ASSERT_TRUE(Pump([&] { return account->state.GetValue() == EACCOUNT_STATE_NOT_REGISTERED; }))
      << account->state.GetValue() << Log();
  EXPECT_EQ(profile.GetState(), PRESENCE_OFFLINE);
  EXPECT_EQ(OptionsStatus(kamailio_.port(), "alice"), 404);

  EXPECT_TRUE(api.Set(profile, u"state", CVariant(static_cast<int>(PRESENCE_BUSY))));
  EXPECT_EQ(account->registrationWish, CAccount::eWishRegister);
  ASSERT_TRUE(Pump([&] { return account->IsRegistered(); })) << account->state.GetValue();
  EXPECT_EQ(profile.GetState(), PRESENCE_BUSY);
  EXPECT_EQ(profile.GetLastManualOnlineState(), PRESENCE_BUSY);
  EXPECT_NE(OptionsStatus(kamailio_.port(), "alice"), 404);
}

}  // namespace
}  // namespace phonetest
