// The host side of the engine-level SIP call tests: the events the host receives (recorded
// with their call, slot and arguments), the engine with its call manager and SIP call
// manager, an account on 127.0.0.1 and sipp calling it. Test thread, but for the recording.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/core/failure_log.h"
#include "engine/core/proto_type.h"
#include "engine/rtp/rtp_port_entries.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user.h"
#include "platform/camera/CameraPresence.h"
#include "rtp/udp_transmitter.h"
#include "sip/dum/SippUas.h"

namespace sipcallstest {

// Descriptors the engine holds open for its next calls: the sockets the port manager keeps and
// the wait sets (two descriptors each) of transmitters that are gone.
inline size_t HeldOpen(qtx::RtpPortManager& ports) {
  return ports.SocketsKept() + 2 * rtp::UdpTransmitter::SpareWaitSets();
}

// ---- events the host receives ----

struct HostEvent {
  int slot;
  qtx_id call;
  int64_t a;
  int64_t b;
  std::string text;
};

inline std::mutex g_EventsMutex;
inline std::vector<HostEvent> g_Events;

inline void Record(HostEvent event) {
  std::lock_guard lock(g_EventsMutex);
  g_Events.push_back(std::move(event));
}

inline void OnCreate(qtx_id user, qtx_id call, const char* name) { Record({6, call, static_cast<int64_t>(user), 0, name}); }
inline void OnCreated(qtx_id user, qtx_id call, const char* name, const char*, const char*, const char* called,
               int32_t answerAfter) {
  Record({7, call, static_cast<int64_t>(user), answerAfter, std::string(name) + "|" + called});
}
inline void OnAccepted(qtx_id call, int32_t codec, int32_t answered) { Record({8, call, codec, answered, ""}); }
inline void OnRinging(qtx_id call) { Record({11, call, 0, 0, ""}); }
inline void OnRejected(qtx_id call, int32_t code) { Record({12, call, code, 0, ""}); }
inline void OnDtmfReceived(qtx_id call, int32_t key) { Record({19, call, key, 0, ""}); }
inline void OnHold(qtx_id call) { Record({13, call, 0, 0, ""}); }
inline void OnUnhold(qtx_id call) { Record({14, call, 0, 0, ""}); }
inline void OnHangup(qtx_id call, int32_t code) { Record({15, call, code, 0, ""}); }
inline void OnFailure(qtx_id call, int32_t code) { Record({22, call, code, 0, ""}); }
inline void OnUnknownCall(qtx_id call, const char* name, const char*, const char*, const char* called) {
  Record({23, call, 0, 0, std::string(name) + "|" + called});
}
inline void OnTransferStarted(qtx_id call, const char* name, const char* user, const char* address) {
  Record({16, call, 0, 0, std::string(name) + "|" + user + "|" + address});
}
inline void OnTransferSucceeded(qtx_id call) { Record({17, call, 0, 0, ""}); }
inline void OnTransferFailure(qtx_id call, int32_t code) { Record({18, call, code, 0, ""}); }
inline void OnReceiveText(qtx_id call, const char* text) { Record({25, call, 0, 0, text}); }
inline void OnSubscriptionRequest(qtx_id user, qtx_id subscriber, const char* subscriberUser, const char* name,
                                  const char* host) {
  Record({51, subscriber, static_cast<int64_t>(user), 0, std::string(subscriberUser) + "|" + name + "|" + host});
}
inline void OnSubscriptionTerminated(qtx_id user, qtx_id subscriber, const char* text) {
  Record({52, subscriber, static_cast<int64_t>(user), 0, text});
}
inline void OnAutoAnswer(qtx_id call, int32_t delay) { Record({106, call, delay, 0, ""}); }
inline void OnHoldCompleted(qtx_id call, qtx_result result) { Record({98, call, static_cast<int64_t>(result), 0, ""}); }
inline void OnUnholdCompleted(qtx_id call, qtx_result result) { Record({99, call, static_cast<int64_t>(result), 0, ""}); }

inline void ClearEvents() {
  std::lock_guard lock(g_EventsMutex);
  g_Events.clear();
}

inline std::vector<HostEvent> Events(qtx_id call) {
  std::lock_guard lock(g_EventsMutex);
  std::vector<HostEvent> out;
  for (const auto& e : g_Events) {
    if (e.call == call) out.push_back(e);
  }
  return out;
}

inline std::vector<int> Slots(qtx_id call) {
  std::vector<int> out;
  for (const auto& e : Events(call)) out.push_back(e.slot);
  return out;
}

inline bool Has(qtx_id call, int slot) {
  for (const auto& e : Events(call)) {
    if (e.slot == slot) return true;
  }
  return false;
}

// The call of the first event of that slot; 0 while none came.
inline qtx_id FirstCallWith(int slot) {
  std::lock_guard lock(g_EventsMutex);
  for (const auto& e : g_Events) {
    if (e.slot == slot) return e.call;
  }
  return 0;
}

// The detailed record of an event's error code (the error map switched on, qtxEnableErrorMap);
// empty text when there is none.
struct ErrorInfo {
  std::string text;
  int cause = 0;
  int layerCode = 0;  // the SIP status for a SIP answer
};
inline ErrorInfo ErrorRecord(int64_t code) {
  int cause = 0, protocol = 0, layer = 0, layerCode = 0, line = 0;
  const char *text = nullptr, *file = nullptr, *function = nullptr;
  unsigned parent = 0;
  if (qtxErrorMapGetInfo(static_cast<int>(code), &cause, &protocol, &layer, &layerCode, &text, &file, &line, &function,
                         &parent) != 0 || text == nullptr) {
    return {};
  }
  return {text, cause, layerCode};
}

using sipenginetest::PumpUntil;

// The engine's start settings for one test: changed now, restored when it goes.
class ScopedStartSettings {
 public:
  explicit ScopedStartSettings(const std::function<void(qtx::EngineStartSettings&)>& change) {
    qtx::UpdateEngineStartSettings(change);
  }
  ~ScopedStartSettings() {
    qtx::UpdateEngineStartSettings([this](qtx::EngineStartSettings& s) { s = saved_; });
  }

 private:
  qtx::EngineStartSettings saved_ = qtx::GetEngineStartSettings();
};

inline std::string Scenario(const char* name) { return std::string("../../../engine/sip/sipp/") + name; }

// ---- the engine with its call manager and SIP call manager ----

class Calls : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(g_EventsMutex);
      g_Events.clear();
    }
    qtx::ClearEngineComponents();
    // The rows hand the engine pictures of their own, as the host does from a camera.
    ::platform::SetCameraPresenceSource([] { return true; });
    qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager", &qtx::CreateCallManagerComponent);
    qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks_), 0);
    auto put = [&](int slot, auto fn) { callbacks_[slot] = reinterpret_cast<qtx_slot>(fn); };
    put(6, &OnCreate);
    put(7, &OnCreated);
    put(8, &OnAccepted);
    put(11, &OnRinging);
    put(12, &OnRejected);
    put(13, &OnHold);
    put(14, &OnUnhold);
    put(15, &OnHangup);
    put(19, &OnDtmfReceived);
    put(22, &OnFailure);
    put(23, &OnUnknownCall);
    put(16, &OnTransferStarted);
    put(17, &OnTransferSucceeded);
    put(18, &OnTransferFailure);
    put(25, &OnReceiveText);
    put(51, &OnSubscriptionRequest);
    put(52, &OnSubscriptionTerminated);
    put(106, &OnAutoAnswer);
    put(98, &OnHoldCompleted);
    put(99, &OnUnholdCompleted);
  }
  void TearDown() override {
    qtxDestroyCallManager();
    qtxDestroyCallbackTable(callbacks_);
    qtx::ClearEngineComponents();
    ::platform::SetCameraPresenceSource({});
  }
  void Start() {
    ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
    // Ports the system chooses, as the application's default "use_random_port" has it: the
    // engine's own default range (128 ports from 8000) is one for every process on the
    // machine, and the suites running side by side exhausted it.
    ASSERT_EQ(qtxSetRtpPortBase(0), 0);
    port_ = Manager().GetUdpPort();
    ASSERT_GT(port_, 0);
  }
  static qtx::SipCallManager& Manager() { return *qtx::GetSipCallManager(); }
  // An account on 127.0.0.1 offering PCMU and PCMA.
  static qtx_id AddAccount(const char* name = "alice") {
    const auto id = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, name, "secret", "", "127.0.0.1", "Alice", "100"));
    qtxAddUserCodec(id, 0);
    qtxAddUserCodec(id, 6);
    return id;
  }
  // Alice registered at registrar, which is her domain (calls go straight to their targets),
  // offering PCMU; 0 when she did not register.
  static qtx_id RegisteredAliceAt(int registrarPort) {
    const std::string realm = "127.0.0.1:" + std::to_string(registrarPort);
    const auto user = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "A", "1"));
    qtxAddUserCodec(user, 0);
    return qtxRegisterUser(user) == 0 && PumpUntil([user] { return Registered(user); }) ? user : 0;
  }
  static bool Registered(qtx_id user) {
    std::lock_guard lock(Manager().Mutex());
    auto account = Manager().GetSipUser(user);
    return account && account->GetState() == qtx::USER_REGISTERED;
  }
  // sipp calling the engine as `callee`.
  std::vector<std::string> Caller(const char* callee, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"-key", "callee", callee};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("127.0.0.1:" + std::to_string(port_));
    return args;
  }
  // The first incoming call, rung and accepted; 0 when none came.
  static qtx_id AcceptFirstIncomingCall() {
    if (!PumpUntil([] { return FirstCallWith(7) != 0; })) return 0;
    const qtx_id call = FirstCallWith(7);
    return qtxCallRinging(call) == 0 && qtxCallAccept(call) == 0 ? call : 0;
  }
  static bool SippDone(sip::test::SippUas& sipp) {
    return PumpUntil([&] { return sipp.poll() >= 0; });
  }
  // The call's state; Hangup once the manager no longer holds it.
  static qtx::SipCall::State StateOf(qtx_id call) {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    return c ? c->GetState() : qtx::SipCall::State::Hangup;
  }
  // An outgoing call of `user` to the sipp UAS, once it is accepted (0 when it is not).
  static qtx_id CallSipp(qtx_id user, sip::test::SippUas& sipp) {
    qtx_id call = 0;
    const std::string target = "sip:service@127.0.0.1:" + std::to_string(sipp.port());
    if (qtxCallCreate(user, target.c_str(), &call) != 0) return 0;
    return PumpUntil([&] { return Has(call, 8); }) ? call : 0;
  }
  static uint64_t SdpVersion(qtx_id call) {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    return c && c->GetLocalSdp() ? c->GetLocalSdp()->session().origin().getVersion() : 0;
  }

  qtx_slot* callbacks_ = nullptr;
  int port_ = 0;
  // Goes after TearDown: the engine's shutdown is in it.
  qtx::hooktest::FailureLog failureLog_;
};

}  // namespace sipcallstest
