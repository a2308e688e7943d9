// The call's automatic answer at the signalling's request (an INVITE's Call-Info
// "answer-after", a server's "talk" event): at once, or after the delay through the timer
// scheduler in the call's own timer group, so that the job leaves with the call.
// Application thread.
#include "app/call/Call.h"
#include "app/call/CallPhone.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/LocalTime.h"

namespace {

constexpr char16_t kAutoAnswerReason[] = u"auto_answering_header";

}  // namespace

void CCall::OnAutoAnswer(int32_t delay) {
  // The engine raises this beside the incoming-call event that already carried the delay:
  // whatever the call's creation decided (an answer or a job) is the one answer of the call.
  if (serverAutoAnswerDecided) return;
  ICallPhone* phone = Phone();
  if (phone == nullptr) return;
  if (!phone->GetAcceptServerAutoAnswer()) return;
  if (!IsPhoneFeatureEnabled(GetPhone(), u"server_auto_answer")) return;
  if (phone->HasActiveCall() || phone->HasActiveConference()) return;
  serverAutoAnswerDecided = true;
  if (delay <= 0) {
    Accept(kAutoAnswerReason);
    return;
  }
  // A plain pointer is safe: the call's destructor removes its timer group with this job.
  CCall* call = this;
  CAPIProviderManager::GetInstance().GetScheduler().AddEvent(
      [call] { call->Accept(kAutoAnswerReason); }, LocalTimeAfterSeconds(delay), timerGroup,
      Concat(u"Delay call action for ", kAutoAnswerReason));
}
