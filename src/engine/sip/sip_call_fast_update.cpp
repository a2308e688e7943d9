// A SIP call asking its peer for a video key frame by SIP INFO (RFC 5168 picture_fast_update),
// for calls that agreed no RTCP feedback (the account's default profile "avp"): the video
// stream calls the request on its decoder thread when it has to wait for a key frame, the
// INFO leaves on the timer thread under the SIP call manager's mutex.
#include <exception>

#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/GenericContents.h"
#include "utils/base/timer_queue.h"

namespace qtx {

namespace {

const char kPictureFastUpdate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
    "<media_control>\r\n"
    "  <vc_primitive>\r\n"
    "    <to_encoder>\r\n"
    "      <picture_fast_update/>\r\n"
    "    </to_encoder>\r\n"
    "  </vc_primitive>\r\n"
    "</media_control>\r\n";

}  // namespace

std::function<void()> SipCall::PictureFastUpdateRequest() {
  std::weak_ptr<SipCall> self = weak_from_this();
  std::weak_ptr<void> manager;
  std::shared_ptr<SipUser> account = GetSipUser();
  if (account) {
    if (auto* sipManager = dynamic_cast<SipCallManager*>(account->GetManager())) manager = sipManager->LivenessToken();
  }
  return [self, manager] {
    utils::TimerQueue::GetInstance().Schedule(
        [self, manager] {
          if (self.expired()) return;
          SipCallManager::RunLocked(manager, [&] {
            if (std::shared_ptr<SipCall> call = self.lock()) call->SendPictureFastUpdate();
          });
        },
        utils::kNoId, 0);
  };
}

void SipCall::SendPictureFastUpdate() {
  sip::InviteSession* session = GetInviteSession();
  // Another INFO out (a DTMF digit, an earlier request) is left alone: the stream asks again.
  if (session == nullptr || session->state() != sip::InviteSession::Connected || m_FastUpdateOut) return;
  try {
    session->info(sip::GenericContents(sip::Data(kPictureFastUpdate), sip::Mime("application", "media_control+xml")));
    m_FastUpdateOut = true;
    SCM_LOG(kInfo, "SendPictureFastUpdate: " << *this);
  } catch (const std::exception& e) {
    SCM_LOG(kDebug, "SendPictureFastUpdate: not now: " << e.what());
  }
}

}  // namespace qtx
