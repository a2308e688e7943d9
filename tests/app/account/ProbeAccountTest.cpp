// The account probe in the phone on the real engine, against kamailio on 127.0.0.1 without
// TLS: the SIP run's stages, the transport found, the settings the engine refuses, and the
// probes that cannot run. Peers on 127.0.0.1 only.
#include "app/account/ProbeAccount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/phone/PhoneTestHost.h"
#include "app/glue/EngineTable.h"
#include "app/glue/GlueFunctions.h"
#include "peer/kamailio.h"
#include "peer/peer_port.h"

namespace phonetest {
namespace {

class ProbeAccountTest : public ::testing::Test, public PhoneHostFixture {
 protected:
  void SetUp() override {
    ASSERT_NE(StartPhone(), nullptr);
    phone->GetOptions().sip.useRandomPort = CPropertyBoolean(false);
    phone->GetOptions().sip.port = CPropertyIntegerBase<int>(peertest::FreeLoopbackPort());
    phone->ApplyOptions();
    ASSERT_TRUE(XWrapperImp::IsEngineRunning());
    provider.fired.clear();
  }
  void TearDown() override { StopPhone(); }

  struct Report {
    std::u16string status;
    bool isError = false;
    std::u16string errorText;
  };
  // The "probe-account" callbacks fired for probe since the last take.
  std::vector<Report> Take(const CProbeAccount& probe) {
    std::vector<Report> out;
    for (const auto& [kind, args] : provider.fired) {
      if (kind != eAPICallbackProbeAccount || args.size() != 3) continue;
      if (args[0].GetNumber() != probe.GetIdentity()) continue;
      out.push_back({args[1].GetText(), probe.GetError()->IsError(), probe.GetError()->text.GetValue()});
    }
    provider.fired.clear();
    return out;
  }
  static bool Ended(const std::vector<Report>& reports) {
    return !reports.empty() && (reports.back().status == u"success" || reports.back().status == u"failed");
  }
  // Runs the application loop until the probe's run ended; its callbacks in order.
  std::vector<Report> RunToEnd(const CProbeAccount& probe) {
    std::vector<Report> all;
    // The TLS and TCP attempts may each wait out the engine's 3 s per transport.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Ended(all) && std::chrono::steady_clock::now() < deadline) {
      XWrapperImp::Engine().WaitForEvents(20);
      XWrapperImp::PollEvents();
      for (Report& r : Take(probe)) all.push_back(r);
    }
    return all;
  }
  // alice at kamailio's address, with its digest password.
  static AccountInitParams AtKamailio(const peertest::Kamailio& kamailio) {
    return AccountInitParams(UTF8ToU16("alice@127.0.0.1:" + std::to_string(kamailio.port())), u"secret", u"", u"",
                             u"");
  }
  static std::vector<std::u16string> Statuses(const std::vector<Report>& reports) {
    std::vector<std::u16string> out;
    for (const Report& r : reports) out.push_back(r.status);
    return out;
  }
};

TEST_F(ProbeAccountTest, FindsTcpWhenTlsIsClosed) {
  peertest::Kamailio kamailio;
  ASSERT_TRUE(kamailio.ok());
  CProbeAccount probe(phone, EACCOUNT_PROTOCOL_SIP);
  ASSERT_TRUE(probe.Start(u"Office", AtKamailio(kamailio)));
  EXPECT_TRUE(probe.IsRunning());
  const std::vector<Report> reports = RunToEnd(probe);
  const std::vector<std::u16string> statuses = Statuses(reports);
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses.front(), u"config");
  EXPECT_EQ(statuses.back(), u"success");
  // Nothing answers TLS on kamailio's port: the attempt runs out its 3 s before TCP is tried.
  std::vector<std::u16string> stages;
  for (const std::u16string& s : statuses)
    if (stages.empty() || stages.back() != s) stages.push_back(s);
  EXPECT_EQ(stages, (std::vector<std::u16string>{u"config", u"tls", u"tcp", u"success"}));
  EXPECT_FALSE(reports.back().isError);
  EXPECT_EQ(probe.GetTransport(), 1);
  EXPECT_FALSE(probe.IsRunning());
  EXPECT_EQ(probe.GetName(), u"Office");
  EXPECT_EQ(probe.GetSettings().UserName(), u"alice");

  RecordingProvider& p = provider;
  EXPECT_EQ(p.Get(probe, u"name").second.GetText(), u"Office");
  EXPECT_EQ(p.Get(probe, u"type").second.GetNumber(), 0u);
  EXPECT_FALSE(p.Set(probe, u"name", CVariant(u"other")));
  EXPECT_FALSE(p.Set(probe, u"type", CVariant(1)));

  // A copy keeps the protocol and the transport found, nothing of the run.
  const CProbeAccount copy(probe);
  EXPECT_EQ(copy.GetTransport(), 1);
  EXPECT_EQ(copy.GetProtocol(), EACCOUNT_PROTOCOL_SIP);
  EXPECT_TRUE(copy.GetName().empty());
  EXPECT_NE(copy.GetError().Get(), probe.GetError().Get());
}

TEST_F(ProbeAccountTest, SettingsTheEngineRefusesEndTheRun) {
  struct Row {
    const char16_t* address;
    const char16_t* host;
    const char16_t* text;
  };
  const Row rows[] = {
      {u"", u"127.0.0.1", u"Missing username in configuration"},
      {u"alice", u"", u"Missing domain in configuration"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.text));
    CProbeAccount probe(phone, EACCOUNT_PROTOCOL_SIP);
    ASSERT_TRUE(probe.Start(u"x", AccountInitParams(row.address, u"pw", row.host, u"", u"")));
    const std::vector<Report> reports = RunToEnd(probe);
    EXPECT_EQ(Statuses(reports), (std::vector<std::u16string>{u"config", u"failed"}));
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports.back().isError);
    EXPECT_EQ(U16ToUTF8(reports.back().errorText), U16ToUTF8(row.text));
    EXPECT_FALSE(probe.IsRunning());
    EXPECT_EQ(probe.GetTransport(), 0);
  }
}

// The address and server as a provider writes them are probed as the account would take them;
// one no account could take ends the run at once, its error naming the field.
TEST_F(ProbeAccountTest, ProvidersFormsAreProbedAndOneThatCannotBeTakenFailsNamingIt) {
  peertest::Kamailio kamailio;
  ASSERT_TRUE(kamailio.ok());
  const std::string at = "127.0.0.1:" + std::to_string(kamailio.port());
  const struct {
    std::string address, server;
    const char* refused;  // the error's text, null when the probe finds TCP
  } rows[] = {
      {"sip:alice@" + at, "", nullptr},
      {"alice", "SIP:" + at + ";transport=tcp", nullptr},
      {"alice", "sip:sip:" + at, "cannot be taken: a scheme is written twice"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address + " " + row.server);
    CProbeAccount probe(phone, EACCOUNT_PROTOCOL_SIP);
    const bool started =
        probe.Start(u"x", AccountInitParams(UTF8ToU16(row.address), u"secret", UTF8ToU16(row.server), u"", u""));
    if (row.refused == nullptr) {
      ASSERT_TRUE(started);
      const std::vector<Report> reports = RunToEnd(probe);
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.back().status, u"success") << U16ToUTF8(reports.back().errorText);
      EXPECT_EQ(probe.GetTransport(), 1);
      continue;
    }
    EXPECT_FALSE(started);
    const std::vector<Report> reports = Take(probe);
    EXPECT_EQ(Statuses(reports), (std::vector<std::u16string>{u"failed"}));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(U16ToUTF8(reports.back().errorText), "The server \"" + row.server + "\" " + row.refused);
    EXPECT_FALSE(probe.IsRunning());
  }
}

TEST_F(ProbeAccountTest, AStartAgainAbandonsTheRunningRun) {
  peertest::Kamailio kamailio;
  ASSERT_TRUE(kamailio.ok());
  CProbeAccount probe(phone, EACCOUNT_PROTOCOL_SIP);
  // No event is delivered between the two starts: the first run's reach nobody.
  ASSERT_TRUE(probe.Start(u"first", AtKamailio(kamailio)));
  ASSERT_TRUE(probe.Start(u"second", AccountInitParams(u"alice", u"secret", u"", u"", u"")));
  EXPECT_EQ(Statuses(RunToEnd(probe)), (std::vector<std::u16string>{u"config", u"failed"}));
  // A third run that succeeds shows nothing of the first either.
  ASSERT_TRUE(probe.Start(u"third", AtKamailio(kamailio)));
  const std::vector<std::u16string> statuses = Statuses(RunToEnd(probe));
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), u"config");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), u"success"), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), u"config"), 1);

  // Cancel abandons a run without a callback.
  ASSERT_TRUE(probe.Start(u"fourth", AccountInitParams(u"alice", u"secret", u"", u"", u"")));
  probe.Cancel();
  EXPECT_FALSE(probe.IsRunning());
}

TEST_F(ProbeAccountTest, ProbesThatCannotRunReportNothing) {
  // A protocol no probe runs.
  CProbeAccount other(phone, EACCOUNT_PROTOCOL_HTTP_PHONE_CONTROL);
  EXPECT_FALSE(other.Start(u"x", AccountInitParams(u"alice@127.0.0.1", u"pw", u"", u"", u"")));
  EXPECT_TRUE(Take(other).empty());
  EXPECT_EQ(other.GetName(), u"x");  // stored before the protocol is looked at
}

// Without a running engine nothing is stored and no callback can follow.
TEST(ProbeAccountWithoutEngine, StartIsRefused) {
  ASSERT_FALSE(XWrapperImp::IsEngineRunning());
  CProbeAccount probe(nullptr, EACCOUNT_PROTOCOL_SIP);
  EXPECT_FALSE(probe.Start(u"x", AccountInitParams(u"alice@127.0.0.1", u"pw", u"", u"", u"")));
  EXPECT_TRUE(probe.GetName().empty());
  EXPECT_FALSE(probe.IsRunning());
}

}  // namespace
}  // namespace phonetest
