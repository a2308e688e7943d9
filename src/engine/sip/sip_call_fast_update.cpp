// A SIP call asking its peer for a video key frame by SIP INFO (RFC 5168 picture_fast_update),
// for calls that agreed no RTCP feedback (the account's default profile "avp"): the video
// stream calls the request on its decoder thread when it has to wait for a key frame; the
// timer thread hands it to the SIP thread, where the INFO leaves under the manager's mutex.
#include <exception>

#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/DialogUsageManager.h"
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

// Run on the SIP thread, where the stack's requests are made (the random branch of a request
// made on the timer thread would leave that thread's OpenSSL state behind at exit). The
// manager owns the stack that runs the command, so it outlives it.
class FastUpdateCommand : public sip::DumCommand {
 public:
  FastUpdateCommand(SipCallManager& manager, std::weak_ptr<SipCall> call) : manager_(manager), call_(std::move(call)) {}
  void executeCommand() override {
    std::lock_guard lock(manager_.Mutex());
    if (std::shared_ptr<SipCall> call = call_.lock()) call->SendPictureFastUpdate();
  }
  sip::Data brief() const override { return "FastUpdateCommand"; }

 private:
  SipCallManager& manager_;
  std::weak_ptr<SipCall> call_;
};

}  // namespace

std::function<void()> SipCall::PictureFastUpdateRequest() {
  std::weak_ptr<SipCall> self = weak_from_this();
  std::weak_ptr<void> token;
  SipCallManager* manager = nullptr;
  if (std::shared_ptr<SipUser> account = GetSipUser()) {
    manager = dynamic_cast<SipCallManager*>(account->GetManager());
    if (manager != nullptr) token = manager->LivenessToken();
  }
  // The decoder thread only schedules: the manager's mutex may be held by a thread that is
  // ending this very stream and waits for its decoder.
  return [self, token, manager] {
    utils::TimerQueue::GetInstance().Schedule(
        [self, token, manager] {
          if (self.expired()) return;
          SipCallManager::RunLocked(token,
                                    [&] { manager->Dum().post(std::make_unique<FastUpdateCommand>(*manager, self)); });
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
