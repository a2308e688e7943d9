// The search core: starting on the phone's ready services or on one, the per-service end,
// the end of the whole search and cancelling. Application thread.
#include "app/contacts/ContactSearch.h"

#include "app/contacts/ContactService.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/contacts/Contacts.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {

constexpr char kSource[] = "ContactSearch";

}  // namespace

CContactSearch::CContactSearch(CPhone* phone) : CPhoneAwareClass(phone), startTime_(GetLocalTimeNow()) {
  ident_.Generate();
  Log(u"Contact search (" + Id() + u") created.");
}

CContactSearch::~CContactSearch() {
  Log(u"Contact search (" + Id() + u") destroyed.");
  if (filter_) filter_->Release();
}

void CContactSearch::Log(const std::u16string& text) const { LogApp(kSource, __LINE__, eLogLevelDebug, text); }

void CContactSearch::SetFilter(XContact::Filter* filter, uint32_t limit) {
  if (filter) filter->AddRef();
  if (filter_) filter_->Release();
  filter_ = filter;
  limit_ = limit;
}

void CContactSearch::StartAllReady() {
  IContactServicesPhone* phone = GetContactServicesPhone(GetPhone());
  if (!phone || phone->IsContactSafeMode()) return;
  CContactServices* list = phone->GetContactServiceList();
  if (!list) return;
  const std::vector<TRefCountPtr<CContactService>> services(list->begin(), list->end());
  for (const TRefCountPtr<CContactService>& service : services)
    if (service->GetState() == ECONTACT_SERVICE_STATE_READY) StartOnService(service.Get());
}

bool CContactSearch::Start(XContact::Filter* filter, uint32_t limit) {
  SetFilter(filter, limit);
  Log(u"Contact search (" + Id() + u") started (limit = " + Int64ToU16(limit) +
      u") for all available contact services.");
  startTime_ = GetLocalTimeNow();
  StartAllReady();
  return true;
}

bool CContactSearch::StartService(CContactService* service, XContact::Filter* filter, uint32_t limit) {
  if (!service) return false;
  SetFilter(filter, limit);
  Log(u"Contact search " + Id() + u" started (limit = " + Int64ToU16(limit) + u"; service ident = " +
      service->GetIdent() + u").");
  startTime_ = GetLocalTimeNow();
  return StartOnService(service);
}

bool CContactSearch::StartByIdent(const std::u16string& contactId) {
  contactId_ = contactId;
  Log(u"Contact search (" + Id() + u") started (ident = " + contactId + u").");
  startTime_ = GetLocalTimeNow();
  StartAllReady();
  return true;
}

bool CContactSearch::StartServiceByIdent(CContactService* service, const std::u16string& contactId) {
  if (!service) return false;
  contactId_ = contactId;
  Log(u"Contact search (" + Id() + u") started (ident = " + contactId + u"; service ident = " + service->GetIdent() +
      u").");
  startTime_ = GetLocalTimeNow();
  return StartOnService(service);
}

bool CContactSearch::StartReadyServiceByIdent(const std::u16string& contactId, CContactService* service) {
  if (!service || service->GetState() != ECONTACT_SERVICE_STATE_READY) return false;
  return StartServiceByIdent(service, contactId);
}

bool CContactSearch::Restart() {
  StartAllReady();
  return true;
}

bool CContactSearch::StartOnService(CContactService* service) {
  IContactServicesPhone* phone = GetContactServicesPhone(GetPhone());
  if (!service || (phone && phone->IsContactSafeMode())) return false;
  if (services_.count(service->GetIdent()) != 0) return false;
  bool accepted = false;
  if (filter_) {
    accepted = service->Search(this, filter_, static_cast<int32_t>(limit_));
  } else if (contactId_.empty()) {
    Log(u"Contact search (" + Id() + u") attempted to start search with mXContact and mContactIdent empty.");
    return false;
  } else {
    accepted = service->SearchIdent(this, contactId_);
  }
  if (!accepted) {
    Log(u"Contact search (" + Id() + u") attempted to start search on a service which is already being searched.");
    return false;
  }
  services_.insert(service->GetIdent());
  Log(u"Contact search (" + Id() + u") started searching in contact service (" + service->GetName() + u")");
  return true;
}

bool CContactSearch::RemoveService(const std::u16string& serviceIdent) {
  if (services_.erase(serviceIdent) == 0) return false;
  // The service went away (destroyed, or its source recreated) before it finished: a
  // search left waiting for it would never end, and its owner would never be told.
  if (!cancelled_ && services_.empty()) {
    const TRefCountPtr<CContactSearch> self(this);
    OnSearchFinished();
    Log(u"Contact search (" + Id() + u") finished without its last service");
  }
  return true;
}

void CContactSearch::OnSearchComplete(XContact::Service* store) {
  CContactService* record = ServiceRecordOf(store);
  if (!record) return;
  const TRefCountPtr<CContactService> service(record);
  const TRefCountPtr<CContactSearch> self(this);  // RemoveSearch may drop the last other reference
  Log(u"Contact search (" + Id() + u") finished searching in contact service (" + service->GetName() + u")");
  services_.erase(service->GetIdent());
  if (!cancelled_ && services_.empty()) {
    OnSearchFinished();
    Log(u"Contact search (" + Id() + u") finished elapsed time = " +
        Int64ToU16(std::max<int64_t>(0, ElapsedMilliseconds(startTime_))) + u"ms");
  }
  service->RemoveSearch(this);
}

void CContactSearch::Cancel() {
  Log(u"Contact search (" + Id() + u") cancelled.");
  cancelled_ = true;
  IContactServicesPhone* phone = GetContactServicesPhone(GetPhone());
  CContactServices* list = phone ? phone->GetContactServiceList() : nullptr;
  if (!list) return;
  const TRefCountPtr<CContactSearch> self(this);
  const std::vector<TRefCountPtr<CContactService>> services(list->begin(), list->end());
  for (const TRefCountPtr<CContactService>& service : services) {
    if (service->RemoveSearch(this))
      Log(u"Contact search (" + Id() + u") canceling search for contact service (" + service->GetName() + u")");
  }
}
