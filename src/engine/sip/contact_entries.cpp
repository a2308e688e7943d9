// The watched-contact entries (contact_entries.h).
#include "engine/sip/contact_entries.h"

#include <memory>

#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/call/user.h"
#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace {

using qtx::SipCallManager;

template <class Op>
qtx_result OnSip(const char* name, const Op& operation) {
  return qtx::api::Guarded(name, static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    SipCallManager* manager = qtx::GetSipCallManager();
    if (manager == nullptr || !manager->IsInitialized()) return qtx::kApiNotInitialized;
    return QTX_ENTRY_RESULT(operation(*manager));
  });
}

}  // namespace

extern "C" {

qtx_result qtxAddContact(qtx_id user, const char* target, qtx_id* contact, int expirySeconds) {
  return qtxAddContact2(user, target, contact, expirySeconds, -1, 3);
}

qtx_result qtxAddContact2(qtx_id user, const char* target, qtx_id* contact, int expirySeconds, int, int flags) {
  QTX_ENTRY_REQUIRE_INIT("AddContact");
  QTX_ENTRY_REQUIRE_ARG(target);
  QTX_ENTRY_REQUIRE_ARG(contact);
  // Accounts of the other protocols answer for themselves: they keep no contacts.
  if (qtx::CallManager* calls = qtx::GetCallManager()) {
    if (std::shared_ptr<qtx::User> other = calls->GetUser(user)) {
      std::shared_ptr<void> out;
      const int result = other->AddContact(out);
      *contact = qtx::kNoId;
      return QTX_ENTRY_RESULT(result);
    }
  }
  return OnSip("AddContact", [&](SipCallManager& m) {
    uint64_t id = 0;
    const int result = m.AddContact(user, target, id, expirySeconds, static_cast<uint32_t>(flags));
    if (result == 0) *contact = id;
    return result;
  });
}

qtx_result qtxGetMessageOnTheWire(qtx_id message, int* onTheWire) {
  QTX_ENTRY_REQUIRE_INIT("GetMessageOnTheWire");
  QTX_ENTRY_REQUIRE_ARG(onTheWire);
  *onTheWire = 0;
  return OnSip("GetMessageOnTheWire", [&](SipCallManager& m) {
    *onTheWire = m.MessageOnTheWire(message) ? 1 : 0;
    return 0;
  });
}

qtx_result qtxRemoveContact(qtx_id contact) {
  QTX_ENTRY_REQUIRE_INIT("RemoveContact");
  return OnSip("RemoveContact", [&](SipCallManager& m) { return m.RemoveContact(contact); });
}

qtx_result qtxPublishStatus(qtx_id user, int status, const char* note, int expirySeconds) {
  QTX_ENTRY_REQUIRE_INIT("PublishStatus");
  if (qtx::CallManager* calls = qtx::GetCallManager()) {
    if (std::shared_ptr<qtx::User> other = calls->GetUser(user)) return QTX_ENTRY_RESULT(other->PublishStatus());
  }
  return OnSip("PublishStatus", [&](SipCallManager& m) { return m.PublishStatus(user, status, note, expirySeconds); });
}

qtx_result qtxCancelPublication(qtx_id user) {
  QTX_ENTRY_REQUIRE_INIT("CancelPublication");
  if (qtx::CallManager* calls = qtx::GetCallManager()) {
    if (std::shared_ptr<qtx::User> other = calls->GetUser(user)) return QTX_ENTRY_RESULT(other->CancelPublication());
  }
  return OnSip("CancelPublication", [&](SipCallManager& m) { return m.CancelPublication(user); });
}

qtx_result qtxRefreshContact(qtx_id contact) {
  QTX_ENTRY_REQUIRE_INIT("RefreshContact");
  return OnSip("RefreshContact", [&](SipCallManager& m) { return m.RefreshContact(contact); });
}
}
