// The history store's rewrite of the events an earlier run left unfinished and its end of the
// rows it left open; see XHistory::Service::RewriteEvents and EndRowsLeftOpen. At the store's start, on the thread that
// opens it (beside the application thread), before any search reads the rows.
#include "xservice/common/Log.h"
#include "xservice/history/HistoryService.h"
#include "xservice/query/Database.h"

namespace XHistoryImp {

namespace {

// The member pointer lets one helper serve both text getters. A getter that fails or hands back
// null data gives an empty text, and a good one is copied, so the result no longer depends on the
// error object.
std::u16string Text(XHistory::Error* error, XError (XHistory::Error::*get)(XHistory::XString*)) {
  XHistory::XString text{};
  if ((error->*get)(&text) != 0 || !text.data) return std::u16string();
  return std::u16string(text.data, text.length);
}

// A failed getter counts as 0, even if it wrote something to value before it failed.
int32_t Number(XHistory::Error* error, XError (XHistory::Error::*get)(int32_t*)) {
  int32_t value = 0;
  return (error->*get)(&value) == 0 ? value : 0;
}

// What an error record given to a rewrite holds, copied into each record it writes.
struct ErrorValues {
  std::u16string date, text;
  int32_t code = 0, layer = 0, protocol = 0, layerCode = 0;
};

// Read once, before the transaction opens, so that every error row of one rewrite holds the same
// values.
ErrorValues ValuesOf(XHistory::Error* error) {
  ErrorValues v;
  v.date = Text(error, &XHistory::Error::GetDate);
  v.text = Text(error, &XHistory::Error::GetText);
  v.code = Number(error, &XHistory::Error::GetCode);
  v.layer = Number(error, &XHistory::Error::GetLayer);
  v.protocol = Number(error, &XHistory::Error::GetProtocol);
  v.layerCode = Number(error, &XHistory::Error::GetLayerCode);
  return v;
}

// The caller supplies the ID because it also writes it into the event that names this error. False
// means the statement could not be prepared or did not finish; both callers then return without
// committing.
bool InsertError(XQuery::Database& db, int32_t id, const ErrorValues& v) {
  XQuery::Statement insert = db.PrepareKept(
      "INSERT INTO \"Error\"(\"ID\", \"Date\", \"Text\", \"Code\", \"Layer\", \"Protocol\", \"LayerCode\") "
      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  if (insert.Empty()) return false;
  insert.BindInt(0, id);
  insert.BindText16(1, v.date.data(), v.date.size());
  insert.BindText16(2, v.text.data(), v.text.size());
  insert.BindInt(3, v.code);
  insert.BindInt(4, v.layer);
  insert.BindInt(5, v.protocol);
  insert.BindInt(6, v.layerCode);
  return insert.StepDone();
}

}  // namespace

// Turns the events with code from, in rows of the given type, into events with code to, and gives
// each an error row of its own. With three such events, three Error rows are added, three Detail
// rows updated and count becomes 3. Equal codes are refused: the same events would match again on
// the next run and get new error rows each time.
XError Service::RewriteEvents(int32_t type, int32_t from, int32_t to, XHistory::Error* error, int32_t* count) {
  if (count) *count = 0;
  if (!error || from == to) return XErrorCode::kInvalidArgument;
  if (!usable_) return XErrorCode::kFailed;
  const ErrorValues values = ValuesOf(error);
  WriteScope tx(*this);
  if (!tx.Active()) return XErrorCode::kFailed;
  // The IDs are gathered first and the query ends with its block, so the updates below do not
  // change the column the query is still searching by.
  std::vector<int32_t> events;
  {
    // The index on the event code finds them: as many as were left, not as many as there are.
    XQuery::Statement s = db_.Prepare(
        "SELECT \"Detail\".\"ID\" FROM \"Detail\" INNER JOIN \"History\" ON \"History\".\"ID\" = "
        "\"Detail\".\"History\" WHERE \"Detail\".\"Event\" = ? AND \"History\".\"Type\" = ?");
    if (s.Empty()) return XErrorCode::kFailed;
    s.BindInt(0, from);
    s.BindInt(1, type);
    while (s.StepRow()) events.push_back(s.ColumnInt(0));
    // The loop also stops when a step fails. Without this check a list cut short would be taken
    // for the whole one and committed.
    if (!s.Done()) return XErrorCode::kFailed;
  }
  for (int32_t event : events) {
    const int32_t errorId = NextId(kErrorIds);
    if (!InsertError(db_, errorId, values)) return XErrorCode::kFailed;
    // The event keeps its ID, row, date and values; its code and the error it names are all that
    // change.
    XQuery::Statement update = db_.PrepareKept("UPDATE \"Detail\" SET \"Event\" = ?, \"Error\" = ? WHERE \"ID\" = ?");
    if (update.Empty()) return XErrorCode::kFailed;
    update.BindInt(0, to);
    update.BindInt(1, errorId);
    update.BindInt(2, event);
    if (!update.StepDone()) return XErrorCode::kFailed;
  }
  if (!tx.Commit()) return XErrorCode::kFailed;
  // Set after the commit, so a caller that gets a failure sees 0 even when some events had already
  // been updated.
  if (count) *count = static_cast<int32_t>(events.size());
  if (!events.empty()) XLOG_INFO("%d events of rows of type %d left unfinished rewritten", int(events.size()), type);
  return XErrorCode::kOk;
}

// Adds an end event to rows of the type that have an event open with the value openValue but no
// event end. A row with open/4 and no end matches openValue 4; one that has open/3 alone, or
// already has an end, does not. A second run finds nothing more to do for the rows ended here,
// since they now have that event.
XError Service::EndRowsLeftOpen(int32_t type, int32_t open, int64_t openValue, int32_t end, XHistory::Error* error,
                                int32_t* count) {
  if (count) *count = 0;
  if (!error || open == end) return XErrorCode::kInvalidArgument;
  if (!usable_) return XErrorCode::kFailed;
  const ErrorValues values = ValuesOf(error);
  WriteScope tx(*this);
  if (!tx.Active()) return XErrorCode::kFailed;
  std::vector<std::pair<int32_t, std::u16string>> rows;  // each with its latest event's date
  {
    // EXISTS rather than a join gives a row once even if it has several matching open events, so
    // it gets one end event. The inner max looks at events of any code, not just the open one.
    XQuery::Statement s = db_.Prepare(
        "SELECT \"History\".\"ID\", (SELECT max(\"Date\") FROM \"Detail\" WHERE \"Detail\".\"History\" = "
        "\"History\".\"ID\") FROM \"History\" WHERE \"History\".\"Type\" = ? AND EXISTS (SELECT 1 FROM \"Detail\" "
        "WHERE \"Detail\".\"History\" = \"History\".\"ID\" AND \"Detail\".\"Event\" = ? AND \"Detail\".\"Integer\" = "
        "?) AND NOT EXISTS (SELECT 1 FROM \"Detail\" WHERE \"Detail\".\"History\" = \"History\".\"ID\" AND "
        "\"Detail\".\"Event\" = ?)");
    if (s.Empty()) return XErrorCode::kFailed;
    s.BindInt(0, type);
    s.BindInt(1, open);
    s.BindInt64(2, openValue);
    s.BindInt(3, end);
    while (s.StepRow()) rows.emplace_back(s.ColumnInt(0), s.ColumnText16(1));
    if (!s.Done()) return XErrorCode::kFailed;
  }
  for (const auto& [row, last] : rows) {
    const int32_t errorId = NextId(kErrorIds);
    if (!InsertError(db_, errorId, values)) return XErrorCode::kFailed;
    XQuery::Statement insert = db_.PrepareKept(
        "INSERT INTO \"Detail\"(\"ID\", \"History\", \"Event\", \"Date\", \"Integer\", \"Error\") VALUES (?, ?, ?, "
        "?, NULL, ?)");
    if (insert.Empty()) return XErrorCode::kFailed;
    // The event gets a fresh ID and is tied to its row and to the error inserted just above, which
    // is why the error goes first.
    insert.BindInt(0, NextId(kDetailIds));
    insert.BindInt(1, row);
    insert.BindInt(2, end);
    // The end is dated like the row's latest event, not with the time of this run, so a row left
    // open for days does not seem to have lasted that long.
    insert.BindText16(3, last.data(), last.size());
    insert.BindInt(4, errorId);
    if (!insert.StepDone()) return XErrorCode::kFailed;
  }
  if (!tx.Commit()) return XErrorCode::kFailed;
  if (count) *count = static_cast<int32_t>(rows.size());
  if (!rows.empty()) XLOG_INFO("%d rows of type %d left open ended", int(rows.size()), type);
  return XErrorCode::kOk;
}

}  // namespace XHistoryImp
