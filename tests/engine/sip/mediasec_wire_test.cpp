// The media security agreement on the wire, against sipp as a registrar that answers a
// REGISTER without the agreement with 494 and an offer: the account's next REGISTER carries
// sec-agree in Require and Proxy-Require, its mechanism in Security-Client and the offer it
// received, parameters included, in Security-Verify.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/core/proto_type.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/SippUas.h"
#include "peer/temp_folder.h"

namespace {

using sipenginetest::PumpUntil;

std::mutex g_Mutex;
std::vector<std::pair<int, qtx_id>> g_Events;  // (slot, user)

void OnRegistered(qtx_id user, const char*, int32_t, int32_t) {
  std::lock_guard lock(g_Mutex);
  g_Events.emplace_back(1, user);
}
void OnFailure(qtx_id user, int32_t, int32_t) {
  std::lock_guard lock(g_Mutex);
  g_Events.emplace_back(3, user);
}
bool Has(int slot, qtx_id user) {
  std::lock_guard lock(g_Mutex);
  for (const auto& e : g_Events) {
    if (e.first == slot && e.second == user) return true;
  }
  return false;
}

// The REGISTER requests sipp received, in order, from its message trace.
std::vector<std::string> ReceivedRegisters(const std::string& traceFile) {
  std::ifstream in(traceFile);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::vector<std::string> out;
  for (size_t at = text.find("REGISTER sip:"); at != std::string::npos; at = text.find("REGISTER sip:", at + 1)) {
    const size_t end = text.find("\n----", at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return out;
}

TEST(MediasecOnTheWire, OfferIn494IsAgreedToInTheNextRegister) {
  std::string tmpl = peertest::TempPattern("vorlan-mediasec-");
  const std::string dir = ::mkdtemp(tmpl.data()) ? tmpl : "";
  ASSERT_FALSE(dir.empty());
  const std::string trace = dir + "/messages.log";
  {
    sip::test::SippUas registrar("../../../engine/sip/sipp/uas_register_mediasec.xml",
                                 {"-m", "2", "-trace_msg", "-message_file", trace});
    ASSERT_TRUE(registrar.started());
    qtx::ClearEngineComponents();
    qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager", &qtx::CreateCallManagerComponent);
    qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
    qtx_slot* callbacks = nullptr;
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks), 0);
    callbacks[1] = reinterpret_cast<qtx_slot>(&OnRegistered);
    callbacks[3] = reinterpret_cast<qtx_slot>(&OnFailure);
    ASSERT_EQ(qtxInitCallManager(callbacks, 0, 0), 0);
    const std::string proxy = "127.0.0.1:" + std::to_string(registrar.port());
    const auto id = static_cast<qtx_id>(
        qtxAddUser(qtx::PROTO_SIP, "alice", "secret", proxy.c_str(), "127.0.0.1", "Alice", "100"));
    ASSERT_EQ(qtxSetUserSrtp(id, 1), 0);  // SDES-SRTP
    ASSERT_EQ(qtxRegisterUser(id), 0);
    EXPECT_TRUE(PumpUntil([&] { return Has(3, id); }));  // the 494
    EXPECT_TRUE(PumpUntil([&] { return Has(1, id); }));  // the agreed retry
    {
      qtx::SipCallManager& m = *qtx::GetSipCallManager();
      std::lock_guard lock(m.Mutex());
      const auto& agreement = m.GetSipUser(id)->m_Mediasec;
      EXPECT_EQ(agreement.GetRejections(), 1);
      EXPECT_TRUE(agreement.ShouldRetry());
    }
    qtxDestroyCallManager();
    qtxDestroyCallbackTable(callbacks);
    qtx::ClearEngineComponents();
  }
  const auto registers = ReceivedRegisters(trace);
  ASSERT_GE(registers.size(), 2u) << "trace: " << trace;
  EXPECT_EQ(registers[0].find("Security-"), std::string::npos) << registers[0];
  const std::string& agreed = registers[1];
  for (const char* line : {"Require: sec-agree", "Proxy-Require: sec-agree", "Security-Client: sdes-srtp;mediasec",
                           "Security-Verify: SDES-SRTP;q=0.5;mediasec"}) {
    EXPECT_NE(agreed.find(line), std::string::npos) << line << "\n" << agreed;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
