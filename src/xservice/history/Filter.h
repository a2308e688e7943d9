// The history store's query filter: criteria over rows and their events turned into one
// SQL statement per operation, with every value bound. Searches and asynchronous deletes
// run on the service's worker and report on the application thread; status changes and
// synchronous deletes run and report on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "xservice/common/RefCount.h"
#include "xservice/history/HistoryData.h"
#include "xservice/history/XHistory.h"
#include "xservice/query/SqlBuilder.h"

namespace XHistoryImp {

class Service;
using XCommon::XString;

struct FilterTypeGroup {
  int32_t type;
  std::vector<XHistory::FilterEvent> events;
};

struct FilterCriteria {
  std::u16string id, from, till;
  int32_t status = 0;
  std::u16string phone, normal, account, contact, provider;
  std::vector<FilterTypeGroup> groups;
  void* userData = nullptr;
  int32_t limit = 0;
  bool keepNewest = false;
  int32_t groupMode = 0;
};

class Filter : public XCommonImp::TRefCount<XCommonImp::CRefCount, XHistory::Filter> {
 public:
  enum State : int32_t { kIdle = 0, kQueued = 1, kRunning = 2, kCanceled = 3 };
  // Detail joins one statement can carry (one per event condition).
  static constexpr size_t kMaxEventConditions = 16;

  explicit Filter(Service* service);
  ~Filter() override;

  XError GetFrom(XString* text) override;
  XError SetFrom(const char16_t* text, uint32_t length) override;
  XError GetTill(XString* text) override;
  XError SetTill(const char16_t* text, uint32_t length) override;
  XError GetStatus(int32_t* status) override;
  XError SetStatus(int32_t status) override;
  XError GetPhone(XString* text) override;
  XError SetPhone(const char16_t* text, uint32_t length) override;
  XError GetNormal(XString* text) override;
  XError SetNormal(const char16_t* text, uint32_t length) override;
  XError GetAccount(XString* text) override;
  XError SetAccount(const char16_t* text, uint32_t length) override;
  XError GetContact(XString* text) override;
  XError SetContact(const char16_t* text, uint32_t length) override;
  XError GetProvider(XString* text) override;
  XError SetProvider(const char16_t* text, uint32_t length) override;
  XError GetUserData(void** data) override;
  XError SetUserData(void* data) override;
  XError Cancel() override;
  XError Delete(XHistory::Handler* handler, int32_t count, bool keepNewest, bool synchronous) override;
  XError ChangeStatusTo(int32_t status, XHistory::Handler* handler) override;
  XError ChangeStatus(XHistory::History* values, XHistory::Handler* handler) override;
  XError Search(XHistory::Handler* handler, int32_t limit, int32_t groupMode) override;
  XError SearchHistory(XHistory::History* row, XHistory::Handler* handler, int32_t limit) override;
  XError AddType(int32_t type) override;
  XError AddTypeEvent(int32_t type, int32_t event, int32_t integer) override;
  XError AddTypeEvents(int32_t type, const XHistory::FilterEvent* events, int32_t count) override;
  XError Match(XHistory::History* row) override;

  // A statement built around a select, with the select's parameters.
  struct Statement {
    XQuery::ParamQuery params;
    std::string sql;
  };
  // The statement texts of the current criteria, with their parameters.
  XQuery::ParamQuery SearchQuery() const;
  Statement DeleteQuery() const;
  // Empty text when the template sets no value.
  Statement ChangeQuery(XHistory::History* values) const;

 protected:
  void OnFinalRelease() override;

 private:
  // One row as the search read it, merged into the store's shared records on the
  // application thread, where every other reader of those records runs.
  struct Read {
    XHistoryData::History* row;
    XHistoryData::Detail* detail;
    XHistoryData::Error* error;  // null when the event has none
    int32_t countId, count;
  };

  // Starting an operation: refused unless idle; the operation's values are stored, then the
  // handler is kept and the state becomes Queued.
  bool IsIdle() const;
  void Queue(XHistory::Handler* handler);
  void RunSearch();          // worker
  void RunDelete();          // calling thread
  void RunDeleteOnWorker();  // worker: then defers the report
  void Report();
  void Defer(void (Filter::*method)());  // to the application thread, in the filter's group
  void CancelNotice();
  XQuery::Condition Criteria(XQuery::Select& select, XQuery::ParamQuery& params, int32_t status) const;
  XQuery::Select IdSelect(XQuery::ParamQuery& params, bool ordered) const;
  void DropReads();

  uint64_t group_ = 0;  // 0 once cancelled at the final release
  // Held while a report is posted and while the group is cancelled at the final release: a
  // search the worker ends meanwhile posts nothing once the filter is let go.
  std::mutex deferMutex_;
  FilterCriteria criteria_;
  std::vector<Read> reads_;  // filled by the running search
  std::atomic<int32_t> state_{kIdle};
  XHistory::Handler* handler_ = nullptr;   // counted
  Service* service_;                       // counted
  XHistory::History* template_ = nullptr;  // counted
};

}  // namespace XHistoryImp
