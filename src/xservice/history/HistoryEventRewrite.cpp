// The history store's rewrite of the events an earlier run left unfinished; see
// XHistory::Service::RewriteEvents. At the store's start, on the thread that opens it (beside
// the application thread), before any search reads the rows.
#include "xservice/common/Log.h"
#include "xservice/history/HistoryService.h"
#include "xservice/query/Database.h"

namespace XHistoryImp {

namespace {

std::u16string Text(XHistory::Error* error, XError (XHistory::Error::*get)(XHistory::XString*)) {
  XHistory::XString text{};
  if ((error->*get)(&text) != 0 || !text.data) return std::u16string();
  return std::u16string(text.data, text.length);
}

int32_t Number(XHistory::Error* error, XError (XHistory::Error::*get)(int32_t*)) {
  int32_t value = 0;
  return (error->*get)(&value) == 0 ? value : 0;
}

}  // namespace

XError Service::RewriteEvents(int32_t type, int32_t from, int32_t to, XHistory::Error* error, int32_t* count) {
  if (count) *count = 0;
  if (!error || from == to) return XErrorCode::kInvalidArgument;
  if (!usable_) return XErrorCode::kFailed;
  const std::u16string date = Text(error, &XHistory::Error::GetDate);
  const std::u16string text = Text(error, &XHistory::Error::GetText);
  const int32_t code = Number(error, &XHistory::Error::GetCode), layer = Number(error, &XHistory::Error::GetLayer),
                protocol = Number(error, &XHistory::Error::GetProtocol),
                layerCode = Number(error, &XHistory::Error::GetLayerCode);
  WriteScope tx(*this);
  if (!tx.Active()) return XErrorCode::kFailed;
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
    if (!s.Done()) return XErrorCode::kFailed;
  }
  for (int32_t event : events) {
    const int32_t errorId = NextId(kErrorIds);
    XQuery::Statement insert = db_.PrepareKept(
        "INSERT INTO \"Error\"(\"ID\", \"Date\", \"Text\", \"Code\", \"Layer\", \"Protocol\", \"LayerCode\") "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (insert.Empty()) return XErrorCode::kFailed;
    insert.BindInt(0, errorId);
    insert.BindText16(1, date.data(), date.size());
    insert.BindText16(2, text.data(), text.size());
    insert.BindInt(3, code);
    insert.BindInt(4, layer);
    insert.BindInt(5, protocol);
    insert.BindInt(6, layerCode);
    if (!insert.StepDone()) return XErrorCode::kFailed;
    insert.Finalize();
    XQuery::Statement update = db_.PrepareKept("UPDATE \"Detail\" SET \"Event\" = ?, \"Error\" = ? WHERE \"ID\" = ?");
    if (update.Empty()) return XErrorCode::kFailed;
    update.BindInt(0, to);
    update.BindInt(1, errorId);
    update.BindInt(2, event);
    if (!update.StepDone()) return XErrorCode::kFailed;
  }
  if (!tx.Commit()) return XErrorCode::kFailed;
  if (count) *count = static_cast<int32_t>(events.size());
  if (!events.empty()) XLOG_INFO("%d events of rows of type %d left unfinished rewritten", int(events.size()), type);
  return XErrorCode::kOk;
}

}  // namespace XHistoryImp
