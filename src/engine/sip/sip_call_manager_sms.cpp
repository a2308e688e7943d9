// The SIP call manager's SMS operation (sip_call_manager.h): the account looked up under
// m_Mutex and the text handed to the SMS manager. Host threads.
#include <cstring>

#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"

namespace qtx {

int SipCallManager::SendSMS(uint64_t userId, const char* number, uint32_t reference, const char* text, int32_t flags,
                            uint64_t& messageId) {
  // The text by its length only: texts carry one-time codes.
  SCM_LOG(kInfo, "SendSMS user= " << userId << " phoneNumber= " << number << " reference= " << reference
                                  << " data= " << std::strlen(text) << " octets flags= " << flags);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = m_Users.Find(userId);
  if (!user) {
    SCM_LOG(kError, "SendSMS: invalid userId= " << userId);
    return -1;
  }
  return m_SmsManager.SendSMS(user, number, reference, text, flags, messageId);
}

}  // namespace qtx
