// The phone's part in the contact subscriptions: it makes each account's subscriptions and
// draws the user's attention to a chat message that arrived. Application thread.
#include <memory>

#include "app/contacts/ContactSubscriptions.h"
#include "app/phone/Phone.h"

void CPhone::OnContactMessageArrived() {
  SendMessageToApplication(u"attractuser", {CVariant::FromBool(options_.chat.newMessageAutoPopup.GetValue()),
                                            CVariant::FromBool(options_.chat.newMessageBlink.GetValue())});
  PlayNewMessageSound();
}

std::unique_ptr<IAccountContactSubscriptions> CPhone::CreateContactSubscriptions(CAccount* account) {
  return std::make_unique<CContactSubscriptions>(this, account);
}
