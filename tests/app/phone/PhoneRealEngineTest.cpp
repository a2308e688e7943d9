// The phone on the real engine in the test host, with a temporary data folder: the first
// application starts the engine on the options' SIP port, an unchanged one keeps it, a new
// port restarts it; IAX2 is reported not running; Config.xml is private to the user.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PhoneTestHost.h"
#include "app/glue/EngineTable.h"
#include "app/glue/GlueFunctions.h"
#include "peer/peer_port.h"

namespace phonetest {
namespace {

// True when a UDP socket of the test can take 127.0.0.1:port.
bool CanBindUdp(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return bound;
}

class PhoneRealEngineTest : public ::testing::Test, public PhoneHostFixture {
 protected:
  void SetUp() override { ASSERT_NE(StartPhone(), nullptr); }
  void TearDown() override { StopPhone(); }
  static int SipPort() { return static_cast<int>(XWrapperImp::Engine().GetSipPort()); }
  LogCapture log_;
};

TEST_F(PhoneRealEngineTest, SipPortFollowsTheOptions) {
  const int port = peertest::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  phone->GetOptions().sip.useRandomPort = CPropertyBoolean(false);
  phone->GetOptions().sip.port = CPropertyIntegerBase<int>(port);
  TakePhoneEvents();
  phone->ApplyOptions();
  ASSERT_TRUE(XWrapperImp::IsEngineRunning());
  EXPECT_EQ(SipPort(), port);
  EXPECT_FALSE(CanBindUdp(port));
  const auto events = TakePhoneEvents(u"protocol_initialization");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "(STRING)protocol_initialization|(STRING)|(LONG)0");
  // The IAX2 manager runs too (on its port, or one the system chose): no failure arguments.
  EXPECT_EQ(events[1], "(STRING)protocol_initialization|(STRING)|(LONG)1") << events[1];

  phone->ApplyOptions();  // nothing changed: the engine keeps running as it was
  EXPECT_EQ(SipPort(), port);
  EXPECT_TRUE(TakePhoneEvents(u"protocol_initialization").empty());

  const int next = peertest::FreeLoopbackPort();
  ASSERT_GT(next, 0);
  phone->GetOptions().sip.port = CPropertyIntegerBase<int>(next);
  phone->ApplyOptions();
  EXPECT_EQ(SipPort(), next);
  EXPECT_FALSE(CanBindUdp(next));
  EXPECT_TRUE(CanBindUdp(port));
  EXPECT_EQ(TakePhoneEvents(u"protocol_initialization").size(), 2u);
}

TEST_F(PhoneRealEngineTest, ConfigFileIsPrivate) {
  phone->PersistOptions(true);
  struct stat st {};
  ASSERT_EQ(::stat((DataFolder() + "/Config.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ReadBytes(DataFolder() + "/Config.xml");
  EXPECT_NE(text.find("<options"), std::string::npos) << text;
}

}  // namespace
}  // namespace phonetest
