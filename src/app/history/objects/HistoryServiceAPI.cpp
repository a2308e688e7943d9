// The history service's API object; see HistoryServiceAPI.h.
#include "app/history/objects/HistoryServiceAPI.h"

#include <memory>
#include <vector>

#include "app/framework/APIProviderManager.h"
#include "app/framework/KeptForConsumer.h"
#include "app/history/HistoryService.h"
#include "app/history/objects/HiddenContactDeleter.h"
#include "app/history/objects/HistoryFilter.h"

namespace {
enum eServiceResult_tag : int { kDone = 0, kNotDone = 1 };
}

CHistoryServiceAPI::CHistoryServiceAPI(CPhone* phone, CHistoryService* service)
    : CAPIObject(GetHistoryServiceClass(APITypeKey<CHistoryServiceAPI>())), CPhoneAwareClass(phone), service_(service) {
}

CHistoryServiceAPI::~CHistoryServiceAPI() = default;

void CHistoryServiceAPI::APIAddFilter(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  if (context.provider && context.provider->RefuseAtHoldLimit(context)) return;
  std::vector<CVariant> answer{CVariant(kNotDone), CVariant()};
  // Without a store a filter could neither search nor be told of new rows: none is made.
  if (service_ && service_->HasStore()) {
    TRefCountPtr<CHistoryFilter> filter = MakeCounted<CHistoryFilter>(GetPhone(), service_);
    service_->AddListFilter(filter.Get());
    answer = {CVariant(kDone), CVariant(filter.Get())};
    // Kept for the client that asked: one that goes without "removeFilter" does not leave
    // it searching and listing for no one.
    KeepForConsumer(context.provider, this, filter.Get(), [](CHistoryServiceAPI& api, CHistoryFilter& kept) {
      if (api.GetService()) api.GetService()->RemoveListFilter(&kept);
    });
  }
  context.result = CVariant(kDone);
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[0], answer);
}

void CHistoryServiceAPI::APIRemoveFilter(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  if (!service_ || !service_->HasStore()) {
    context.result = CVariant(kNotDone);
    return;
  }
  CAPIObject* object = CAPIProviderManager::GetInstance().FindLiveObject(context.arguments[0].GetNumber());
  // A filter removed before that nothing else held is gone, and its id names no object: the
  // service keeps no such filter, as for one still alive, rather than a wrong argument.
  if (!object) {
    context.result = CVariant(kNotDone);
    return;
  }
  auto* filter = dynamic_cast<CHistoryFilter*>(object);
  if (!filter) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  // The removal may let go of the filter's last reference: its identity is read first.
  const uint64_t identity = filter->GetIdentity();
  const bool removed = service_->RemoveListFilter(filter);
  if (removed && context.provider) context.provider->ForgetKept(identity);
  context.result = CVariant(removed ? kDone : kNotDone);
}

bool CHistoryServiceAPI::DeleteAllHistory() {
  if (!service_ || !service_->HasStore()) return false;
  // A filter without criteria selects every row.
  TRefCountPtr<CHistoryFilter> filter = MakeCounted<CHistoryFilter>(GetPhone(), service_);
  service_->AddListFilter(filter.Get());
  const bool deleted = filter->Delete();
  service_->RemoveListFilter(filter.Get());
  return deleted;
}

void CHistoryServiceAPI::APIDeleteAllHistory(TAPIMethodContext& context) {
  if (!DeleteAllHistory()) {
    context.result = CVariant(kNotDone);
    return;
  }
  // The hidden contacts existed only for the history that just went.
  TRefCountPtr<CHiddenContactDeleter> deleter = CHiddenContactDeleter::StartFor(GetPhone());
  if (!deleter) {
    context.result = CVariant(kNotDone);
    return;
  }
  hiddenContactDeleter_ = std::move(deleter);
  context.result = CVariant(kDone);
}

CAPIClass* GetHistoryServiceClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CHistoryServiceAPI;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddMethod(u"addFilter", new CMethod<C>(&C::APIAddFilter));
    c->AddMethod(u"removeFilter", new CMethod<C>(&C::APIRemoveFilter));
    c->AddMethod(u"deleteAllHistory", new CMethod<C>(&C::APIDeleteAllHistory));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}
