// The history list; see Histories.h.
#include "app/history/objects/Histories.h"

#include <memory>
#include <vector>

#include "app/history/HistoryDetailCommon.h"
#include "app/history/HistoryService.h"
#include "app/history/objects/HistoryDetail.h"
#include "app/history/objects/HistoryFilter.h"
#include "app/history/objects/HistoryListReply.h"

// Presents the store's result manager for one search as a list read by index. The constructor has
// the store create the manager around the search's handler, and each later read goes back to that
// manager, so no rows or items are cached here. A read by index runs from APIItemAt through
// CreateItem, which joins the store's row with the filter if that still lives.
// CollectDetailCommons walks the same rows for the shared details attached to them.
CHistories::CHistories(CPhone* phone, XHistory::Handler* handler, CHistoryFilter* filter, CHistoryService* service)
    : CAPIObject(GetHistoriesClass(APITypeKey<CHistories>())), CPhoneAwareClass(phone), filter_(filter),
      service_(service) {
  // If the store gives no manager, manager_ keeps its null and the methods below answer as for a
  // list without rows.
  XHistory::CreateManager(handler, &manager_);
}

CHistories::~CHistories() {
  if (manager_) manager_->Release();
}

uint32_t CHistories::GetCount() const {
  int32_t count = 0;
  // A negative count becomes 0, because the cast below would turn -1 into 4294967295 rows.
  if (!manager_ || manager_->GetCount(&count) != 0 || count < 0) return 0;
  return static_cast<uint32_t>(count);
}

CHistoryDetail* CHistories::CreateItem(uint32_t index) {
  XHistory::History* row = nullptr;
  XHistory::Service* store = nullptr;
  if (!manager_ || manager_->GetAt(index, &row, &store) != 0 || !row) {
    // A failed GetAt may still have set one of the two pointers, so whatever came is released.
    if (row) row->Release();
    if (store) store->Release();
    return nullptr;
  }
  TRefCountPtr<CHistoryFilter> filter = filter_.Lock();
  auto* item = new CHistoryDetail(GetPhone(), row, service_, filter.Get());
  // This is the caller's reference; APIItemAt gives it back once the answer is filled.
  item->AddRef();
  row->Release();
  if (store) store->Release();
  return item;
}

void CHistories::APIItemAt(TAPIMethodContext& context) {
  AnswerHistoryItemAt(context, [this](uint32_t index, std::vector<CVariant>& answer) {
    int32_t count = 0;
    // The manager is asked directly because GetCount() answers 0 for a failure too, which would
    // read as an empty list. With three rows, index 2 goes on to CreateItem and index 3 is out of
    // range.
    if (!manager_ || manager_->GetCount(&count) != 0) return static_cast<int>(eHistoryItemNotGiven);
    if (static_cast<uint32_t>(count) <= index) return static_cast<int>(eHistoryItemOutOfRange);
    CHistoryDetail* item = CreateItem(index);
    if (!item) return static_cast<int>(eHistoryItemNotGiven);
    answer = {CVariant(0), CVariant(item)};
    item->Release();
    return static_cast<int>(eHistoryItemFound);
  });
}

void CHistories::CollectDetailCommons(const std::function<bool(CHistoryDetailCommon&)>& select,
                                      HistoryCommonSet& commons) {
  // Without a manager this is 0, so the loop can use manager_ unchecked.
  const uint32_t count = GetCount();
  for (uint32_t index = 0; index < count; ++index) {
    XHistory::History* row = nullptr;
    XHistory::Service* store = nullptr;
    if (manager_->GetAt(index, &row, &store) != 0 || !row) {
      if (row) row->Release();
      if (store) store->Release();
      continue;
    }
    void* data = nullptr;
    CHistoryDetailCommon* common = row->GetUserData(&data) == 0 ? static_cast<CHistoryDetailCommon*>(data) : nullptr;
    // A row without a common, or whose common has no contact yet, is passed over before select is
    // asked.
    if (common && common->GetContact() && select(*common)) {
      TRefCountPtr<CHistoryDetailCommon> held(common);
      TRefCountPtr<CHistoryFilter> filter = filter_.Lock();
      TRefCountPtr<CHistoryDetail> item = MakeCounted<CHistoryDetail>(GetPhone(), row, service_, filter.Get());
      common->AddDetail(item.Get(), true);
      commons.emplace(common, held);
    }
    row->Release();
    if (store) store->Release();
  }
}

CAPIClass* GetHistoriesClass(uint64_t typeKey) {
  static const auto apiClass = MakeHistoryListClass<CHistories>(typeKey, u"itemAt", &CHistories::APIItemAt);
  return apiClass.get();
}
