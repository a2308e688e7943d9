// The phone's part in the contact subscriptions: it makes each account's subscriptions, draws
// the user's attention to a chat message that arrived, and holds the sent texts whose
// subscription stopped until their answers come. Application thread.
#include <memory>

#include "app/contacts/ContactSubscriptions.h"
#include "app/contacts/TextMessage.h"
#include "app/phone/Phone.h"

void CPhone::OnContactMessageArrived() {
  SendMessageToApplication(u"attractuser", {CVariant::FromBool(options_.chat.newMessageAutoPopup.GetValue()),
                                            CVariant::FromBool(options_.chat.newMessageBlink.GetValue())});
  PlayNewMessageSound();
}

void CPhone::KeepTextUntilAnswered(CTextMessage* message) {
  if (message == nullptr) return;
  for (const TRefCountPtr<CTextMessage>& kept : textsAwaitingAnswers_)
    if (kept.Get() == message) return;
  textsAwaitingAnswers_.push_back(TRefCountPtr<CTextMessage>(message));
}

void CPhone::ReleaseAnsweredText(CTextMessage* message) { TakeOutEvery(textsAwaitingAnswers_, message); }

std::unique_ptr<IAccountContactSubscriptions> CPhone::CreateContactSubscriptions(CAccount* account) {
  return std::make_unique<CContactSubscriptions>(this, account);
}
