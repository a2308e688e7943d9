// The history store's query filter; see Filter.h.
#include "xservice/history/Filter.h"

#include <memory>
#include <mutex>

#include "xservice/common/Deferred.h"
#include "xservice/common/Log.h"
#include "xservice/common/Text.h"
#include "xservice/history/HistoryRecords.h"
#include "xservice/history/HistoryRow.h"
#include "xservice/history/HistoryService.h"
#include "xservice/query/Database.h"

namespace XHistoryImp {

namespace {

using XQuery::ColumnRef;
using XQuery::Combine;
using XQuery::Compare;
using XQuery::CompareInt;
using XQuery::Condition;
using XQuery::Direction;
using XQuery::Name;
using XQuery::ParamQuery;
using XQuery::Select;

// The aliases of the detail joins, one per event condition.
constexpr Name kDetailAliases[Filter::kMaxEventConditions] = {
    "Detail0", "Detail1", "Detail2",  "Detail3",  "Detail4",  "Detail5",  "Detail6",  "Detail7",
    "Detail8", "Detail9", "Detail10", "Detail11", "Detail12", "Detail13", "Detail14", "Detail15"};

// Column of whatever the alias "History" stands for at that level: the table itself in an inner
// select, the nested select in an outer one. That lets one helper serve both levels of
// SearchQuery.
ColumnRef H(Name column) { return ColumnRef("History", column); }

// The remaining modes count as ungrouped here; Report tells them apart by itself.
bool Grouped(int32_t mode) { return mode == XHistory::kGroupContact || mode == XHistory::kGroupAccount; }

// Outside the two grouped modes the key is the row's own ID. Grouping by it folds the duplicates
// that a detail join makes when several events of one row match.
ColumnRef GroupKey(int32_t mode) {
  if (mode == XHistory::kGroupContact) return H("Contact");
  if (mode == XHistory::kGroupAccount) return H("Account");
  return H("ID");
}

// Copies the text. A null pointer or a length of 0 clears the field, whatever the other argument
// holds.
XError Store(std::u16string* field, const char16_t* text, uint32_t length) {
  field->assign(text && length ? text : u"", text ? length : 0);
  return XErrorCode::kOk;
}

// Hands out a view into the field, not a copy: it holds until the criterion is set again,
// SearchHistory resets the criteria or the filter is destroyed.
XError Load(const std::u16string& field, XCommon::XString* text) {
  if (!text) return XErrorCode::kInvalidArgument;
  *text = XCommon::XString{field.data(), static_cast<uint32_t>(field.size())};
  return XErrorCode::kOk;
}

std::u16string Text(const XCommon::XString& s) { return std::u16string(s.data ? s.data : u"", s.length); }

// Digits and minus sign are ASCII, so widening char by char is enough: -12 becomes u"-12".
std::u16string Decimal(int32_t n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

bool SameNoCase(const std::u16string& a, const XCommon::XString& b) {
  return XCommonImp::CompareNoCase(a.data(), a.size(), b.data, b.length) == 0;
}

}  // namespace

Filter::Filter(Service* service) : service_(service) {
  // Counted: a filter its holder keeps after letting go of the service would otherwise post
  // to, purge from and read a freed service.
  service_->AddRef();
  XCommonImp::NewDeferredGroup(&group_);
}

Filter::~Filter() {
  XCommonImp::CancelDeferred(&group_);
  if (template_) template_->Release();
  if (handler_) handler_->Release();
  DropReads();
  service_->Release();
}

// Runs when the last ordinary reference goes; internal references taken by Defer or Report can
// keep the object itself alive longer. The state changes first, so that a running search ends its
// row loop while the queue is being cleared.
void Filter::OnFinalRelease() {
  // A search in progress stops at its next row, a report still to come delivers nothing.
  state_ = kCanceled;
  service_->Purge(this);
  // Dropped too, not left for the application thread: a report that will deliver nothing
  // held the filter, and with it the store, its worker and its file, for as long as the
  // application thread did not run again (after the phone's stop, till the program's end).
  std::lock_guard<std::mutex> lock(deferMutex_);
  // Under the mutex because the worker may be inside Defer at this moment: either its call is
  // already in the group and is dropped here, or Defer comes later, finds the group 0 and posts
  // nothing.
  XCommonImp::CancelDeferred(&group_);
}

XError Filter::GetFrom(XString* t) { return Load(criteria_.from, t); }
XError Filter::SetFrom(const char16_t* t, uint32_t n) { return Store(&criteria_.from, t, n); }
XError Filter::GetTill(XString* t) { return Load(criteria_.till, t); }
XError Filter::SetTill(const char16_t* t, uint32_t n) { return Store(&criteria_.till, t, n); }
XError Filter::GetStatus(int32_t* status) {
  if (!status) return XErrorCode::kInvalidArgument;
  *status = criteria_.status;
  return XErrorCode::kOk;
}
XError Filter::SetStatus(int32_t status) {
  criteria_.status = status;
  return XErrorCode::kOk;
}
XError Filter::GetPhone(XString* t) { return Load(criteria_.phone, t); }
XError Filter::SetPhone(const char16_t* t, uint32_t n) { return Store(&criteria_.phone, t, n); }
XError Filter::GetNormal(XString* t) { return Load(criteria_.normal, t); }
XError Filter::SetNormal(const char16_t* t, uint32_t n) { return Store(&criteria_.normal, t, n); }
XError Filter::GetAccount(XString* t) { return Load(criteria_.account, t); }
XError Filter::SetAccount(const char16_t* t, uint32_t n) { return Store(&criteria_.account, t, n); }
XError Filter::GetContact(XString* t) { return Load(criteria_.contact, t); }
XError Filter::SetContact(const char16_t* t, uint32_t n) { return Store(&criteria_.contact, t, n); }
XError Filter::GetProvider(XString* t) { return Load(criteria_.provider, t); }
XError Filter::SetProvider(const char16_t* t, uint32_t n) { return Store(&criteria_.provider, t, n); }
XError Filter::GetUserData(void** data) {
  if (!data) return XErrorCode::kInvalidArgument;
  *data = criteria_.userData;
  return XErrorCode::kOk;
}
XError Filter::SetUserData(void* data) {
  criteria_.userData = data;
  return XErrorCode::kOk;
}

// Stored as a group with a single 0/0 event, which Criteria skips and Match accepts, so the type
// alone decides. Type 0 adds no group and still returns 0.
XError Filter::AddType(int32_t type) {
  if (type == 0) return XErrorCode::kOk;
  criteria_.groups.push_back(FilterTypeGroup{type, {XHistory::FilterEvent{0, 0, 0}}});
  return XErrorCode::kOk;
}

XError Filter::AddTypeEvent(int32_t type, int32_t event, int32_t integer) {
  if (type == 0 && event == 0) return XErrorCode::kOk;
  criteria_.groups.push_back(FilterTypeGroup{type, {XHistory::FilterEvent{event, integer, 0}}});
  return XErrorCode::kOk;
}

// The events are copied, so the caller's array may go after the call. With a null array or a count
// of 0 or less the group is added without event conditions.
XError Filter::AddTypeEvents(int32_t type, const XHistory::FilterEvent* events, int32_t count) {
  FilterTypeGroup group{type, {}};
  if (events && count > 0) group.events.assign(events, events + count);
  criteria_.groups.push_back(std::move(group));
  return XErrorCode::kOk;
}

// Builds the WHERE condition and adds the joins it needs to the given select, so the result fits
// that select alone. The status is an argument because SearchQuery asks twice with the same
// criteria, once with the filter's status and once with NEW.
Condition Filter::Criteria(Select& select, ParamQuery& params, int32_t status) const {
  const FilterCriteria& f = criteria_;
  Condition c = Compare(H("ID"), " == ", params.Add("ID", f.id));
  c = Combine(c, " AND ", Compare(H("Phone"), " == ", params.Add("Phone", f.phone)));
  c = Combine(c, " AND ", Compare(H("Normal"), " == ", params.Add("Normal", f.normal)));
  c = Combine(c, " AND ", Compare(H("Account"), " == ", params.Add("Account", f.account)));
  c = Combine(c, " AND ", Compare(H("Contact"), " == ", params.Add("Contact", f.contact)));
  c = Combine(c, " AND ", Compare(H("Provider"), " == ", params.Add("Provider", f.provider)));
  // The range is half open and compared as text: a row dated exactly From is in, one dated exactly
  // Till is out. Match keeps the same bounds.
  c = Combine(c, " AND ", Compare(H("Date"), " >= ", params.Add("From", f.from)));
  c = Combine(c, " AND ", Compare(H("Date"), " < ", params.Add("Till", f.till)));
  c = Combine(c, " AND ", CompareInt(H("Status"), " == ", status));
  Condition types, events;
  // Counts over all groups, not per group, since the aliases must be unique within the whole
  // statement.
  size_t joins = 0;
  for (const FilterTypeGroup& group : f.groups) {
    types = Combine(types, " OR ", CompareInt(H("Type"), " == ", group.type));
    Condition all;
    for (const XHistory::FilterEvent& e : group.events) {
      // A condition without event and integer asks nothing and must not use up one of the aliases.
      if (e.event == 0 && e.integer == 0) continue;
      // The sixteenth condition still gets Detail15; a seventeenth has no alias left.
      if (joins == kMaxEventConditions) {
        // Dropping the condition would widen the selection: a delete would remove rows the
        // caller did not select. The statement is made to select nothing instead.
        XLOG_ERROR("Too many event conditions");
        return CompareInt(H("ID"), " < ", -1);
      }
      Name alias = kDetailAliases[joins++];
      // Event and integer belong in the ON part of a left join: a history row without such an
      // event then stays in the result with NULL in the alias. In the WHERE part they would drop
      // that row, and absence could not be tested.
      select.LeftJoin("DetailView", alias, H("ID"), ColumnRef(alias, "History"),
                      Combine(CompareInt(ColumnRef(alias, "Event"), " == ", e.event), " AND ",
                              CompareInt(ColumnRef(alias, "Integer"), " == ", e.integer)));
      // NULL in the joined History column means that no such event was found. A condition with
      // absent 1 keeps those rows; otherwise the rows where the join found something are kept.
      all = Combine(all, " AND ",
                    e.absent == 1 ? Compare(ColumnRef(alias, "History"), " IS ", XQuery::kNull)
                                  : Compare(ColumnRef(alias, "History"), " IS NOT ", XQuery::kNull));
    }
    events = Combine(events, " OR ", all);
  }
  return Combine(Combine(c, " AND ", types), " AND ", events);
}

// The inner select picks and limits history rows, the outer one joins their events. The limit
// therefore counts history rows: a limit of 10 on rows with three events each yields 30 result
// rows. RunSearch reads the columns by position, so their order here and the indexes there must
// change together.
XQuery::ParamQuery Filter::SearchQuery() const {
  ParamQuery params;
  const int32_t mode = criteria_.groupMode;
  Select inner(Service::HistoryTable());
  inner.AppendAllColumns(Service::HistoryTable());
  // With a single MAX, SQLite takes the plain columns from the row that holds the maximum, so each
  // group is represented by its newest row.
  if (Grouped(mode)) inner.AppendAggregate("MAX", H("Date"));
  inner.SetWhere(Criteria(inner, params, criteria_.status));
  inner.AddGroupBy(GroupKey(mode));
  inner.AddOrderBy(H("Date"), Direction::kDesc);
  // Negative limits become 0 before the cast; -1 would otherwise turn into 4294967295.
  inner.SetLimit(criteria_.limit > 0 ? static_cast<uint32_t>(criteria_.limit) : 0);

  // The alias "History" is what lets H and GroupKey name the nested select's columns from here on.
  Select outer(inner, "History");
  // Result positions: history 0 to 8, detail 9 to 16, error 17 to 23 and, in the grouped modes,
  // the new-row ID and count at 24 and 25.
  outer.AppendAllColumns(Service::HistoryTable());
  outer.AppendAllColumns(Service::DetailTable());
  outer.AppendAllColumns(Service::ErrorTable());
  if (Grouped(mode)) {
    outer.AppendColumn(ColumnRef("NewEvent", "ID"));
    outer.AppendColumn(ColumnRef("NewEvent", "Count"));
  }
  // An inner join: a history row without any event does not appear in the result.
  outer.InnerJoin("DetailView", "Detail", H("ID"), ColumnRef("Detail", "History"));
  // A left join, because most of the result would be lost if events without an error were dropped;
  // their error columns come back as NULL.
  outer.LeftJoin("Error", "Error", ColumnRef("Detail", "Error"), ColumnRef("Error", "ID"));
  if (Grouped(mode)) {
    // The new rows of each group, with the same criteria and parameters and status NEW.
    // "ID" and "Date" are qualified: with an event condition the detail join brings its
    // own, and SQLite refuses the whole search as ambiguous.
    Select newRows(Service::HistoryTable());
    newRows.AppendColumn(H("ID"));
    newRows.AppendColumn(GroupKey(mode));
    newRows.SetWhere(Criteria(newRows, params, XHistory::kStatusNew));
    // One line per history row before counting; a row matched by two joined events would otherwise
    // count twice.
    newRows.AddGroupBy(H("ID"));
    newRows.AddOrderBy(H("Date"), Direction::kDesc);
    Select count(newRows, "History");
    count.AppendColumn(H("ID"));
    count.AppendAggregate("COUNT", GroupKey(mode), "Count");
    count.AddGroupBy(GroupKey(mode));
    outer.LeftJoin(count, "NewEvent", H("ID"), ColumnRef("NewEvent", "ID"));
    // GROUP BY puts all rows without a contact or account into one group of their own; it is left
    // out of the result here.
    outer.SetWhere(Compare(GroupKey(mode), " IS NOT ", XQuery::kNull));
  }
  outer.AddOrderBy(H("Date"), Direction::kDesc);
  // Events come oldest first within their row, the order in which Report merges them.
  outer.AddOrderBy(ColumnRef("Detail", "Date"), Direction::kAsc);
  params.SetSql(outer);
  return params;
}

// Selects the IDs a delete or change works on. Unless ordered is set the limit is ignored:
// ChangeStatus builds its statement before it resets the limit, so a limit left by an earlier
// search must not confine the update.
XQuery::Select Filter::IdSelect(ParamQuery& params, bool ordered) const {
  Select select(Service::HistoryTable());
  select.AppendColumn(H("ID"));
  select.SetWhere(Criteria(select, params, criteria_.status));
  select.AddGroupBy(H("ID"));
  if (ordered && criteria_.limit > 0) {
    // The order decides which rows the limit keeps, here the newest.
    select.AddOrderBy(H("Date"), Direction::kDesc);
    select.SetLimit(static_cast<uint32_t>(criteria_.limit));
  }
  return select;
}

// The select names the rows to remove or, with keepNewest, the rows to stay. A count of 100 thus
// deletes the 100 newest matches in the first case and leaves nothing but them in the second.
Filter::Statement Filter::DeleteQuery() const {
  Statement out;
  Select select = IdSelect(out.params, true);
  out.sql = std::string("DELETE FROM \"History\"\nWHERE ID ") + (criteria_.keepNewest ? "NOT IN (" : "IN (") +
            select.ToSql() + ")";
  return out;
}

// Turns the template's set values into assignments. An empty text or a number 0 means "leave as it
// is", so this statement cannot clear a column. A template with just a status gives a single
// assignment, to "Status".
Filter::Statement Filter::ChangeQuery(XHistory::History* values) const {
  Statement out;
  ParamQuery& params = out.params;
  Select select = IdSelect(params, false);
  std::string assignments;
  // An empty value gives a parameter without text, and its column is then skipped, comma included.
  auto assign = [&](Name column, const std::u16string& value) {
    XQuery::Param p = params.Add("change", value);
    if (p.Text().empty()) return;
    if (!assignments.empty()) assignments += ",";
    assignments += XQuery::Quote(column.View()) + " = " + p.Text();
  };
  XCommon::XString text;
  int32_t number = 0;
  values->GetDate(&text);
  assign("Date", Text(text));
  values->GetType(&number);
  assign("Type", number ? Decimal(number) : u"");
  // Reset so that a getter that leaves the number alone does not pass the type on as the status.
  number = 0;
  values->GetStatus(&number);
  assign("Status", number ? Decimal(number) : u"");
  XHistory::Contact* contact = nullptr;
  if (values->QueryContact(&contact) == 0) {
    struct Field {
      Name column;
      XError (XHistory::Contact::*get)(XCommon::XString*);
    };
    const Field texts[] = {{Name("Phone"), &XHistory::Contact::GetPhone},
                           {Name("Normal"), &XHistory::Contact::GetNormal},
                           {Name("Contact"), &XHistory::Contact::GetContact},
                           {Name("Account"), &XHistory::Contact::GetAccount},
                           {Name("Provider"), &XHistory::Contact::GetProvider}};
    for (const auto& [column, get] : texts) {
      // Cleared for each field for the same reason: a getter that sets nothing must not repeat the
      // previous field's text.
      text = XCommon::XString{};
      (contact->*get)(&text);
      assign(column, Text(text));
    }
    contact->Release();
  }
  // Without an assignment the text stays empty, which ChangeStatus takes as its sign to refuse.
  if (!assignments.empty())
    out.sql = "UPDATE \"HistoryView\"\nSET " + assignments + "\nWHERE ID IN (" + select.ToSql() + ")";
  return out;
}

// A cancelled filter is not idle either; it becomes idle again in CancelNotice.
bool Filter::IsIdle() const {
  if (state_ == kIdle) return true;
  XLOG_ERROR("Already running");
  return false;
}

void Filter::Queue(XHistory::Handler* handler) {
  // Only the application thread leaves Idle, and an earlier run still queued on the worker
  // finds the state Idle and does nothing: the values stored before this point are not
  // read by any run until the state says Queued.
  state_ = kQueued;
  // The new reference is taken before the old one is dropped, so passing the same handler again
  // cannot destroy it in between.
  if (handler) handler->AddRef();
  if (handler_) handler_->Release();
  handler_ = handler;
}

// Returns 0 once the search is queued; rows and completion reach the handler later, on the
// application thread. The criteria must be complete before Queue, since the worker reads them from
// then on.
XError Filter::Search(XHistory::Handler* handler, int32_t limit, int32_t groupMode) {
  if (!IsIdle()) return XErrorCode::kFailed;
  criteria_.limit = limit;
  criteria_.groupMode = groupMode;
  Queue(handler);
  service_->Post(this, &Filter::RunSearch);
  return XErrorCode::kOk;
}

XError Filter::SearchHistory(XHistory::History* row, XHistory::Handler* handler, int32_t limit) {
  if (!row) {
    XLOG_ERROR("pHistory should be a valid pointer");
    return XErrorCode::kInvalidArgument;
  }
  if (!IsIdle()) return XErrorCode::kFailed;
  XCommon::XString id;
  row->GetID(&id);
  // All earlier criteria are discarded, the user data and grouping mode included, so that the ID
  // alone selects. The view in id points into the row, not into the criteria, and survives this.
  criteria_ = FilterCriteria{};
  criteria_.id = Text(id);
  criteria_.limit = limit;
  Queue(handler);
  service_->Post(this, &Filter::RunSearch);
  return XErrorCode::kOk;
}

// A synchronous delete calls the handler before it returns; otherwise the worker deletes and the
// report follows on the application thread.
XError Filter::Delete(XHistory::Handler* handler, int32_t count, bool keepNewest, bool synchronous) {
  if (!IsIdle()) return XErrorCode::kFailed;
  criteria_.limit = count;
  criteria_.keepNewest = keepNewest;
  // Report reads the mode, and one left from a grouped search has no meaning for a delete.
  criteria_.groupMode = XHistory::kGroupEvent;
  Queue(handler);
  if (synchronous) {
    RunDelete();
    Report();
  } else {
    service_->Post(this, &Filter::RunDeleteOnWorker);
  }
  return XErrorCode::kOk;
}

XError Filter::ChangeStatusTo(int32_t status, XHistory::Handler* handler) {
  XHistory::History* values = nullptr;
  if (service_->CreateHistory(0, &values) != 0) return XErrorCode::kFailed;
  values->SetStatus(status);
  XError result = ChangeStatus(values, handler);
  // ChangeStatus took its own reference on the template if it kept it.
  values->Release();
  return result;
}

XError Filter::ChangeStatus(XHistory::History* values, XHistory::Handler* handler) {
  if (!values) {
    XLOG_ERROR("pHistory should be a valid pointer");
    return XErrorCode::kInvalidArgument;
  }
  // Built before the idle check, which does no harm: it reads the criteria and changes nothing in
  // the filter.
  Statement query = ChangeQuery(values);
  if (query.sql.empty()) {
    // Nothing to write: the statement would fail and the caller would be told it was done.
    XLOG_ERROR("The template sets no value");
    return XErrorCode::kFailed;
  }
  if (!IsIdle()) return XErrorCode::kFailed;
  // Counted before the old template is released, as both may be the same object.
  values->AddRef();
  if (template_) template_->Release();
  template_ = values;
  criteria_.limit = 0;
  criteria_.groupMode = XHistory::kGroupEvent;
  Queue(handler);
  int32_t queued = kQueued;
  // Report delivers in state Running alone, so the change passes through it although nothing is
  // queued for this filter. The exchange, unlike a plain store, leaves a cancelled state standing.
  state_.compare_exchange_strong(queued, kRunning);
  // Kept: the values are parameters, so a filter's shape gives one text. Parsing this UPDATE
  // of the view (with its triggers) was about 40 % of a registration step's work on the
  // application thread (an account's rows are marked read at each registration). Inside a
  // step it runs on the worker with the step's saves.
  const bool ok = service_->RunOrQueue([query = std::move(query)](XQuery::Database& db) {
    XQuery::Statement s = db.PrepareKept(query.sql);
    if (s.Empty()) return false;
    query.params.BindAll(s);
    return s.StepDone();
  });
  // Needed after a failure too: it releases the handler and brings the state back to Idle, without
  // which the filter would refuse every later operation. The failure itself is told by the return
  // value.
  Report();
  return ok ? XErrorCode::kOk : XErrorCode::kFailed;
}

// Works while the run is still queued. RunSearch and RunDelete start with the same exchange from
// Queued, so exactly one side wins; once a run has started, Cancel fails and the run goes on to
// its report.
XError Filter::Cancel() {
  int32_t queued = kQueued;
  if (!state_.compare_exchange_strong(queued, kCanceled)) return XErrorCode::kFailed;
  service_->Purge(this);  // the cancelled run need not wait for its turn on the worker
  // The state stays Canceled until this notice has run, so new operations are refused until then.
  Defer(&Filter::CancelNotice);
  return XErrorCode::kOk;
}

// Idle is set after the handler returns: an operation started from inside OnSearchCanceled is
// still refused, unlike one started from OnSearchCompleted.
void Filter::CancelNotice() {
  if (XHistory::Handler* handler = handler_) {
    handler_ = nullptr;
    handler->OnSearchCanceled(service_, this);
    handler->Release();
  }
  state_ = kIdle;
}

void Filter::RunSearch() {
  int32_t queued = kQueued;
  // A cancelled run, or a stale one that finds the filter idle, ends here without a report.
  if (!state_.compare_exchange_strong(queued, kRunning)) return;
  ParamQuery query = SearchQuery();
  // The writes asked before this search are what it must find.
  service_->Flush();
  const bool grouped = Grouped(criteria_.groupMode);
  {
    XQuery::Statement s = service_->Db().Prepare(query.Sql());
    if (!s.Empty()) {
      query.BindAll(s);
      // The state is read again for each row, so the final release stops a long search at its next
      // row.
      while (state_ == kRunning && s.StepRow()) {
        // One result line per event: an ID with three events gives three Reads, each with its own
        // copy of the history row. Report folds them.
        auto* row = XHistoryData::NewRecord(s.ColumnInt(2));
        row->id = s.ColumnInt(0);
        row->date = s.ColumnText16(1);
        row->status = s.ColumnInt(3);
        row->phone = s.ColumnText16(4);
        row->normal = s.ColumnText16(5);
        row->account = s.ColumnText16(6);
        row->contact = s.ColumnText16(7);
        row->provider = s.ColumnText16(8);
        auto* detail = new XHistoryData::Detail;
        detail->id = s.ColumnInt(9);
        detail->history = s.ColumnInt(10);
        detail->event = s.ColumnInt(11);
        detail->date = s.ColumnText16(12);
        detail->mapped = s.ColumnText16(13);
        detail->string = s.ColumnText16(14);
        detail->integer = s.ColumnInt64(15);
        detail->error = s.ColumnInt(16);
        XHistoryData::Error* error = nullptr;
        // SQLite reads a NULL integer column as 0, so 0 here means that the left join found no
        // error.
        if (s.ColumnInt(17) != 0) {
          error = new XHistoryData::Error;
          error->id = s.ColumnInt(17);
          error->date = s.ColumnText16(18);
          error->text = s.ColumnText16(19);
          error->code = s.ColumnInt(20);
          error->layer = s.ColumnInt(21);
          error->protocol = s.ColumnInt(22);
          error->layerCode = s.ColumnInt(23);
        }
        // Positions 24 and 25 exist in the grouped modes alone. The Read takes over the three
        // references, which DropReads gives back.
        reads_.push_back(Read{row, detail, error, grouped ? s.ColumnInt(24) : 0, grouped ? s.ColumnInt(25) : 0});
      }
    }
  }
  // Deferred also when the statement could not be prepared: the handler then hears of a completed
  // search without rows, and the filter becomes idle again.
  Defer(&Filter::Report);
}

void Filter::RunDelete() {
  int32_t queued = kQueued;
  if (!state_.compare_exchange_strong(queued, kRunning)) return;
  Statement query = DeleteQuery();
  XQuery::Database& db = service_->Db();
  Service::WriteScope tx(*service_);
  XQuery::Statement s = db.Prepare(query.sql);
  if (tx.Active() && !s.Empty()) {
    query.params.BindAll(s);
    bool deleted = s.StepDone();
    // Ended here, since the statement object would otherwise live until the end of the method,
    // past the commit.
    s.Finalize();
    // The order matters: lookups are cleaned up after a successful delete, inside the same
    // transaction, and space is given back once the commit has succeeded.
    if (deleted && Service::DeleteUnusedLookups(db) && tx.Commit()) service_->GiveSpaceBackWhenEmpty();
  }
}

void Filter::RunDeleteOnWorker() {
  // A stale or cancelled run must not defer a report: outside Running, Report releases the kept
  // handler, which may already belong to the next operation.
  if (state_ != kQueued) return;
  RunDelete();
  Defer(&Filter::Report);
}

void Filter::Defer(void (Filter::*method)()) {
  // The call holds the filter until it has run or been dropped: a report reaching the
  // application thread while the owner's last release destroys the filter on the worker
  // would otherwise run on freed memory.
  struct Hold {
    explicit Hold(Filter* f) : filter(f) { filter->AddInternalRef(); }
    ~Hold() { filter->ReleaseInternalRef(); }
    Filter* filter;
  };
  std::lock_guard<std::mutex> lock(deferMutex_);
  if (group_ == 0) return;
  // Shared, so that copies of the posted call hold one internal reference together; it goes with
  // the last copy, whether the call ran or was dropped.
  auto hold = std::make_shared<Hold>(this);
  XCommonImp::PostCall(group_, [hold, method] { (hold->filter->*method)(); });
}

void Filter::DropReads() {
  for (Read& r : reads_) {
    r.row->Release();
    r.detail->Release();
    if (r.error) r.error->Release();
  }
  reads_.clear();
}

// Merges what the search read into the store's records and tells the handler. Deletes and status
// changes come through here too, with no rows to merge.
void Filter::Report() {
  // An internal reference: a handler may drop the owner's last one from inside its calls,
  // and an ordinary reference taken on a filter already finalised would finalise it again.
  AddInternalRef();
  if (state_ != kRunning) {
    if (handler_) handler_->Release();
    handler_ = nullptr;
    DropReads();
    ReleaseInternalRef();
    return;
  }
  std::vector<XHistory::History*> rows;
  int32_t last = 0;
  const int32_t mode = criteria_.groupMode;
  for (const Read& r : reads_) {
    XHistory::History* row = service_->MergeSearchRow(r.row, r.detail, r.error, mode);
    // Compares with the previous line alone. Lines with IDs 7, 7, 9 give the handler two rows, 7
    // and 9; in mode kGroupNone each event is reported as a row of its own, three in all.
    if (mode != XHistory::kGroupNone && r.row->id == last) {
      row->Release();  // the row's further events went into the record it already shows
      continue;
    }
    last = r.row->id;
    if (Grouped(mode)) static_cast<History*>(row)->SetGroupCount(r.count);
    rows.push_back(row);
  }
  // The rows to report are now counted records of the store, so the worker's copies can go before
  // any handler call.
  DropReads();
  int32_t running = kRunning;
  if (XHistory::Handler* handler = handler_) {
    handler->OnSearchStarted(service_, this);
    for (XHistory::History* row : rows) handler->OnHistoryAddedDetail(row, service_, this);
    // Cleared before OnSearchCompleted: a search started from there stores its own handler, which
    // must not be overwritten afterwards. The local pointer still carries the old reference.
    handler_ = nullptr;
    // Idle before the end is told: the handler may change or search again from there.
    state_.compare_exchange_strong(running, kIdle);  // stays cancelled once finalised
    handler->OnSearchCompleted(service_, this);
    handler->Release();
  } else {
    state_.compare_exchange_strong(running, kIdle);
  }
  // Released after the completion call, so the rows stay valid for the handler throughout the
  // report.
  for (XHistory::History* row : rows) row->Release();
  service_->QueueSweep();
  ReleaseInternalRef();
}

// Tests one row in memory, without SQL: 0 when it fits the criteria, kFailed otherwise. Criteria
// left empty or 0 are not tested.
XError Filter::Match(XHistory::History* row) {
  if (!row) return XErrorCode::kFailed;
  const FilterCriteria& f = criteria_;
  int32_t status = 0;
  row->GetStatus(&status);
  if (f.status != 0 && f.status != status) return XErrorCode::kFailed;
  XCommon::XString date;
  row->GetDate(&date);
  if (!f.from.empty() && XCommonImp::CompareNoCase(f.from.data(), f.from.size(), date.data, date.length) > 0) {
    return XErrorCode::kFailed;
  }
  // Equal counts as too late, matching the "less than" of the SQL condition.
  if (!f.till.empty() && XCommonImp::CompareNoCase(f.till.data(), f.till.size(), date.data, date.length) <= 0) {
    return XErrorCode::kFailed;
  }
  if (!f.groups.empty()) {
    int32_t type = 0, event = 0, integer = 0;
    row->GetType(&type);
    static_cast<History*>(row)->CurrentEvent(&event, &integer);
    bool any = false;
    for (const FilterTypeGroup& g : f.groups) {
      if (g.type != type) continue;
      bool all = true;
      for (const XHistory::FilterEvent& e : g.events) {
        // An event without an integer accepts any integer: {5, 0} fits event 5 with integer 2 or
        // 3, {5, 2} fits the first alone.
        if (e.event != 0 && (e.event != event || (e.integer != 0 && e.integer != integer))) all = false;
      }
      if (all) {
        any = true;
        break;
      }
    }
    if (!any) return XErrorCode::kFailed;
  }
  XHistory::Contact* contact = nullptr;
  if (row->QueryContact(&contact) != 0) return XErrorCode::kFailed;
  const std::pair<const std::u16string*, XError (XHistory::Contact::*)(XCommon::XString*)> texts[] = {
      {&f.phone, &XHistory::Contact::GetPhone},
      {&f.account, &XHistory::Contact::GetAccount},
      {&f.contact, &XHistory::Contact::GetContact},
      {&f.provider, &XHistory::Contact::GetProvider}};
  XError result = XErrorCode::kOk;
  // Texts are compared without regard to case, and a row lacking a wanted text does not fit. The
  // loop breaks instead of returning, so that the contact is released on each path.
  for (const auto& [wanted, get] : texts) {
    if (wanted->empty()) continue;
    XCommon::XString text;
    (contact->*get)(&text);
    if (text.length == 0 || !SameNoCase(*wanted, text)) {
      result = XErrorCode::kFailed;
      break;
    }
  }
  contact->Release();
  return result;
}

}  // namespace XHistoryImp
