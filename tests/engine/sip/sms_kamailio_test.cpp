// A sent SMS read by an independent decoder: kamailio with its smsops module as the service
// centre on 127.0.0.1 (tests/engine/sip/kamailio/sms_centre.cfg.in). Its route answers 200
// only when the RP-DATA and SMS-SUBMIT it decoded hold what the test sent, and then sends the
// RP-ACK the module builds back to the account, which must reach the host as CSMSDelivered
// for the message the entry returned; a text it did not expect is refused, as CSMSFailed. The numbers have an even
// count of digits: smsops reads the filler of an odd one in an RP address as a digit of its own ("?").
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/core/proto_type.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/sip_engine_fixture.h"
#include "engine/sip/sip_q850.h"
#include "engine/sip/sip_settings_entries.h"
#include "engine/sip/sms_entries.h"
#include "engine/sip/sms_host_events.h"
#include "peer/kamailio.h"

namespace {

using sipenginetest::PumpUntil;

std::vector<std::string>& g_events = smstest::SmsEvents();  // host thread only
using smstest::Id;

class SmsKamailio : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    g_events.clear();
    SipEngineTest::SetUp();
    smstest::InstallSmsCallbacks(callbacks_);
  }
  bool Saw(const std::string& event) {
    return PumpUntil([&] { return std::find(g_events.begin(), g_events.end(), event) != g_events.end(); });
  }
};

TEST_F(SmsKamailio, CentreDecodesOurSubmitAndAcknowledges) {
  const struct {
    const char* name;
    bool centre;  // the account's SMS centre setting
    const char* rpDestination;
    const char* expected;  // the text the centre takes; another is refused with 488
  } rows[] = {
      {"to the number", false, "49170123", "Hello world"},
      {"through the SMS centre", true, "49123456", "Hello world"},
      {"another text than the centre expects", false, "49170123", "Hello there"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    peertest::Kamailio smsc("tests/engine/sip/kamailio/sms_centre.cfg.in",
                            {{"SMSC", r.rpDestination}, {"NUMBER", "49170123"}, {"TEXT", r.expected}});
    ASSERT_TRUE(smsc.ok()) << "kamailio did not start:\n" << smsc.log();
    g_events.clear();
    Start();
    const std::string realm = "127.0.0.1:" + std::to_string(smsc.port());
    const auto user =
        static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
    ASSERT_EQ(qtxRegisterUser(user), 0);
    ASSERT_TRUE(Saw("registered " + Id(user))) << smsc.log();
    if (r.centre) {
      ASSERT_EQ(qtxSetUserSMSCenterUri(user, ("sip:+49123456@" + realm).c_str()), 0);
      ASSERT_EQ(qtxSetUserUseSMSCenter(user, 1), 0);
    }
    qtx_id message = 0;
    ASSERT_EQ(qtxSendSMS(user, "+49170123", 33, "Hello world", 0, &message), 0);
    if (std::string(r.expected) == "Hello world") {
      EXPECT_TRUE(Saw("accepted " + Id(message))) << smsc.log();
      EXPECT_TRUE(Saw("delivered " + Id(user) + " " + Id(message) + " 33 +49170123")) << smsc.log();
    } else {
      EXPECT_TRUE(Saw("failed " + Id(user) + " " + Id(message) + " 33 " + std::to_string(qtx::SipCodeToQ850Cause(488))))
          << smsc.log();
    }
    qtxDestroyCallManager();
  }
}

}  // namespace
