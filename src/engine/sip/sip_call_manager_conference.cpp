// The conference manager the SIP call manager reports dropped calls to
// (sip_call_manager.h). Set by engine start-up.
#include "engine/audio/conference_manager.h"
#include "engine/sip/sip_call_manager.h"

namespace qtx {

void SipCallManager::SetConferenceManager(std::weak_ptr<audio::ConferenceManager> conferenceManager) {
  std::lock_guard lock(m_Mutex);
  m_ConferenceManager = std::move(conferenceManager);
}

}  // namespace qtx
