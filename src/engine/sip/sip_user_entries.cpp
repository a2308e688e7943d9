// The account entries (sip_user_entries.h). The call manager is asked first for an id; what
// it does not know is a SIP account of the SIP call manager.
#include "engine/sip/sip_user_entries.h"

#include <cstdint>
#include <ios>
#include <memory>
#include <ostream>

#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/call/user.h"
#include "engine/core/entry_frame.h"
#include "engine/core/proto_type.h"
#include "engine/core/result_codes.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace {

// Ids and the id-or-(-1) result are written as pointer values: 0x5, 0xffffffffffffffff.
struct Hex {
  uint64_t value;
};

std::ostream& operator<<(std::ostream& out, Hex id) {
  return out << "0x" << std::hex << id.value << std::dec;
}

sip::Data Text(const char* text) {
  return text != nullptr ? sip::Data(text) : sip::Data();
}

// Register or Unregister: an IAX2/RTSP account of the call manager does it itself.
template <typename OwnOperation, typename SipOperation>
int AccountFirst(const char* name, qtx_id id, OwnOperation own, SipOperation sip) {
  return qtx::api::Guarded(name, -2, [&]() -> int {
    if (qtx::CallManager* callManager = qtx::GetCallManager()) {
      if (std::shared_ptr<qtx::User> user = callManager->GetUser(id)) return own(*user);
    }
    qtx::SipCallManager* manager = qtx::GetSipCallManager();
    if (manager == nullptr) return qtx::kApiNotInitialized;
    return sip(*manager);
  });
}

}  // namespace

extern "C" {

qtx_result qtxAddUser(int protocol, const char* name, const char* password, const char* proxy, const char* realm,
                      const char* callerId, const char* callerNumber) {
  // The answer is an id, so the not-started case is -1 rather than -7.
  ::qtx::EngineEntryGuard guard;
  if (!guard.Held()) {
    qtx::api::LogNotInitialized("AddUser", __LINE__);
    return -1;
  }
  const int64_t id = qtx::api::Guarded("AddUser", int64_t{-1}, [&]() -> int64_t {
  if (protocol == qtx::PROTO_SIP) {
    qtx::SipCallManager* manager = qtx::GetSipCallManager();
    if (manager == nullptr) {
      qtx::api::LogNotInitialized("AddUser", __LINE__);
    } else {
      return manager->AddUser(Text(name), Text(password), Text(proxy), Text(realm), Text(callerId),
                              Text(callerNumber));
    }
  } else if (protocol == qtx::PROTO_IAX || protocol == qtx::PROTO_RTSP) {
    if (qtx::CallManager* callManager = qtx::GetCallManager()) {
      return callManager->AddUser(static_cast<qtx::ProtoType_tag>(protocol), Text(name), Text(password), Text(proxy),
                                  Text(realm), Text(callerId), Text(callerNumber));
    }
  }
  return -1;
  });
  QTX_API_LOG(qtx::utils::logger::kInfo, "AddUser id= " << Hex{static_cast<uint64_t>(id)});
  return static_cast<qtx_result>(id);
}

qtx_result qtxRemoveUser(qtx_id user) {
  QTX_ENTRY_REQUIRE_INIT("RemoveUser");
  QTX_API_LOG(qtx::utils::logger::kInfo, "RemoveUser: id= " << Hex{user});
  const int result = qtx::api::Guarded("RemoveUser", -2, [&]() -> int {
    int own = -4;
    if (qtx::CallManager* callManager = qtx::GetCallManager()) own = callManager->RemoveUser(user);
    if (own != -4) return own;
    qtx::SipCallManager* manager = qtx::GetSipCallManager();
    return manager != nullptr ? manager->RemoveUser(user) : qtx::kApiNotInitialized;
  });
  QTX_API_LOG(qtx::utils::logger::kInfo, "RemoveUser result= " << (result == 0 ? "Ok" : result == 1 ? "Wait" : ""));
  return QTX_ENTRY_RESULT(result);
}

qtx_result qtxRegisterUser(qtx_id user) {
  QTX_ENTRY_REQUIRE_INIT("RegisterUser");
  QTX_API_LOG(qtx::utils::logger::kInfo, "RegisterUser: id= " << Hex{user});
  return QTX_ENTRY_RESULT(AccountFirst(
      "RegisterUser", user, [](qtx::User& own) { return own.Register(0); },
      [user](qtx::SipCallManager& manager) { return manager.RegisterUser(user, 0); }));
}

qtx_result qtxUnregisterUser(qtx_id user) {
  QTX_ENTRY_REQUIRE_INIT("UnregisterUser");
  QTX_API_LOG(qtx::utils::logger::kInfo, "UnregisterUser: id= " << Hex{user});
  return QTX_ENTRY_RESULT(AccountFirst(
      "UnregisterUser", user, [](qtx::User& own) { return own.Unregister(0); },
      [user](qtx::SipCallManager& manager) { return manager.UnregisterUser(user, 0); }));
}

qtx_result qtxAssignStunServer(qtx_id user, qtx_id server) {
  QTX_ENTRY_REQUIRE_INIT("AssignStunServer");
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  if (manager == nullptr) return qtx::kApiNotInitialized;
  return QTX_ENTRY_RESULT(qtx::api::Guarded("AssignStunServer", -2, [&]() -> int {
    return manager->AssignStunServer(static_cast<int64_t>(server), user);
  }));
}

qtx_result qtxSetUserStunFlags(qtx_id user, int flags) {
  QTX_ENTRY_REQUIRE_INIT("SetUserStunFlags");
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  if (manager == nullptr) return qtx::kApiNotInitialized;
  return QTX_ENTRY_RESULT(
      qtx::api::Guarded("SetUserStunFlags", -2, [&]() -> int { return manager->SetUserStunFlags(user, flags); }));
}

}  // extern "C"
