// The SIP calls of the SIP call manager (sip_call_manager.h): lookups by id and by dialog
// set, the removal of an ended call (with the postponed removal of its account), and the
// failure steps the call callbacks share. m_Mutex held by the caller unless said otherwise.
#include <exception>
#include <vector>

#include "engine/audio/conference_manager.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/sip/app_dialog_set.h"
#include "engine/sip/handled_dialog_set.h"
#include "engine/sip/invite_dialog_set.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/InviteSession.h"
#include "utils/base/timer_queue.h"

namespace qtx {

std::shared_ptr<SipCall> SipCallManager::GetSipCall(uint64_t callId) {
  auto it = m_Calls.find(callId);
  if (it == m_Calls.end()) {
    SCM_LOG(kError, "GetSipCall: Call " << callId << " does not exist");
    return nullptr;
  }
  return it->second;
}

std::shared_ptr<SipCall> SipCallManager::GetSipCall(const sip::AppDialogSetHandle& h) {
  if (!h.isValid()) {
    SCM_LOG(kError, "GetSipCall: Handle not valid");
    return nullptr;
  }
  auto* set = dynamic_cast<AppDialogSet*>(h.get());
  if (set == nullptr) {
    SCM_LOG(kError, "GetSipCall: Handle " << h.getId() << " not matched to our set types");
    return nullptr;
  }
  SCM_LOG(kDebug, "GetSipCall: " << *set);
  if (set->GetCallId() == AppDialogSet::kNone) return nullptr;
  return GetSipCall(static_cast<uint64_t>(set->GetCallId()));
}

std::shared_ptr<SipUser> SipCallManager::GetSipUser(const sip::AppDialogSetHandle& h) {
  if (!h.isValid()) {
    SCM_LOG(kError, "GetSipUser: Handle not valid");
    return nullptr;
  }
  auto* set = dynamic_cast<AppDialogSet*>(h.get());
  if (set == nullptr) {
    SCM_LOG(kError, "GetSipUser: Handle " << h.getId() << " not matched to our set types");
    return nullptr;
  }
  if (set->GetUserId() == AppDialogSet::kNone) return nullptr;
  return m_Users.Find(static_cast<uint64_t>(set->GetUserId()));
}

std::shared_ptr<Call> SipCallManager::GetCall(uint64_t callId) {
  auto it = m_Calls.find(callId);
  return it == m_Calls.end() ? nullptr : it->second;
}

size_t SipCallManager::CallCount() {
  std::lock_guard lock(m_Mutex);
  return m_Calls.size();
}

void SipCallManager::SetAcceptUnknownUserCalls(bool accept) {
  std::lock_guard lock(m_Mutex);
  m_AcceptUnknownUserCalls = accept;
}

int SipCallManager::DeleteCallById(uint64_t callId) {
  auto it = m_Calls.find(callId);
  if (it == m_Calls.end()) return -2;
  std::shared_ptr<SipCall> call = it->second;
  std::shared_ptr<User> user = call->GetUser();
  bool removeUser = false;
  if (user && user->IsRemovalPending() && m_Users.Find(user->GetId()) != nullptr) {
    removeUser = true;
    for (const auto& [id, other] : m_Calls) {
      if (id != callId && other->GetUser() && other->GetUser()->GetId() == user->GetId()) removeUser = false;
    }
  }
  if (call->GetConferenceId() != -1) ScheduleCallRemovedNotice(callId);
  m_Calls.erase(it);
  if (removeUser) RemoveUser(user->GetId());
  return 0;
}

void SipCallManager::AddCall(const std::shared_ptr<SipCall>& call) {
  if (call == nullptr) return;
  std::lock_guard lock(m_Mutex);
  m_Calls[call->GetCallId()] = call;
}

void SipCallManager::RunLocked(const std::weak_ptr<void>& token, const std::function<void()>& work) {
  std::shared_ptr<Liveness> alive = std::static_pointer_cast<Liveness>(token.lock());
  if (!alive) return;
  std::lock_guard lock(alive->mutex);
  if (alive->manager == nullptr) return;
  std::lock_guard managerLock(alive->manager->m_Mutex);
  work();
}

// The conference manager takes its own lock; it is told outside the manager's.
void SipCallManager::ScheduleCallRemovedNotice(uint64_t callId) {
  std::weak_ptr<Liveness> liveness = m_Liveness;
  utils::TimerQueue::GetInstance().Schedule(
      [liveness, callId] {
        std::shared_ptr<Liveness> alive = liveness.lock();
        if (!alive) return;
        std::weak_ptr<audio::ConferenceManager> conferences;
        {
          std::lock_guard lock(alive->mutex);
          if (alive->manager == nullptr) return;
          std::lock_guard managerLock(alive->manager->m_Mutex);
          conferences = alive->manager->m_ConferenceManager;
        }
        if (std::shared_ptr<audio::ConferenceManager> manager = conferences.lock()) manager->HandleCallRemoved(callId);
      },
      m_TimerOwnerId, 0);
}

std::shared_ptr<SipCall> SipCallManager::CallOfSession(const sip::InviteSession& session) {
  sip::DialogSetId scratch;
  return GetSipCall(m_Dum.findAppDialogSet(DialogSetIdOf(session, scratch)));
}

void SipCallManager::FailCall(const std::shared_ptr<SipCall>& call, int error, int32_t status, const char* function) {
  const int code = ErrorMsg::Report(error, kOwnerCall, static_cast<std::intptr_t>(call->GetCallId()), __FILE__,
                                    __LINE__, function, nullptr);
  call->PostEvent(new CCallFailure(call->GetCallId(), code));
  call->Hangup(status, 1);
}

void SipCallManager::EndCallsAndAccounts() {
  std::vector<std::shared_ptr<SipCall>> calls;
  for (const auto& [id, call] : m_Calls) calls.push_back(call);
  for (const auto& call : calls) {
    try {
      call->Hangup(-1, 1);
    } catch (const std::exception& e) {
      SCM_LOG(kError, "Shutdown: hang-up failed: " << e.what());
    }
  }
  std::vector<uint64_t> users;
  for (const auto& entry : m_Users) users.push_back(entry.first);
  for (uint64_t id : users) {
    if (m_Users.Find(id)) UnregisterUser(id, 2);
  }
}

}  // namespace qtx
