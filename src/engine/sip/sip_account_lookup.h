// How the account entries find an account: a SIP account of the SIP call manager under its
// mutex, or any account (the call manager's IAX2 and RTSP accounts first, then the SIP
// ones), and the frame of the entries that set one value of a SIP account. Each answers the
// operation's result, -1 for an id neither knows and -7 while the manager the lookup needs
// is not running.
#pragma once

#include <memory>
#include <mutex>

#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/call/user.h"
#include "engine/core/api_types.h"
#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user.h"

namespace qtx::api {

// The SIP call manager's operation, as the entry's result; -7 while it is not there. The
// caller has made the entry's initialised check; the operation takes the mutex itself.
template <typename Operation>
qtx_result OnSipCallManager(const char* name, Operation operation) {
  SipCallManager* manager = GetSipCallManager();
  if (manager == nullptr) return kApiNotInitialized;
  return QTX_ENTRY_RESULT(Guarded(name, -2, [&]() -> int { return operation(*manager); }));
}

// The operation on the SIP account of this id, holding the manager's mutex throughout.
template <typename Operation>
int OnSipAccount(qtx_id id, Operation operation) {
  SipCallManager* manager = GetSipCallManager();
  if (manager == nullptr) return kApiNotInitialized;
  return Guarded("SipAccountSetting", -2, [&]() -> int {
    std::lock_guard lock(manager->Mutex());
    if (!manager->IsInitialized()) return kApiNotInitialized;
    std::shared_ptr<SipUser> user = manager->GetSipUser(id);
    if (!user) return kApiBadArgument;
    return operation(*user);
  });
}

// The operation on the account of this id, of any protocol. The values it changes are the
// account base's own, guarded by the account (atomics or its mutex).
template <typename Operation>
int OnAnyAccount(qtx_id id, Operation operation) {
  return Guarded("AccountSetting", -2, [&]() -> int {
    std::shared_ptr<User> user;
    if (CallManager* callManager = GetCallManager()) user = callManager->GetUser(id);
    if (!user) {
      SipCallManager* manager = GetSipCallManager();
      if (manager == nullptr) return kApiBadArgument;
      user = manager->GetUser(id);
    }
    if (!user) return kApiBadArgument;
    return operation(*user);
  });
}

// An int or flag setting.
template <typename Store>
qtx_result SetSipValue(const char* name, qtx_id user, int value, Store store) {
  QTX_ENTRY_REQUIRE_INIT(name);
  QTX_API_LOG(utils::logger::kDebug, name << ": userId= " << user << ", value= " << value);
  return QTX_ENTRY_RESULT(OnSipAccount(user, [&](SipUser& account) { return store(account, value); }));
}

enum class NullText { kRefused, kEmpty };
enum class LogText { kShown, kLengthOnly };

// A text setting. A secret is logged by its length only.
template <typename Store>
qtx_result SetSipText(const char* name, qtx_id user, const char* text, NullText null, LogText log, Store store) {
  QTX_ENTRY_REQUIRE_INIT(name);
  if (null == NullText::kRefused) QTX_ENTRY_REQUIRE_ARG(text);
  const sip::Data value = text != nullptr ? sip::Data(text) : sip::Data();
  if (log == LogText::kShown) {
    QTX_API_LOG(utils::logger::kDebug, name << ": userId= " << user << ", value= " << value);
  } else {
    QTX_API_LOG(utils::logger::kDebug, name << ": userId= " << user << ", length= " << value.size());
  }
  return QTX_ENTRY_RESULT(OnSipAccount(user, [&](SipUser& account) { return store(account, value); }));
}

}  // namespace qtx::api
