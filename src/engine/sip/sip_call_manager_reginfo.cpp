// The account side of the reg event package (RFC 3680): a notification that the registrar
// removed the account's own binding. m_Mutex held (SIP thread).
#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_local_errors.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"

namespace qtx {

void SipCallManager::OnRegInfoError(const std::shared_ptr<SipUser>& user) {
  if (!user) return;
  SCM_LOG(kDebug, "OnRegInfoError for user " << user->GetId());
  const UserState_tag state = user->GetState();
  if (state != USER_REGISTERED) {
    SCM_LOG(kDebug, "Not sending notification for user state " << static_cast<int>(state));
    return;
  }
  SCM_LOG(kDebug, "Notifying user " << user->GetId() << " for remote unregister");
  const int code = ErrorMsg::Report(sip_errors::kRegistrationRevoked, kOwnerUser, static_cast<std::intptr_t>(user->GetId()),
                                    __FILE__, __LINE__, "OnRegInfoError", nullptr);
  ApplEventQueue::GetInstance().Notify(new CUserRegistrationFailure(user->GetId(), 1, code));
  ReplaceUserRegistrationInLock(user, false);
}

}  // namespace qtx
