// SIP calls through the engine's entries against sipp on 127.0.0.1, for the call features
// beyond set-up and tear-down: the user's keys reaching a KPML subscriber of the call, a
// redirection (also one whose Contact does not parse); and the port check of peers' texts.
#include <gtest/gtest.h>

#include "engine/api/entries.h"
#include "engine/sip/sip_calls_fixture.h"
#include "engine/sip/sip_text_checks.h"

namespace {

using namespace sipcallstest;

// The keys pressed through qtxCallSendDtmf reach the subscriber that names the call's dialog,
// whether they come before its SUBSCRIBE (kept for it) or after.
TEST_F(Calls, KeysOfAKpmlCallReachItsSubscriber) {
  Start();
  const qtx_id user = AddAccount();
  ASSERT_EQ(qtxSetUserKpmlEnabled(user, 1), 0);
  sip::test::SippUas sipp(Scenario("uac_call_kpml.xml"), Caller("alice", {"-cid_str", "kp%u-%p"}));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; })) << "no CCallCreated";
  const qtx_id call = FirstCallWith(7);
  ASSERT_EQ(qtxCallRinging(call), 0);
  ASSERT_EQ(qtxCallAccept(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); })) << "no CCallAccepted";
  EXPECT_EQ(qtxCallSendDtmf(call, 1), 0);
  EXPECT_EQ(qtxCallSendDtmf(call, 2), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "202, the empty NOTIFY, then digits 12 tagged pin";
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 15); })) << "CCallHangup after the peer's BYE";
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}

void OnRedirected(qtx_id call, const char* display, const char* user, const char* uri) {
  Record({26, call, 0, 0, std::string(display) + "|" + user + "|" + uri});
}

// 302: the first Contact's display name (else its user part), user part and address; a
// Contact that does not parse redirects nowhere, and the call still ends as turned down.
TEST_F(Calls, RedirectionNamesTheNewTarget) {
  callbacks_[26] = reinterpret_cast<qtx_slot>(&OnRedirected);
  Start();
  const qtx_id user = AddAccount();
  const struct {
    const char* contact;
    const char* event;  // empty: none
  } rows[] = {
      {"\"Carol\" <sip:carol@example.com:5070>", "Carol|carol|carol@example.com:5070"},
      {"<sip:1002@127.0.0.1>", "1002|1002|1002@127.0.0.1"},
      {"<sip:bad@[::1>", ""},
  };
  for (const auto& row : rows) {
    sip::test::SippUas sipp(Scenario("uas_call_redirected.xml"), {"-key", "contact", row.contact});
    ASSERT_TRUE(sipp.started());
    qtx_id call = 0;
    const std::string target = "sip:moved@127.0.0.1:" + std::to_string(sipp.port());
    ASSERT_EQ(qtxCallCreate(user, target.c_str(), &call), 0);
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 12) || Has(call, 22); })) << row.contact;
    ASSERT_TRUE(SippDone(sipp));
    EXPECT_EQ(sipp.poll(), 0) << row.contact;
    std::string redirected;
    for (const auto& e : Events(call)) {
      if (e.slot == 26) redirected = e.text;
    }
    EXPECT_EQ(redirected, row.event) << row.contact;
    EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  }
}

TEST(PortFromText, Table) {
  const struct {
    const char* text;
    int port;
  } rows[] = {{"5060", 5060}, {"1", 1}, {"65535", 65535}, {"65536", 0}, {"0", 0}, {"", 0},
              {"-5", 0},      {"+5", 0}, {"5060x", 0},    {"99999999999", 0}, {" 5", 0}};
  for (const auto& row : rows) EXPECT_EQ(qtx::PortFromText(sip::Data(row.text)), row.port) << row.text;
}

}  // namespace
