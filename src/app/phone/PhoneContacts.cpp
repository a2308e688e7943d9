// The phone as the one place where contact changes become user-interface events: the
// "contact" callback with the contact, a contact phone or the placeholder false, the event
// name and, for messages, the message; the history refreshes after saves, deletions and
// updates; and the contact objects the contact list and the calls ask for. Application thread.
#include "app/contacts/Contact.h"
#include "app/contacts/ContactSearchAccountExist.h"
#include "app/contacts/TextMessage.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/history/HistoryDetailCommon.h"
#include "app/phone/Phone.h"
#include "xservice/history/XHistory.h"

namespace {

constexpr char kSource[] = "PhoneContacts";

// The contact as the callback's first argument: an object-less SCRIPTOBJECT for none.
CVariant ContactValue(CContact* contact) {
  return contact ? CVariant(contact) : CVariant::Make(CVariant::SCRIPTOBJECT, 0);
}

TRefCountPtr<CContact> Fire(CContact* contact, const CVariant& second, const char16_t* name,
                            CTextMessage* message = nullptr, bool withMessage = false) {
  std::vector<CVariant> arguments{ContactValue(contact), second, CVariant(name)};
  if (withMessage) arguments.push_back(TextMessageValue(message));
  // The script side keeps a message until it calls "release" on it, or until every consumer
  // it was handed to has ended.
  if (withMessage && message)
    message->FireHandingOver(eAPICallbackContact, arguments);
  else
    CAPIProviderManager::GetInstance().FireCallback(eAPICallbackContact, arguments);
  return TRefCountPtr<CContact>(contact);
}

CVariant PhoneValue(CContactPhone* phone) {
  return phone ? CVariant(phone) : CVariant::Make(CVariant::SCRIPTOBJECT, 0);
}

void RefreshHistory(CHistoryService& history, const char16_t* why) {
  LogApp(kSource, __LINE__, eLogLevelDebug,
         Concat(u"History filter refresh request because of a contact ", why, u" grouped by (",
                std::to_string(XHistory::kGroupContact), u")."));
  history.RequestFilterRefresh(XHistory::kGroupContact);
}

}  // namespace

TRefCountPtr<CContact> CPhone::OnContactSaved(CContact* contact, bool notify) {
  if (!notify || closing_) return TRefCountPtr<CContact>(contact);
  TRefCountPtr<CContact> result = Fire(contact, CVariant::FromBool(false), u"saved");
  RefreshHistory(historyService_, u"save");
  return result;
}

TRefCountPtr<CContact> CPhone::OnContactSaveFailed(CContact* contact, bool notify) {
  if (!notify || closing_) return TRefCountPtr<CContact>(contact);
  return Fire(contact, CVariant::FromBool(false), u"save_failed");
}

TRefCountPtr<CContact> CPhone::OnContactRemoved(CContact* contact) {
  // The history rows' shared contact details and the re-homing of a kept history's phones
  // join here with the history details and the local contact service.
  if (contact) contact->UnsubscribeAll();
  if (contact) {
    // The rows that showed this contact fall back to one made from their number.
    const auto* removed = dynamic_cast<const IHistoryContact*>(contact);
    historyService_.ResetCommonDetails(
        Concat(u"contact (", contact->GetDisplayName(), u")"),
        [removed](CHistoryDetailCommon& common) { return removed && common.GetContact() == removed; });
  }
  TRefCountPtr<CContact> result = Fire(contact, CVariant::FromBool(false), u"removed");
  RefreshHistory(historyService_, u"delete");
  return result;
}

TRefCountPtr<CContact> CPhone::OnContactUpdated(CContact* contact) {
  TRefCountPtr<CContact> result = Fire(contact, CVariant::FromBool(false), u"updated");
  RefreshHistory(historyService_, u"update");
  return result;
}

TRefCountPtr<CContact> CPhone::OnContactNewCountUpdated(CContact* contact) {
  return Fire(contact, CVariant::FromBool(false), u"updated_new_count");
}

TRefCountPtr<CContact> CPhone::OnContactAddedToFilter(CContact* contact) {
  return Fire(contact, CVariant::FromBool(false), u"added_filter");
}

TRefCountPtr<CContact> CPhone::OnContactRemovedFromFilter(CContact* contact) {
  return Fire(contact, CVariant::FromBool(false), u"removed_filter");
}

TRefCountPtr<CContact> CPhone::OnContactPresenceState(CContact* contact, CContactPhone* phone) {
  return Fire(contact, PhoneValue(phone), u"presence_state");
}

TRefCountPtr<CContact> CPhone::OnContactBriefPresenceState(CContact* contact) {
  return Fire(contact, CVariant::FromBool(false), u"brief_presence_state");
}

TRefCountPtr<CContact> CPhone::OnContactBriefRemoteCallState(CContact* contact) {
  return Fire(contact, CVariant::FromBool(false), u"brief_remote_call_state");
}

TRefCountPtr<CContact> CPhone::OnContactStartedTyping(CContact* contact, CContactPhone* phone) {
  return Fire(contact, PhoneValue(phone), u"started_typing");
}

TRefCountPtr<CContact> CPhone::OnContactStoppedTyping(CContact* contact, CContactPhone* phone) {
  return Fire(contact, PhoneValue(phone), u"stopped_typing");
}

TRefCountPtr<CContact> CPhone::OnIncomingMessage(CContact* contact, CContactPhone* phone, CTextMessage* message) {
  TRefCountPtr<CContact> result = Fire(contact, PhoneValue(phone), u"incoming_message", message, true);
  if (contact) contact->IncrementNewCount();
  return result;
}

TRefCountPtr<CContact> CPhone::OnOutgoingMessage(CContact* contact, CContactPhone* phone, CTextMessage* message) {
  return Fire(contact, PhoneValue(phone), u"outgoing_message", message, true);
}

TRefCountPtr<CContact> CPhone::CreateContactObject(XContact::Contact* storeContact, CContactService* service,
                                                   bool silent) {
  return MakeCounted<CContact>(this, storeContact, service, silent);
}

CCallContactRef CPhone::CreateContact() {
  const TRefCountPtr<CContact> contact = MakeCounted<CContact>(this, true);
  return CCallContactRef(contact.Get());
}

CCallContactRef CPhone::StoreContactCopy(ICallContactObject* contact) {
  // The call's row and a later text of the number need a contact the store keeps: filed
  // under the call's own unsaved contact, a call of an unknown number was one person and a
  // text of the number, which the store's hidden contact holds, another; and a contact saved
  // for the number later never took the call's row. Stored as itself: a client holds the
  // object the call showed. A contact without a number (an anonymous caller's) could never
  // be found for it again.
  auto* shown = dynamic_cast<CContact*>(contact);
  if (shown && !shown->GetService() && !shown->GetPhones().GetDisplayNumber().empty())
    shown->StoreIn(options_.contactServices.GetLocalService());
  return CCallContactRef(contact);
}

bool CPhone::StartContactAssignedSearch(CAccount* account) {
  return CContactSearchAccountExist::StartFor(this, account);
}
