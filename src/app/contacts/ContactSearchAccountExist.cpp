// The account existence search over the local contact service. Application thread.
#include "app/contacts/ContactSearchAccountExist.h"

#include "app/account/Account.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/framework/APIProvider.h"
#include "app/framework/APIProviderManager.h"
#include "xservice/contact/Query.h"

CContactSearchAccountExist::CContactSearchAccountExist(CPhone* phone, CAccount* account)
    : CContactSearch(phone), account_(account) {
  if (account_) account_->AddRef();
}

CContactSearchAccountExist::~CContactSearchAccountExist() {
  if (account_) account_->Release();
}

bool CContactSearchAccountExist::StartService(CContactService* service) {
  if (!account_) return false;
  const std::u16string& ident = account_->ident.GetValue();
  XContact::Filter* filter = nullptr;
  if (XContact::CreateAccountFilter(ident.data(), static_cast<uint32_t>(ident.size()), &filter) != 0 || !filter)
    return false;
  const bool started = CContactSearch::StartService(service, filter, 1);
  filter->Release();
  return started;
}

void CContactSearchAccountExist::OnContactInserted(XContact::Contact*, XContact::Service*) { found_ = true; }

void CContactSearchAccountExist::OnSearchComplete(XContact::Service* service) {
  Log(u"Contact account exist search (" + Id() + u") found stuff.");
  // Every "account" callback carries the account's error record third; clients read it
  // by position.
  CAPIProviderManager::GetInstance().FireCallback(
      eAPICallbackAccount, {CVariant(account_), CVariant(found_ ? u"contact_exists_true" : u"contact_exists_false"),
                            CVariant(account_->detailedError.Get())});
  CContactSearch::OnSearchComplete(service);
}

bool CContactSearchAccountExist::StartFor(CPhone* phone, CAccount* account) {
  IContactServicesPhone* services = GetContactServicesPhone(phone);
  CContactServices* list = services ? services->GetContactServiceList() : nullptr;
  CContactService* local = list ? list->GetLocalService() : nullptr;
  if (!local || !local->enabled.GetValue()) return false;
  const TRefCountPtr<CContactSearchAccountExist> search = MakeCounted<CContactSearchAccountExist>(phone, account);
  return search->StartService(local);
}
