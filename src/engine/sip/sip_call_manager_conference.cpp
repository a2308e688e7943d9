// The SIP call manager's calls as the audio conferences use them (sip_call_manager.h): the
// call map, lookup and hold by id, and the report of a deleted call to the conference
// manager. The report runs on the timer queue so that the conference manager's lock is
// never taken under m_Mutex.
#include "engine/audio/conference_manager.h"
#include "engine/call/call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "utils/base/timer_queue.h"

namespace qtx {

void SipCallManager::SetConferenceManager(const std::weak_ptr<audio::ConferenceManager>& conferenceManager) {
  std::lock_guard<std::mutex> lock(m_ConferenceMutex);
  m_ConferenceManager = conferenceManager;
}

std::shared_ptr<Call> SipCallManager::GetCall(uint64_t callId) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  auto it = m_Calls.find(callId);
  if (it == m_Calls.end()) return nullptr;
  return it->second;
}

int SipCallManager::CallHold(uint64_t callId) {
  if (!IsInitialized()) {
    SCM_LOG(kError, "CallHold: Not initialized! callId= " << reinterpret_cast<void*>(callId));
    return -7;
  }
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  auto it = m_Calls.find(callId);
  if (it == m_Calls.end()) {
    SCM_LOG(kError, "CallHold: Invalid callId= " << reinterpret_cast<void*>(callId));
    return -1;
  }
  SCM_LOG(kInfo, "CallHold: " << reinterpret_cast<void*>(callId));
  return it->second->Hold() == 0 ? 0 : -2;
}

void SipCallManager::AddCall(const std::shared_ptr<Call>& call) {
  if (call == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_Calls[call->GetCallId()] = call;
}

void SipCallManager::DeleteCallById(uint64_t callId) {
  std::shared_ptr<Call> call;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    auto it = m_Calls.find(callId);
    if (it == m_Calls.end()) return;
    call = it->second;
    m_Calls.erase(it);
  }
  if (call->GetConferenceId() == -1) return;
  std::weak_ptr<audio::ConferenceManager> conferences;
  {
    std::lock_guard<std::mutex> lock(m_ConferenceMutex);
    conferences = m_ConferenceManager;
  }
  utils::TimerQueue::GetInstance().Schedule(
      [conferences, callId] {
        if (auto manager = conferences.lock()) manager->HandleCallRemoved(callId);
      },
      m_TimerOwnerId, 0);
}

}  // namespace qtx
