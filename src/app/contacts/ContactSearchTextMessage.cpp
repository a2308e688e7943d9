// The text-message search: the sender's number over the ready services, delivery to each
// contact with that phone, and the hidden contact of the local service when none had it.
// Application thread.
#include "app/contacts/ContactSearchTextMessage.h"

#include <utility>

#include "app/account/Account.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactOfNumber.h"
#include "app/contacts/ContactPhone.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/contacts/ContactSubscription.h"
#include "app/contacts/Contacts.h"
#include "app/contacts/ContactsPhone.h"
#include "app/contacts/TextMessage.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Tools.h"
#include "xservice/contact/Query.h"

namespace {

constexpr char kSource[] = "ContactSearchTextMessage";

// The body as text: its bytes up to the first zero byte, read as UTF-8.
std::u16string BodyText(const std::string& body) { return UTF8ToU16(std::string(body.c_str())); }

}  // namespace

CContactSearchTextMessage::MessageInfo::MessageInfo(std::string number_, std::string displayName_,
                                                    std::string contentType_, std::string body_)
    : number(std::move(number_)), displayName(std::move(displayName_)), contentType(std::move(contentType_)),
      body(std::move(body_)), displayText(PickNonEmptyOrAnonymous(UTF8ToU16(displayName), UTF8ToU16(number))) {}

CContactSearchTextMessage::CContactSearchTextMessage(CPhone* phone, CAccount* account, MessageInfo&& message)
    : CContactSearch(phone), message_(std::move(message)) {
  if (account) account_ = account;
}

CContactSearchTextMessage::~CContactSearchTextMessage() { found_.Clear(); }

PeerLookup CContactSearchTextMessage::Lookup() const {
  const TRefCountPtr<CAccount> account = account_.Lock();
  return PeerLookup(GetPhone(), UTF8ToU16(message_.number), account.Get());
}

XContact::Filter* CContactSearchTextMessage::NumberFilter(const std::u16string& number) {
  // An empty number gives a filter without a criterion: every contact of every service.
  XContact::Filter* filter = number.empty() ? nullptr : Lookup().CreateFilter(false);
  if (!filter)
    LogApp(kSource, __LINE__, eLogLevelError,
           u"Contact text message search (" + Id() + u") refused: the message has no sender number.");
  return filter;
}

bool CContactSearchTextMessage::Start(const std::u16string& number) {
  XContact::Filter* filter = NumberFilter(number);
  if (!filter) return false;
  Log(u"Contact text message search (" + Id() + u") started (phone = " + number + u").");
  const bool started = CContactSearch::Start(filter, 0);
  filter->Release();
  return started;
}

bool CContactSearchTextMessage::StartInService(CContactService* service, const std::u16string& number) {
  XContact::Filter* filter = NumberFilter(number);
  if (!filter) return false;
  Log(u"Contact text message search (" + Id() + u") started for specific service (phone = " + number + u").");
  const bool started = CContactSearch::StartService(service, filter, 0);
  filter->Release();
  return started;
}

void CContactSearchTextMessage::OnContactInserted(XContact::Contact* record, XContact::Service* service) {
  found_.Add(record, service);
}

bool CContactSearchTextMessage::DeliverToFound() {
  // One text is one history row: it goes to the one contact the rule picks among those with
  // its number, the one a call of the number picks.
  const PeerLookup lookup = Lookup();
  const TRefCountPtr<CContact> contact = found_.Choose(GetPhone(), lookup);
  if (!contact) return false;
  const TRefCountPtr<CContactPhone> phone = PhoneOfAddress(*contact, lookup);
  if (!phone) {
    LogApp(
        kSource, __LINE__, eLogLevelError,
        u"Contact search text message " + Id() + u" found contact, but not a phone, this is not supposed to happen.");
    return false;
  }
  // Receiving renames a hidden contact from the display name.
  CreateTextMessage(contact.Get(), phone.Get());
  return true;
}

CContactPhone* CContactSearchTextMessage::AddHiddenPhone(CContact* contact) {
  const TRefCountPtr<CAccount> account = account_.Lock();
  if (!account) return nullptr;
  const std::u16string& id = account->ident.GetValue();
  const TRefCountPtr<CContactPhone> phone = contact->GetPhones().AddPhone(
      ECONTACT_PHONE_TYPE_IPPHONE, UTF8ToU16(message_.number), ECONTACT_PHONE_ACCOUNT_CUSTOM,
      ECONTACT_PHONE_ACCOUNT_CUSTOM, id, id, u"", 0, CVariant::FromPointer(nullptr));
  return phone.Get();
}

void CContactSearchTextMessage::OnSearchFinished() {
  const TRefCountPtr<CContactSearchTextMessage> self(this);
  const bool delivered = DeliverToFound();
  found_.Clear();
  if (delivered) return;
  IContactServicesPhone* phone = GetContactServicesPhone(GetPhone());
  CContactServices* services = phone ? phone->GetContactServiceList() : nullptr;
  CContactService* local = services ? services->GetLocalService() : nullptr;
  if (!local) return;
  const TRefCountPtr<CContact> contact = local->CreateContact();
  if (!contact) return;
  CStringTokenizer words(message_.displayText, u" \t\n\r", 0);
  const std::u16string first = words.NextToken();
  const std::u16string middle = words.NextToken();
  contact->SetNameParts(first, middle, words.GetRemaining());
  contact->SetHidden(true);
  const TRefCountPtr<CContactPhone> added(AddHiddenPhone(contact.Get()));
  if (!added) {
    LogApp(kSource, __LINE__, eLogLevelError,
           u"Contact text message search (" + Id() + u") failed to create a new phone.");
    return;
  }
  contact->Save(true, true);
  // Saving subscribed the new phone when the account is registered: the message then comes
  // the way the engine hands a claimed peer's messages over.
  const TRefCountPtr<CContactSubscription> subscription = added->GetSubscription();
  if (subscription && message_.kind == ETEXT_MESSAGE_KIND_CHAT) {
    subscription->OnMessageReceived(message_.number.c_str(), message_.displayName.c_str(), message_.contentType.c_str(),
                                    static_cast<int32_t>(message_.body.size()),
                                    reinterpret_cast<const uint8_t*>(message_.body.data()));
    return;
  }
  CreateTextMessage(contact.Get(), added.Get());
}

void CContactSearchTextMessage::CreateTextMessage(CContact* contact, CContactPhone* contactPhone) {
  const TRefCountPtr<CTextMessage> message =
      message_.kind == ETEXT_MESSAGE_KIND_SMS
          ? MakeCounted<CTextMessage>(GetPhone(), nullptr, int32_t{ETEXT_MESSAGE_KIND_SMS}, BodyText(message_.body))
          : MakeCounted<CTextMessage>(GetPhone(), nullptr, UTF8ToU16(message_.contentType), BodyText(message_.body));
  message->RecordReceived(contact, contactPhone, UTF8ToU16(message_.displayName), UTF8ToU16(message_.number));
  if (IContactsPhone* phone = GetContactsPhone(GetPhone())) phone->OnContactMessageArrived();
}
