// The change-contact search's end: the chosen contact, or a new hidden one, to the call.
// Application thread.
#include "app/contacts/ContactSearchCallChangeContact.h"

#include <utility>

#include "app/contacts/Contact.h"
#include "app/contacts/ContactPhone.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/framework/AppLog.h"

namespace {
constexpr char kSource[] = "ContactSearchCallChangeContact";
}  // namespace

CContactSearchCallChangeContact::CContactSearchCallChangeContact(CPhone* phone, ICallContact* owner,
                                                                 std::u16string accountId)
    : CContactSearchCall(phone, owner), accountId_(std::move(accountId)) {}

TRefCountPtr<CContact> CContactSearchCallChangeContact::CreateHiddenContact() {
  IContactServicesPhone* phone = GetContactServicesPhone(GetPhone());
  CContactServices* services = phone ? phone->GetContactServiceList() : nullptr;
  const TRefCountPtr<CContactService> local(services ? services->GetLocalService() : nullptr);
  if (!local) return {};
  TRefCountPtr<CContact> contact = local->CreateContact();
  if (!contact) return {};
  // A hidden contact without the number would be stored for nothing and shown to the call
  // as its peer: it is dropped instead.
  if (!contact->GetPhones().AddPhone(ECONTACT_PHONE_TYPE_PHONE, GetNumber(), ECONTACT_PHONE_ACCOUNT_CUSTOM,
                                     ECONTACT_PHONE_ACCOUNT_NONE, accountId_, u"", u"", 0,
                                     CVariant::FromPointer(nullptr))) {
    LogApp(kSource, __LINE__, eLogLevelError,
           u"Contact call search (" + Id() + u") could not give the new hidden contact its phone; it is not kept.");
    return {};
  }
  contact->SetHidden(true);
  contact->Save(true, true);
  return contact;
}

void CContactSearchCallChangeContact::OnSearchFinished() {
  const TRefCountPtr<CContactSearchCallChangeContact> self(this);
  TRefCountPtr<CContact> chosen = Choose();
  if (!chosen) chosen = CreateHiddenContact();
  if (Owner()) Owner()->OnContactChanged(chosen.Get());
  ReleaseFound();
}
