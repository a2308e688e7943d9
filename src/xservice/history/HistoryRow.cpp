// The row, event and error objects of the history store; see HistoryRow.h.
#include "xservice/history/HistoryRow.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/history/HistoryService.h"
#include "xservice/history/HistoryViews.h"
#include "xservice/query/Database.h"
#include "xservice/query/SqlBuilder.h"

namespace XHistoryImp {

namespace {

using XQuery::Statement;

// Widening char by char works because a decimal number has ASCII digits and a minus sign at most.
std::u16string Decimal(int32_t n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// Made once and shared, so that the condition in the SQL and the bind by name in Write use the
// same name, and the UPDATE text stays the same from save to save.
const XQuery::Param& RowParam() {
  static const XQuery::Param param = [] {
    XQuery::ParamQuery names;
    return names.Add("P", u"row");
  }();
  return param;
}

XQuery::Condition RowCondition() { return XQuery::Compare(XQuery::ColumnRef("ID"), " == ", RowParam()); }

void Text(Statement& s, int i, const std::u16string& t) { s.BindText16(i, t.data(), t.size()); }

// What one save writes, copied when it is asked: the records may change again before the
// queued statements run. An ID of 0 writes nothing of that record.
struct SaveValues {
  int32_t rowId = 0, errorId = 0, detailId = 0;
  bool newRow = false, newError = false, newDetail = false;
  bool row = false, error = false, detail = false;
  bool dropLookups = false;  // the row's lookup texts changed since it was written
  std::u16string date, phone, normal, account, contact, provider;
  int32_t type = 0, status = 0;
  std::u16string errorDate, errorText;
  int32_t code = 0, layer = 0, protocol = 0, layerCode = 0;
  int32_t event = 0;
  std::u16string detailDate, mapped, string;
  int64_t integer = 0;
};

// The indexes follow the order in which the table's UPDATE lists its columns. A column added to or
// moved in the table must be moved here too, or values land in the wrong column.
void BindRow(Statement& s, const SaveValues& v) {
  s.BindInt(0, v.rowId);
  Text(s, 1, v.date);
  s.BindInt(2, v.type);
  s.BindInt(3, v.status);
  Text(s, 4, v.phone);
  Text(s, 5, v.normal);
  Text(s, 6, v.account);
  Text(s, 7, v.contact);
  Text(s, 8, v.provider);
}

void BindError(Statement& s, const SaveValues& v) {
  s.BindInt(0, v.errorId);
  Text(s, 1, v.errorDate);
  Text(s, 2, v.errorText);
  s.BindInt(3, v.code);
  s.BindInt(4, v.layer);
  s.BindInt(5, v.protocol);
  s.BindInt(6, v.layerCode);
}

// The error ID goes in even when this save writes no error, since it then is the one the event
// already had; leaving it out would cut the event from its error.
void BindDetail(Statement& s, const SaveValues& v) {
  s.BindInt(0, v.detailId);
  s.BindInt(1, v.rowId);
  s.BindInt(2, v.event);
  Text(s, 3, v.detailDate);
  Text(s, 4, v.mapped);
  Text(s, 5, v.string);
  s.BindInt64(6, v.integer);
  s.BindInt(7, v.errorId);
}

// Inserts the record's row under its given ID when it is new, then writes every column
// through the view. False when a statement failed.
bool Write(XQuery::Database& db, const XQuery::Table& table, const char* insert, int32_t id, bool isNew,
           void (*bind)(Statement&, const SaveValues&), const SaveValues& values) {
  // The insert sets nothing but the ID. The UPDATE after it fills the other columns, so new and
  // existing rows take the same path through the view.
  if (isNew) {
    Statement s = db.PrepareKept(insert);
    if (s.Empty()) return false;
    s.BindInt(0, id);
    if (!s.StepDone()) return false;
  }
  // The row goes as a parameter, not as a number in the text: each table's UPDATE is then
  // parsed (with the view's triggers) once per connection, not on every save.
  Statement s = db.PrepareKept(XQuery::Schema::UpdateSql(table, RowCondition()));
  if (s.Empty()) return false;
  bind(s, values);
  // The ID is bound twice: by index as the first column's value in bind, and here by name for the
  // WHERE part.
  s.BindInt64ByName(RowParam().Text().c_str(), id);
  return s.StepDone();
}

// The lookup columns of the history table (Phone, Contact, ...): each names a row of the
// lookup table of its name, which no other column names.
std::vector<std::string_view> LookupColumns() {
  std::vector<std::string_view> columns;
  for (const XQuery::Column& c : Service::HistoryTable().Columns())
    if (c.type == XQuery::kMapped) columns.push_back(c.Target());
  return columns;
}

// The IDs of the lookup rows the history row names, in LookupColumns' order (0 for none).
std::vector<int64_t> LookupIds(XQuery::Database& db, int32_t rowId) {
  // Built once from the table's columns; the positions in the result match LookupColumns because
  // both walk the same list.
  static const std::string sql = [] {
    std::string select;
    for (std::string_view column : LookupColumns())
      select += (select.empty() ? "SELECT \"" : ", \"") + std::string(column) + "\"";
    return select + " FROM \"History\" WHERE \"ID\" = ?";
  }();
  // Starts as zeros, so a failed query or a row not found reads as naming no lookup row, and
  // nothing is dropped on that account.
  std::vector<int64_t> ids(LookupColumns().size(), 0);
  Statement s = db.PrepareKept(sql);
  if (s.Empty()) return ids;
  s.BindInt(0, rowId);
  if (!s.StepRow()) return ids;
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = s.ColumnInt64(static_cast<int>(i));
  return ids;
}

// An update that changed a lookup column (a call's contact found once its row was written)
// leaves the text it named before: that lookup row goes when no other row names it, so that
// a number or contact dropped from every row does not stay in the file.
bool DropLookupsLeftBehind(XQuery::Database& db, const std::vector<int64_t>& before, int32_t rowId) {
  // Read after the row's update, to compare with the IDs from before it. If this read fails it
  // gives zeros, which just makes more candidates; the NOT EXISTS below still decides.
  const std::vector<int64_t> after = LookupIds(db, rowId);
  const std::vector<std::string_view> columns = LookupColumns();
  for (size_t i = 0; i < columns.size() && i < before.size(); ++i) {
    // With before {5, 0, 9} and after {7, 3, 9} just the 5 is looked at: the second column named
    // nothing and the third did not change.
    if (before[i] == 0 || before[i] == after[i]) continue;
    const std::string column(columns[i]);
    // Both places use ?1, so one bind serves them. The row goes when no history row names it in
    // that column, which is enough as no other column refers to that table.
    Statement s = db.PrepareKept("DELETE FROM \"" + column + "\" WHERE \"ID\" = ?1 AND NOT EXISTS (SELECT 1 FROM " +
                                 "\"History\" WHERE \"" + column + "\" = ?1)");
    if (s.Empty()) return false;
    s.BindInt64(0, before[i]);
    if (!s.StepDone()) return false;
  }
  return true;
}

// The order matters: the old lookup IDs are read, the row is written, the lookups left behind are
// dropped, then come the error and the event that names it. The first failure ends the save with
// false.
bool WriteSave(XQuery::Database& db, const SaveValues& v) {
  // Once the row is updated its old lookup IDs can no longer be found, so they are read first.
  const std::vector<int64_t> named = v.dropLookups ? LookupIds(db, v.rowId) : std::vector<int64_t>();
  if (v.row && !Write(db, Service::HistoryTable(), "INSERT INTO History(ID) VALUES (?)", v.rowId, v.newRow, BindRow, v))
    return false;
  if (!named.empty() && !DropLookupsLeftBehind(db, named, v.rowId)) return false;
  if (v.error && !Write(db, Service::ErrorTable(), "INSERT INTO Error(ID) VALUES (?)", v.errorId, v.newError,
                        BindError, v)) {
    return false;
  }
  return !v.detail ||
         Write(db, Service::DetailTable(), "INSERT INTO Detail(ID) VALUES (?)", v.detailId, v.newDetail, BindDetail, v);
}

// A null pointer or a length of 0 stores an empty text. The record is marked modified even when
// the text is the same, so the next save writes it.
XError StoreText(std::u16string* field, XDataBaseX::Object* record, const char16_t* text, uint32_t length) {
  field->assign(text && length ? text : u"", text ? length : 0);
  XDataBaseX::SetModified(*record);
  return XErrorCode::kOk;
}

// The caller gets a pointer into the record, not a copy. Setting the field again may move or
// overwrite the characters.
XError ReadText(const std::u16string& field, XCommon::XString* text) {
  if (!text) return XErrorCode::kInvalidArgument;
  *text = XCommon::XString{field.data(), static_cast<uint32_t>(field.size())};
  return XErrorCode::kOk;
}

template <class T>
XError GetValue(T value, T* out) {
  if (!out) return XErrorCode::kInvalidArgument;
  *out = value;
  return XErrorCode::kOk;
}

// Marks the record and writes nothing to the store; that is left to the Save of the row object
// holding it.
template <class T>
XError SetValue(T* field, XDataBaseX::Object* record, T value) {
  *field = value;
  XDataBaseX::SetModified(*record);
  return XErrorCode::kOk;
}

}  // namespace

// The object takes a reference to each record given to it, so the caller still has to release its
// own. The detail and the error may be null. A group mode outside 1 to 3 becomes 0: 2 stays 2, 5
// gives 0.
History::History(Service* service, XHistoryData::History* row, XHistoryData::Detail* detail, XHistoryData::Error* error,
                 int32_t groupMode)
    : row_(row), idText_(Decimal(row->id)), service_(service), detail_(detail), error_(error),
      groupMode_(groupMode >= 1 && groupMode <= 3 ? groupMode : 0) {
  service_->AddInternalRef();
  row_->AddRef();
  if (detail_) detail_->AddRef();
  if (error_) error_->AddRef();
}

History::~History() {
  if (detail_) detail_->Release();
  if (error_) error_->Release();
  // The cache's reference is the one left: without a sweep now the record (and the search
  // that read it) would stay in memory until the next search or delete. Read before the
  // release, after which another holder may free the record.
  const bool cached = row_->cached;
  // Release tells how many references remain; 1 on a cached record means just the cache's.
  if (row_->Release() == 1 && cached) service_->QueueSweep();
  // Last, because the line above still uses the service.
  service_->ReleaseInternalRef();
}

// Writes what is modified, then brings the records, the cache and the typed facts up to date, then
// tells the handlers. A row that was already stored is announced even when nothing was modified.
XError History::Save() {
  if (!service_->Usable()) return XErrorCode::kFailed;
  // Chosen before anything is written, since the IDs it looks at are filled in further down. A new
  // row counts as added even when it brings its first event with it.
  Service::HandlerOp op = row_->id == 0                 ? &XHistory::Handler::OnHistoryAdded
                          : detail_ && detail_->id == 0 ? &XHistory::Handler::OnHistoryAddedDetail
                                                        : &XHistory::Handler::OnHistoryUpdated;
  Written w;
  if (!WriteAll(&w)) return XErrorCode::kFailed;
  // A new row with nothing set: no ID was taken, nothing was stored, and the handlers are not
  // told.
  if (w.rowId == 0) return XErrorCode::kOk;
  // Only once the write is stored or queued are the IDs in the records: a save refused at
  // once keeps every ID and modified flag, and the next save writes the same records again.
  if (w.row) {
    row_->id = w.rowId;
    row_->lookupsChanged = false;
    XDataBaseX::ClearModified(*row_);
  }
  idText_ = Decimal(row_->id);
  // Comes after the ID is set, as the cache is kept by row ID.
  service_->TrackRow(row_);
  if (w.error) {
    error_->id = w.errorId;
    XDataBaseX::ClearModified(*error_);
  }
  if (w.detail) {
    detail_->id = w.detailId;
    // The event learns its row and error here, in memory, to match what was written from the
    // copied values.
    detail_->history = w.rowId;
    detail_->error = w.errorId;
    XDataBaseX::ClearModified(*detail_);
    service_->TrackDetail(detail_);
    // Set around ApplyDetail alone. The error's write may still be queued, and this lets LoadError
    // copy it from memory.
    service_->SetSavingError(w.error ? error_ : nullptr);
    // Adds the event to the typed facts at once, so views of this row show it without a new
    // search.
    row_->ApplyDetail(service_, detail_);
    service_->SetSavingError(nullptr);
  }
  // Told last, so that a handler asking this object sees the new IDs and facts.
  service_->Notify(this, op);
  return XErrorCode::kOk;
}

// Decides what to write, takes the new IDs and copies the values, but leaves the records as they
// are. Save puts the IDs in once this has returned true.
bool History::WriteAll(Written* w) {
  SaveValues v;
  w->rowId = row_->id;
  w->row = XDataBaseX::IsModified(*row_);
  if (w->row) {
    v.newRow = row_->id == 0;
    if (v.newRow) w->rowId = service_->NextId(Service::kRowIds);
    v.row = true;
    v.date = row_->date;
    v.type = row_->type;
    v.status = row_->status;
    v.phone = row_->phone;
    v.normal = row_->normal;
    v.account = row_->account;
    v.contact = row_->contact;
    v.provider = row_->provider;
    // A new row has no earlier lookup texts to clean up after.
    v.dropLookups = !v.newRow && row_->lookupsChanged;
  }
  // A row never written has nothing its events could belong to.
  if (w->rowId == 0) return true;
  v.rowId = w->rowId;
  // An error belongs to an event, so without one it is not written, modified or not.
  w->error = detail_ && error_ && XDataBaseX::IsModified(*error_);
  // Starts from the error the event already names, so that saving the event without a changed
  // error keeps the link.
  w->errorId = detail_ ? detail_->error : 0;
  if (w->error) {
    v.newError = error_->id == 0;
    w->errorId = v.newError ? service_->NextId(Service::kErrorIds) : error_->id;
    v.error = true;
    v.errorDate = error_->date;
    v.errorText = error_->text;
    v.code = error_->code;
    v.layer = error_->layer;
    v.protocol = error_->protocol;
    v.layerCode = error_->layerCode;
  }
  v.errorId = w->errorId;
  // A written error takes the event along even if the event did not change. Say event 12 gets its
  // first error and that takes ID 31: unless event 12 is written again, nothing in the store
  // points to 31.
  w->detail = detail_ && (XDataBaseX::IsModified(*detail_) || w->error);
  w->detailId = detail_ ? detail_->id : 0;
  if (w->detail) {
    v.newDetail = detail_->id == 0;
    if (v.newDetail) w->detailId = service_->NextId(Service::kDetailIds);
    v.detail = true;
    v.detailId = w->detailId;
    v.event = detail_->event;
    v.detailDate = detail_->date;
    v.mapped = detail_->mapped;
    v.string = detail_->string;
    v.integer = detail_->integer;
  }
  if (!v.row && !v.error && !v.detail) return true;
  // The closure owns the copied values, so it can run after this object is gone.
  return service_->RunOrQueue([v = std::move(v)](XQuery::Database& db) { return WriteSave(db, v); });
}

// Deletes the row and the lookup rows no longer used in one transaction: a failure at any step
// returns before the commit. This object and others on the row keep their record, which still has
// its ID.
XError History::Delete() {
  // Never saved: nothing in the file, nobody to tell.
  if (row_->id == 0) return XErrorCode::kOk;
  if (!service_->Usable()) return XErrorCode::kFailed;
  {
    XQuery::Database& db = service_->Db();
    Service::WriteScope tx(*service_);
    if (!tx.Active()) return XErrorCode::kFailed;
    Statement s = XQuery::PrepareDelete(db, Service::HistoryTable(),
                                        XQuery::CompareInt(XQuery::ColumnRef("ID"), " == ", row_->id));
    if (s.Empty() || !s.StepDone()) return XErrorCode::kFailed;
    // Ends the delete statement before the clean-up and the commit, rather than leaving it open
    // until the block closes.
    s.Finalize();
    if (!Service::DeleteUnusedLookups(db) || !tx.Commit()) return XErrorCode::kFailed;
  }
  // The block above has closed the transaction by now, so handlers do not run inside it.
  service_->Notify(this, &XHistory::Handler::OnHistoryDeleted);
  service_->QueueSweep();
  return XErrorCode::kOk;
}

// The new object shares this row's record, so a change to the row through either shows in both,
// and its Save adds the event to the same row.
XError History::CreateSubEvent(XHistory::History** rpHistory) {
  if (!XOUT_IS_EMPTY(rpHistory, "rpHistory")) return XErrorCode::kInvalidArgument;
  auto* detail = new XHistoryData::Detail;
  *rpHistory = new History(service_, row_, detail, nullptr);
  // Drops the reference from new; the object just made holds its own.
  detail->Release();
  return XErrorCode::kOk;
}

XError History::GetID(XString* id) { return ReadText(idText_, id); }
XError History::GetType(int32_t* type) { return GetValue(row_->type, type); }

// An object made without an event fails here instead of answering 0, which would look like a code.
XError History::GetSubEvent(int32_t* event) {
  if (!detail_) {
    XLOG_ERROR("Undefined sub-event");
    return XErrorCode::kFailed;
  }
  return GetValue(detail_->event, event);
}

XError History::GetSubEventInteger(int32_t* value) {
  if (!detail_) {
    XLOG_ERROR("Undefined sub-event");
    return XErrorCode::kFailed;
  }
  // Gives the low 32 bits, so 0x100000002 reads as 2; the event's Detail object gives the whole
  // value.
  return GetValue(static_cast<int32_t>(static_cast<uint32_t>(detail_->integer)), value);
}

// Looks at the error ID in the event, not at the error record. An error filled in but not saved
// yet therefore still reads as 0.
XError History::HasSubEventError(int32_t* flag) { return GetValue(detail_ && detail_->error != 0 ? 1 : 0, flag); }
XError History::GetGroupCount(int32_t* count) { return GetValue(groupCount_, count); }
XError History::GetGroupMode(int32_t* mode) { return GetValue(groupMode_, mode); }

// Without an event both values are 0, and nothing is logged, unlike in the getters above.
void History::CurrentEvent(int32_t* event, int32_t* integer) const {
  *event = detail_ ? detail_->event : 0;
  *integer = detail_ ? static_cast<int32_t>(static_cast<uint32_t>(detail_->integer)) : 0;
}
XError History::SetDate(const char16_t* text, uint32_t length) { return StoreText(&row_->date, row_, text, length); }
XError History::GetDate(XString* text) { return ReadText(row_->date, text); }
XError History::SetStatus(int32_t status) { return SetValue(&row_->status, row_, status); }
XError History::GetStatus(int32_t* status) { return GetValue(row_->status, status); }
// The caller's own pointer, never stored: setting it leaves the row as saved, or the next save
// would write every column from this copy, over a change made in the store meanwhile (a
// contact's rows moved to another contact).
XError History::SetUserData(void* data) {
  row_->userData = data;
  return XErrorCode::kOk;
}
XError History::GetUserData(void** data) { return GetValue(row_->userData, data); }

// The type is checked first, so a wrong type is reported as such even when the target is bad too.
XError History::TypedQuery(int32_t type, bool outEmpty) {
  if (row_->type != type) {
    XLOG_ERROR("Event type mismatch");
    return XErrorCode::kFailed;
  }
  if (!outEmpty) {
    XLOG_ERROR("rpTarget should point to an empty pointer");
    return XErrorCode::kInvalidArgument;
  }
  return XErrorCode::kOk;
}

namespace {

// The view of the row's own type over its record; -6 for a record of another kind.
template <class View, class Record, class Interface>
XError MakeView(XHistoryData::History* row, Interface** out) {
  // The type number alone does not prove the record's class: a record made as the base class would
  // not have the typed fields. The cast catches that before a view is built on it.
  auto* record = dynamic_cast<Record*>(row);
  if (!record) return XErrorCode::kNotSupported;
  *out = new View(record);
  return XErrorCode::kOk;
}

}  // namespace

XError History::QueryCall(XHistory::Call** rp) {
  // The null test comes before the read of *rp, so a null target ends up as an invalid argument.
  const XError checked = TypedQuery(XHistory::kTypeCall, rp && !*rp);
  return checked != 0 ? checked : MakeView<Call, XHistoryData::Call>(row_, rp);
}
XError History::QueryMessage(XHistory::Message** rp) {
  const XError checked = TypedQuery(XHistory::kTypeMessage, rp && !*rp);
  return checked != 0 ? checked : MakeView<Message, XHistoryData::Message>(row_, rp);
}
XError History::QueryAccount(XHistory::Account** rp) {
  const XError checked = TypedQuery(XHistory::kTypeAccount, rp && !*rp);
  return checked != 0 ? checked : MakeView<Account, XHistoryData::Account>(row_, rp);
}
XError History::QueryConference(XHistory::Conference** rp) {
  const XError checked = TypedQuery(XHistory::kTypeConference, rp && !*rp);
  // Conference and application rows have no typed record, so their views work on the base record
  // and the cast succeeds for any row.
  return checked != 0 ? checked : MakeView<Conference, XHistoryData::History>(row_, rp);
}
XError History::QueryApplication(XHistory::Application** rp) {
  const XError checked = TypedQuery(XHistory::kTypeApplication, rp && !*rp);
  return checked != 0 ? checked : MakeView<Application, XHistoryData::History>(row_, rp);
}
XError History::QueryFileTransfer(XHistory::FileTransfer** rp) {
  const XError checked = TypedQuery(XHistory::kTypeFileTransfer, rp && !*rp);
  return checked != 0 ? checked : MakeView<FileTransfer, XHistoryData::FileTransfer>(row_, rp);
}

XError History::GetError(XHistory::Error** rpError) {
  if (!detail_) {
    XLOG_ERROR("Cannot retrieve error without accessing details first");
    return XErrorCode::kFailed;
  }
  // Made on first use so the application can fill it in; the reference from new is this object's,
  // released in the destructor. Setters on the view mark this same record, and that is how the
  // next Save knows to write it.
  if (!error_) error_ = new XHistoryData::Error;
  if (!XOUT_IS_EMPTY(rpError, "rpTarget")) return XErrorCode::kInvalidArgument;
  *rpError = new Error(error_);
  return XErrorCode::kOk;
}

// The view shares the event's record, so what is set through it is stored by the next Save of this
// object.
XError History::GetDetail(XHistory::Detail** rpDetail) {
  if (!XOUT_IS_EMPTY(rpDetail, "rpTarget")) return XErrorCode::kInvalidArgument;
  if (!detail_) {
    XLOG_ERROR("Undefined sub-event");
    return XErrorCode::kFailed;
  }
  *rpDetail = new Detail(detail_);
  return XErrorCode::kOk;
}

XError History::QueryContact(XHistory::Contact** rpContact) {
  if (!XOUT_IS_EMPTY(rpContact, "rpTarget")) return XErrorCode::kInvalidArgument;
  // The contact is this same object under another interface, so the caller gets a reference of its
  // own to release.
  AddRef();
  *rpContact = this;
  return XErrorCode::kOk;
}

XError History::SetRowText(std::u16string XHistoryData::History::*field, const char16_t* text, uint32_t length) {
  // Every text set here is a lookup column's.
  const std::u16string_view next = text && length ? std::u16string_view(text, length) : std::u16string_view();
  // Compared before the text is replaced. Changing "100" to "200" on a stored row sets the flag;
  // setting "100" again does not. Setting the old text back leaves the flag up, and the save then
  // finds equal IDs and drops nothing.
  if (row_->id != 0 && row_->*field != next) row_->lookupsChanged = true;
  return StoreText(&(row_->*field), row_, text, length);
}

XError History::SetPhone(const char16_t* t, uint32_t n) { return SetRowText(&XHistoryData::History::phone, t, n); }
XError History::GetPhone(XString* t) { return ReadText(row_->phone, t); }
XError History::SetNormal(const char16_t* t, uint32_t n) { return SetRowText(&XHistoryData::History::normal, t, n); }
XError History::GetNormal(XString* t) { return ReadText(row_->normal, t); }
XError History::SetAccount(const char16_t* t, uint32_t n) { return SetRowText(&XHistoryData::History::account, t, n); }
XError History::GetAccount(XString* t) { return ReadText(row_->account, t); }
XError History::SetContact(const char16_t* t, uint32_t n) { return SetRowText(&XHistoryData::History::contact, t, n); }
XError History::GetContact(XString* t) { return ReadText(row_->contact, t); }
XError History::SetProvider(const char16_t* t, uint32_t n) {
  return SetRowText(&XHistoryData::History::provider, t, n);
}
XError History::GetProvider(XString* t) { return ReadText(row_->provider, t); }

// Holds its own reference, so the view stays usable after the row object it came from is gone.
Detail::Detail(XHistoryData::Detail* record) : record_(record) { record_->AddRef(); }
Detail::~Detail() { record_->Release(); }
// Like the other setters here, changes the shared record and marks it; there is no save on this
// object itself.
XError Detail::SetEvent(int32_t code) { return SetValue(&record_->event, record_, code); }
XError Detail::GetEvent(int32_t* code) { return GetValue(record_->event, code); }
XError Detail::SetDate(const char16_t* t, uint32_t n) { return StoreText(&record_->date, record_, t, n); }
XError Detail::GetDate(XString* t) { return ReadText(record_->date, t); }
XError Detail::SetInteger(int64_t value) { return SetValue(&record_->integer, record_, value); }
XError Detail::GetInteger(int64_t* value) { return GetValue(record_->integer, value); }
XError Detail::SetMapped(const char16_t* t, uint32_t n) { return StoreText(&record_->mapped, record_, t, n); }
XError Detail::GetMapped(XString* t) { return ReadText(record_->mapped, t); }
XError Detail::SetString(const char16_t* t, uint32_t n) { return StoreText(&record_->string, record_, t, n); }
XError Detail::GetString(XString* t) { return ReadText(record_->string, t); }

// Works on the shared record as Detail does, whether it came from a row object or from a finished
// transfer.
Error::Error(XHistoryData::Error* record) : record_(record) { record_->AddRef(); }
Error::~Error() { record_->Release(); }
XError Error::SetDate(const char16_t* t, uint32_t n) { return StoreText(&record_->date, record_, t, n); }
XError Error::GetDate(XString* t) { return ReadText(record_->date, t); }
XError Error::SetText(const char16_t* t, uint32_t n) { return StoreText(&record_->text, record_, t, n); }
XError Error::GetText(XString* t) { return ReadText(record_->text, t); }
XError Error::SetCode(int32_t v) { return SetValue(&record_->code, record_, v); }
XError Error::GetCode(int32_t* v) { return GetValue(record_->code, v); }
XError Error::SetLayer(int32_t v) { return SetValue(&record_->layer, record_, v); }
XError Error::GetLayer(int32_t* v) { return GetValue(record_->layer, v); }
XError Error::SetProtocol(int32_t v) { return SetValue(&record_->protocol, record_, v); }
XError Error::GetProtocol(int32_t* v) { return GetValue(record_->protocol, v); }
XError Error::SetLayerCode(int32_t v) { return SetValue(&record_->layerCode, record_, v); }
XError Error::GetLayerCode(int32_t* v) { return GetValue(record_->layerCode, v); }

}  // namespace XHistoryImp
