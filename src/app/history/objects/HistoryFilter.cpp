// The history filter object; see HistoryFilter.h.
#include "app/history/objects/HistoryFilter.h"

#include <memory>
#include <string>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/StoreValues.h"
#include "app/framework/TextConvert.h"
#include "app/history/HistoryDetailCommon.h"
#include "app/history/HistoryHandler.h"
#include "app/history/HistoryService.h"
#include "app/history/objects/Histories.h"
#include "app/history/objects/HistoryDetail.h"
#include "app/history/objects/HistoryPhone.h"

namespace {

const char kSource[] = "HistoryFilter";

constexpr int32_t kEventCallCreated = 0x10001000;
constexpr int32_t kEventCallProgress = 0x10001100;
constexpr int32_t kEventCallTerminated = 0x10001200;

enum eFilterResult_tag : int { kDone = 0, kNotDone = 1 };

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Hexadecimal digit pairs only: anything else is no "contactIdent" value.
bool IsHexText(const std::u16string& text) {
  if (text.size() % 2 != 0) return false;
  for (char16_t c : text) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
  }
  return true;
}

}  // namespace

CHistoryFilter::CHistoryFilter(CPhone* phone, CHistoryService* service)
    : CAPIObject(GetHistoryFilterClass(APITypeKey<CHistoryFilter>())), CPhoneAwareClass(phone), service_(service) {
  runStart_ = GetLocalTimeNow();
  ident_.Generate();
  storeFilter_ = service_ ? service_->CreateFilter() : nullptr;
  if (!storeFilter_) return;
  storeFilter_->SetUserData(this);
  store_ = service_->GetStore();
  if (!store_) return;
  store_->AddRef();
  subscription_ = new CHistoryHandler(phone, this);
  subscription_->AddRef();
  store_->Subscribe(subscription_, storeFilter_);
}

CHistoryFilter::~CHistoryFilter() {
  if (results_) results_->Release();
  results_ = nullptr;
  if (resultsHandler_) {
    resultsHandler_->ClearTarget();
    resultsHandler_->Release();
  }
  if (subscription_) {
    subscription_->ClearTarget();
    if (store_ && storeFilter_) store_->Unsubscribe(subscription_, storeFilter_);
    subscription_->Release();
  }
  if (storeFilter_) {
    storeFilter_->SetUserData(nullptr);
    storeFilter_->Release();
  }
  if (store_) store_->Release();
}

std::u16string CHistoryFilter::RunText() const {
  return Concat(u"(limit = ", std::to_string(limit_), u"; groupMode = ", std::to_string(groupMode_));
}

bool CHistoryFilter::Start(int32_t groupMode, int32_t limit) {
  if (busy_ || !storeFilter_) return false;
  groupMode_ = groupMode;
  limit_ = limit;
  auto* handler = new CHistoryHandler(GetPhone(), this);
  handler->AddRef();
  auto* list = new CHistories(GetPhone(), handler, this, service_);
  list->AddRef();
  if (results_) results_->Release();
  results_ = list;
  if (resultsHandler_) resultsHandler_->Release();
  resultsHandler_ = handler;
  Debug(__LINE__, Concat(u"History filter (", GetIdent(), u") started ", RunText(), u")."));
  runStart_ = GetLocalTimeNow();
  AddRef();  // the run's reference
  if (!results_->GetManager() || storeFilter_->Search(results_->GetManager(), limit, groupMode) != 0) {
    Release();
    return false;
  }
  busy_ = true;
  return true;
}

bool CHistoryFilter::Refresh() { return results_ != nullptr && Start(groupMode_, limit_); }

bool CHistoryFilter::Delete() {
  if (!storeFilter_ || storeFilter_->Delete(nullptr, 0, false, true) != 0) return false;
  Debug(__LINE__, u"History filter refresh request because of a history deletion grouped by (2).");
  if (service_) service_->RequestFilterRefresh(XHistory::kGroupContact);
  return true;
}

bool CHistoryFilter::ChangeStatus(int32_t status) {
  if (status == 0 || busy_ || !storeFilter_ || !service_) return false;
  XHistory::History* values = service_->CreateHistory(XHistory::kTypeUnknown);
  if (!values) return false;
  values->SetStatus(status);
  const bool changed = storeFilter_->ChangeStatus(values, nullptr) == 0;
  values->Release();
  if (!changed) return false;
  Debug(__LINE__, u"History filter refresh request because of a history status change grouped by (2).");
  service_->RequestFilterRefresh(XHistory::kGroupContact);
  return true;
}

std::u16string CHistoryFilter::GetContactIdent() const {
  XCommon::XString criterion{};
  if (storeFilter_) storeFilter_->GetContact(&criterion);
  const std::u16string contact = FromXString(criterion);
  return U16ToHex(contactPrefix_.empty() ? contact : contactPrefix_ + u" " + contact);
}

bool CHistoryFilter::SetContactIdent(const std::u16string& hex) {
  // A value that is no hexadecimal text is refused like an empty one: decoding it would
  // make up a criterion the user interface never gave.
  if (!IsHexText(hex) || !storeFilter_) return false;
  const std::u16string text = U16FromHex(hex);
  size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  if (first == text.size()) return false;
  size_t end = first;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  size_t next = end;
  while (next < text.size() && IsBlank(text[next])) ++next;
  std::u16string contact = text;
  if (next < text.size()) {
    // Two tokens or more: the first is kept as the prefix, the rest is the criterion.
    contactPrefix_ = text.substr(first, end - first);
    contact = text.substr(end + 1);
  }
  if (busy_) return false;
  return storeFilter_->SetContact(contact.data(), static_cast<uint32_t>(contact.size())) == 0;
}

void CHistoryFilter::CollectDetailCommons(const std::function<bool(CHistoryDetailCommon&)>& select,
                                          HistoryCommonSet& commons) {
  if (!results_) return;
  TRefCountPtr<CHistories> list(results_);
  list->CollectDetailCommons(select, commons);
}

bool CHistoryFilter::ShuttingDown() const {
  IHistoryPhone* phone = GetHistoryPhone(GetPhone());
  return phone && phone->IsHistoryShuttingDown();
}

void CHistoryFilter::Fire(const CVariant& data, const char16_t* event) {
  TRefCountPtr<CHistoryFilter> self(this);
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackHistoryFilter, {CVariant(this), data, CVariant(event)});
}

void CHistoryFilter::FireRow(XHistory::History* row, XHistory::Service* store, const char16_t* event) {
  void* data = nullptr;
  auto* service = store && store->GetUserData(&data) == 0 ? static_cast<CHistoryService*>(data) : service_;
  TRefCountPtr<CHistoryDetail> item = MakeCounted<CHistoryDetail>(GetPhone(), row, service, this);
  Fire(CVariant(item.Get()), event);
}

void CHistoryFilter::OnSearchStarted(XHistory::Service*, XHistory::Filter*) {
  if (ShuttingDown()) return;
  Fire(CVariant::FromPointer(nullptr), u"search_started");
}

void CHistoryFilter::EndRun() {
  busy_ = false;
  // Also after shutdown began: a run that kept its reference would keep this object, its
  // list and its store filter alive for good.
  Release();
}

void CHistoryFilter::OnSearchCompleted(XHistory::Service*, XHistory::Filter*) {
  TRefCountPtr<CHistoryFilter> self(this);
  Debug(__LINE__, Concat(u"History filter (", GetIdent(), u") finished ", RunText(), u"; count = ",
                         std::to_string(results_ ? results_->GetCount() : 0), u")."));
  Debug(__LINE__, Concat(u"History filter (", GetIdent(), u") elapsed time = ",
                         std::to_string(ElapsedMilliseconds(runStart_)), u"ms"));
  // The run is over before its end is told: a status change or the next run asked for from
  // the event (a window marking what it found as read) is taken, not refused as busy.
  busy_ = false;
  if (!ShuttingDown()) Fire(CVariant::FromPointer(nullptr), u"search_completed");
  Release();  // the run's reference
}

void CHistoryFilter::OnSearchCanceled(XHistory::Service*, XHistory::Filter*) {
  TRefCountPtr<CHistoryFilter> self(this);
  Debug(__LINE__, Concat(u"History filter (", GetIdent(), u") canceled ", RunText(), u")."));
  if (!ShuttingDown()) Fire(CVariant::FromPointer(nullptr), u"search_canceled");
  EndRun();
}

void CHistoryFilter::OnHistoryAdded(XHistory::History* row, XHistory::Service* store, XHistory::Filter*) {
  if (busy_ || ShuttingDown()) return;
  FireRow(row, store, u"history_added");
}

void CHistoryFilter::OnHistoryAddedDetail(XHistory::History* row, XHistory::Service* store, XHistory::Filter*) {
  if (busy_ || groupMode_ == XHistory::kGroupContact || ShuttingDown()) return;
  FireRow(row, store, u"history_added_detail");
}

void CHistoryFilter::OnHistoryUpdated(XHistory::History* row, XHistory::Service* store, XHistory::Filter*) {
  if (busy_ || ShuttingDown()) return;
  void* data = nullptr;
  auto* service = store && store->GetUserData(&data) == 0 ? static_cast<CHistoryService*>(data) : service_;
  TRefCountPtr<CHistoryDetail> item = MakeCounted<CHistoryDetail>(GetPhone(), row, service, this);
  void* common = nullptr;
  if (row->GetUserData(&common) == 0 && common) static_cast<CHistoryDetailCommon*>(common)->AddDetail(item.Get(), true);
}

void CHistoryFilter::OnHistoryReleased(XHistory::History* row, XHistory::Service*, XHistory::Filter*) {
  if (ShuttingDown() || !service_) return;
  service_->ReleaseHistoryUserData(row);
}

void CHistoryFilter::APIApply(TAPIMethodContext& context) {
  int32_t from = 0, count = 0;
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::LONG}) || !context.IntegerArgument(0, from) ||
      !context.IntegerArgument(1, count))
    return;
  const bool started = Start(from, count);
  context.result = CVariant(started ? kDone : kNotDone);
}

void CHistoryFilter::APICancel(TAPIMethodContext& context) {
  context.result = CVariant(busy_ && storeFilter_->Cancel() == 0 ? kDone : kNotDone);
}

// The type and preset methods change criteria the worker reads while a search runs: refused
// then, like the property setters.
void CHistoryFilter::APIAddType(TAPIMethodContext& context) {
  int32_t type = 0;
  if (!context.CheckArgumentsOrFail(1, {CVariant::LONG}) || !context.IntegerArgument(0, type)) return;
  if (busy_ || !storeFilter_) {
    context.result = CVariant(kNotDone);
    return;
  }
  storeFilter_->AddType(type);
  context.result = CVariant(kDone);
}

void CHistoryFilter::APIChangeStatus(TAPIMethodContext& context) {
  int32_t status = 0;
  if (!context.CheckArgumentsOrFail(1, {CVariant::LONG}) || !context.IntegerArgument(0, status)) return;
  context.result = CVariant(ChangeStatus(status) ? kDone : kNotDone);
}

void CHistoryFilter::APIDelete(TAPIMethodContext& context) { context.result = CVariant(Delete() ? kDone : kNotDone); }

void CHistoryFilter::APIPresetMissedCalls(TAPIMethodContext& context) {
  if (busy_ || !storeFilter_) {
    context.result = CVariant(kNotDone);
    return;
  }
  const XHistory::FilterEvent events[] = {
      {kEventCallCreated, 2, 0}, {kEventCallTerminated, 2, 0}, {kEventCallProgress, 4, 1}};
  storeFilter_->AddTypeEvents(XHistory::kTypeCall, events, 3);
  context.result = CVariant(kDone);
}

void CHistoryFilter::APIPresetAllContactEntries(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
  if (busy_ || !storeFilter_) {
    context.result = CVariant(kNotDone);
    return;
  }
  for (int32_t type : {XHistory::kTypeCall, XHistory::kTypeMessage, XHistory::kTypeFileTransfer}) {
    storeFilter_->AddType(type);
  }
  const std::u16string& contact = context.arguments[0].GetText();
  if (!contact.empty()) storeFilter_->SetContact(contact.data(), static_cast<uint32_t>(contact.size()));
  context.result = CVariant(kDone);
}

namespace {

using C = CHistoryFilter;
using F = XHistory::Filter;

// A text criterion: refused while a search runs; any value's text part.
IAccessorBase* TextCriterion(XError (F::*get)(XCommon::XString*), XError (F::*set)(const char16_t*, uint32_t),
                             bool stringOnly = false) {
  return new CAccessorCustom<C>(
      [get](C& f, TAPIGetterContext& context) {
        XCommon::XString text{};
        if (f.GetStoreFilter()) (f.GetStoreFilter()->*get)(&text);
        context.result = CVariant(FromXString(text));
        return true;
      },
      [set, stringOnly](C& f, TAPISetterContext& context) {
        if (f.IsBusy() || !f.GetStoreFilter()) return false;
        if (stringOnly && context.value.GetType() != CVariant::STRING) return false;
        const std::u16string& text = context.value.GetText();
        return (f.GetStoreFilter()->*set)(text.data(), static_cast<uint32_t>(text.size())) == 0;
      });
}

}  // namespace

CAPIClass* GetHistoryFilterClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"ident", NewReadOnlyAccessor<C>([](C& f) { return CVariant(f.GetIdent()); }));
    c->AddProperty(u"histories", new CAccessorCustom<C>(
                                     [](C& f, TAPIGetterContext& context) {
                                       if (f.GetHistories()) context.result = CVariant(f.GetHistories());
                                       return true;
                                     },
                                     nullptr));
    c->AddProperty(u"startDatetime", TextCriterion(&F::GetFrom, &F::SetFrom));
    c->AddProperty(u"endDatetime", TextCriterion(&F::GetTill, &F::SetTill));
    c->AddProperty(u"status",
                   new CAccessorCustom<C>(
                       [](C& f, TAPIGetterContext& context) {
                         int32_t status = 0;
                         if (f.GetStoreFilter()) f.GetStoreFilter()->GetStatus(&status);
                         context.result = CVariant::FromLong(status);
                         return true;
                       },
                       [](C& f, TAPISetterContext& context) {
                         if (f.IsBusy() || !f.GetStoreFilter()) return false;
                         return f.GetStoreFilter()->SetStatus(static_cast<int32_t>(context.value.GetNumber())) == 0;
                       }), CIntegerRange::Of<int32_t>());
    c->AddProperty(u"phone", TextCriterion(&F::GetPhone, &F::SetPhone));
    c->AddProperty(u"accountIdent", TextCriterion(&F::GetAccount, &F::SetAccount));
    c->AddProperty(u"contactIdent",
                   new CAccessorCustom<C>(
                       [](C& f, TAPIGetterContext& context) {
                         context.result = CVariant(f.GetContactIdent());
                         return true;
                       },
                       [](C& f, TAPISetterContext& context) { return f.SetContactIdent(context.value.GetText()); }));
    c->AddProperty(u"contactServiceIdent", TextCriterion(&F::GetProvider, &F::SetProvider, true));
    c->AddProperty(u"groupMode", NewReadOnlyAccessor<C>([](C& f) { return CVariant::FromLong(f.GetGroupMode()); }));
    c->AddProperty(u"isBusy", NewReadOnlyAccessor<C>([](C& f) { return CVariant::FromBool(f.IsBusy()); }));
    c->AddProperty(u"limit", NewReadOnlyAccessor<C>([](C& f) { return CVariant::FromLong(f.GetLimit()); }));
    c->AddMethod(u"apply", new CMethod<C>(&C::APIApply), {IntegerAt<int32_t>(0), IntegerAt<int32_t>(1)});
    c->AddMethod(u"cancel", new CMethod<C>(&C::APICancel));
    c->AddMethod(u"addType", new CMethod<C>(&C::APIAddType), {IntegerAt<int32_t>(0)});
    c->AddMethod(u"changeStatus", new CMethod<C>(&C::APIChangeStatus), {IntegerAt<int32_t>(0)});
    c->AddMethod(u"delete", new CMethod<C>(&C::APIDelete));
    c->AddMethod(u"presetMissedCalls", new CMethod<C>(&C::APIPresetMissedCalls));
    c->AddMethod(u"presetAllContactEntries", new CMethod<C>(&C::APIPresetAllContactEntries));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}
