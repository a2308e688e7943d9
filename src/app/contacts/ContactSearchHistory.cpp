// The history contact search: the start for a row's common detail, the found contact handed
// to it and the end that lets the row search again. Application thread.
#include "app/contacts/ContactSearchHistory.h"

#include "app/contacts/Contact.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/contacts/Contacts.h"
#include "app/history/HistoryDetailCommon.h"

CContactSearchHistory::CContactSearchHistory(CPhone* phone, CHistoryDetailCommon* common)
    : CContactSearch(phone), common_(common) {}

CContactSearchHistory::~CContactSearchHistory() = default;

bool CContactSearchHistory::StartFor(CPhone* phone, CHistoryDetailCommon* common, const std::u16string& contactId,
                                     const std::u16string& serviceIdent) {
  IContactServicesPhone* services = GetContactServicesPhone(phone);
  CContactServices* list = services ? services->GetContactServiceList() : nullptr;
  const TRefCountPtr<CContactService> service = list ? list->FindReadyService(serviceIdent) : nullptr;
  if (!service) return false;
  const TRefCountPtr<CContactSearchHistory> search = MakeCounted<CContactSearchHistory>(phone, common);
  search->Log(u"History detail common is about to start searching for ident = " + contactId);
  return search->StartReadyServiceByIdent(contactId, service.Get());
}

void CContactSearchHistory::OnContactInserted(XContact::Contact* contact, XContact::Service* service) {
  if (!contact) return;
  TRefCountPtr<CContact> found;
  void* data = nullptr;
  if (contact->GetUserData(&data) == 0 && data) found = TRefCountPtr<CContact>(static_cast<CContact*>(data));
  if (!found) found = MakeCounted<CContact>(GetPhone(), contact, ServiceRecordOf(service), false);
  Log(u"Contact history search (" + Id() + u") found contact (" + found->GetDisplayName() + u").");
  if (common_) common_->SetContact(found.Get());
  CContactSearch::OnContactInserted(contact, service);
}

void CContactSearchHistory::OnSearchComplete(XContact::Service* service) {
  const TRefCountPtr<CContactSearchHistory> self(this);
  if (common_) common_->SetSearchStarted(false);
  CContactSearch::OnSearchComplete(service);
}
