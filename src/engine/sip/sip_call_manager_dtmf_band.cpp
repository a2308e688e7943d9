// An account's DTMF band in the SIP call manager (sip_call_manager.h): a change re-offers
// each call of the account at once, so that its session description adds or drops
// telephone-event (RFC 4733) for the new band. Host threads; m_Mutex taken.
#include <memory>
#include <vector>

#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"

namespace qtx {

int SipCallManager::SetUserDtmfBand(uint64_t userId, int32_t band) {
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = m_Users.Find(userId);
  if (!user) {
    SCM_LOG(kError, "SetUserDtmfBand: Invalid userId= " << userId);
    return -1;
  }
  if (user->GetDtmfBand() == band) return 0;
  user->SetDtmfBand(band);
  // Each call of the account offers again, so that telephone-event is added or dropped now.
  std::vector<std::shared_ptr<SipCall>> calls;
  for (const auto& [id, call] : m_Calls) {
    if (call->GetUserId() == userId) calls.push_back(call);
  }
  for (const auto& call : calls) call->Refresh(1);
  return 0;
}

}  // namespace qtx
