// The local store's schema, lifecycle, searches and lookups.
#include "xservice/contact/LocalStore.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "utils/base/test_hold.h"
#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/common/Text.h"
#include "xservice/query/StoredPasswords.h"

namespace XContactImp {

using XQuery::ColumnRef;
using XQuery::kInteger;
using XQuery::kMapped;
using XQuery::kReference;
using XQuery::kRowId;
using XQuery::kText;
using XQuery::Table;

namespace {
Table Make(XQuery::Name name, XQuery::Name view, bool child) {
  Table t(name, view);
  t.AddColumn("ID", kRowId);
  if (child) t.AddColumn("Contact", kReference);
  return t;
}
}  // namespace

// The definitions are never destroyed: the store's thread may still be opening its tables
// when the program ends, and a definition gone under it is read as garbage (std::bad_alloc
// at exit, seen when a start ends at once, its port taken).
const Table& Local::ContactTable() {
  static const Table& t = *new Table(Make("Contact", "ContactView", false));
  return t;
}
const Table& Local::NameTable() {
  static const Table& t = *new Table([] {
    Table n = Make("Name", "NameView", true);
    n.AddColumn("Flag", kInteger);
    n.AddColumn("Title", kInteger);
    n.AddColumn("First", kText);
    n.AddColumn("Middle", kText);
    n.AddColumn("Last", kText);
    n.AddColumn("Display", kText);
    return n;
  }());
  return t;
}
const Table& Local::InfoTable() {
  static const Table& t = *new Table([] {
    Table n = Make("Info", "InfoView", true);
    n.AddColumn("Gender", kInteger);
    n.AddColumn("Company", kText);
    n.AddColumn("Position", kText);
    n.AddColumn("Profession", kText);
    n.AddColumn("Hidden", kInteger);
    return n;
  }());
  return t;
}
const Table& Local::GroupsTable() {
  static const Table& t = *new Table([] {
    Table n = Make("Groups", "GroupsView", true);
    n.AddColumn("Group", kMapped);
    return n;
  }());
  return t;
}
const Table& Local::PhoneTable() {
  static const Table& t = *new Table([] {
    Table n = Make("Phone", "PhoneView", true);
    n.AddColumn("Type", kInteger);
    n.AddColumn("Phone", kText);
    n.AddColumn("Normal", kText);
    n.AddColumn("AccountMappingType", kInteger);
    n.AddColumn("Account", kMapped);
    n.AddColumn("PresenceMappingType", kInteger);
    n.AddColumn("Presence", kMapped);
    n.AddColumn("CustomType", kMapped);
    n.AddColumn("Priority", kInteger);
    n.AddColumn("HiddenPhone", kInteger);
    return n;
  }());
  return t;
}
const Table& Local::AvatarTable() {
  static const Table& t = *new Table([] {
    Table n = Make("Avatar", "AvatarView", true);
    n.AddColumn("URL", kText);
    n.AddColumn("MIME", kText);
    n.AddColumn("Data", kText);
    n.AddColumn("UserData", kText);
    return n;
  }());
  return t;
}
const Table& Local::AddressTable() {
  static const Table& t = *new Table([] {
    Table n = Make("Address", "AddressView", true);
    n.AddColumn("Type", kInteger);
    n.AddColumn("ZIP", kText);
    n.AddColumn("City", kMapped);
    n.AddColumn("State", kText);
    n.AddColumn("Street", kText);
    n.AddColumn("Country", kMapped);
    return n;
  }());
  return t;
}
const Table& Local::DefaultTable() {
  static const Table& t = *new Table([] {
    Table n = Make("Default", "DefaultView", true);
    n.AddColumn("Action", kInteger);
    n.AddColumn("Phone", kReference, "Phone");
    return n;
  }());
  return t;
}

Local::Local(const std::u16string& path, int32_t serviceFlags) : Service(serviceFlags, 127), path_(path) {}

Local::~Local() { db_.Close(); }

bool Local::OpenFile() {
  // VORLAN_TEST_HOLD_CONTACTS_OPEN_MS: the open waits that much longer, for the rows of what
  // the phone answers while it runs.
  qtx::utils::HoldForTests("VORLAN_TEST_HOLD_CONTACTS_OPEN_MS");
  if (!db_.Open(path_)) return false;
  // One commit per save: with the rollback journal each commit wrote, synced and deleted a
  // journal file, which made an import of many contacts crawl.
  if (!db_.UseWriteAheadLog()) XLOG_WARNING("Contact store without write-ahead log");
  // The log goes back into the file every 4,000 pages rather than SQLite's 1,000: each
  // write-back syncs both files, and a new contact writes some 25 pages, so a run of copies
  // into the store synced every 40 contacts. A killed program loses nothing more by it: every
  // commit is in the log either way.
  XQuery::Statement pages = db_.Prepare("PRAGMA wal_autocheckpoint = 4000");
  if (!pages.StepRow() || pages.ColumnInt(0) != 4000) XLOG_WARNING("Contact store's log size not set");
  return true;
}

void Local::Run() {
  // The open (the file made or checked, the log switched on, some syncs) and the schema run
  // here, beside the application thread, which meanwhile goes on with the phone's start:
  // the source is "connecting" until they end, searches queue behind them on this thread,
  // and saves and reads of the application thread wait for them.
  const bool usable = OpenFile();
  if (usable) {
    for (const Table* t : {&ContactTable(), &NameTable(), &InfoTable(), &GroupsTable(), &PhoneTable(), &AvatarTable(),
                           &AddressTable(), &DefaultTable()}) {
      XQuery::OpenTable(db_, *t);
    }
    XQuery::CreateIndex(db_, "Info", "Hidden");
    XQuery::CreateIndex(db_, "Name", "Last");
    XQuery::CreateIndex(db_, "Name", "First");
    XQuery::CreateIndex(db_, "Name", "Middle");
    XQuery::CreateIndex(db_, "Name", "Flag");
    XQuery::CreateIndex(db_, "Phone", "Phone");
    XQuery::CreateIndex(db_, "Phone", "Normal");
    XQuery::CreateIndex(db_, "Default", "Action");
    // Before any search reads them: phones an earlier run stored with a password.
    const int rewritten = XQuery::RewriteStoredPasswords(db_, {{"Phone", "Phone", {}}, {"Phone", "Normal", {}}});
    if (rewritten != 0) XLOG_INFO("Contact store: %d stored phones rewritten without their password", rewritten);
  }
  // Ready, or error 7 for a file that is not a database (or cannot be opened): it is never
  // touched, searches find nothing and saves fail instead of pretending to work. Posted
  // before the wait ends, so that whoever waited finds the report queued.
  PostError(usable ? 0 : 7);
  {
    std::lock_guard<std::mutex> lock(schemaMutex_);
    usable_ = usable;
    schemaReady_ = true;
  }
  schemaDone_.notify_all();
  XCommonImp::Worker::Run();
}

void Local::OnFinalRelease() {
  WaitForSchema();
  Service::OnFinalRelease();
  // A search or save still running on the worker ends before the owner's release returns:
  // otherwise it wrote the file after its owner had gone.
  Join();
}

void Local::WaitForSchema() {
  std::unique_lock<std::mutex> lock(schemaMutex_);
  schemaDone_.wait(lock, [this] { return schemaReady_; });
}

bool Local::Usable() {
  WaitForSchema();
  return usable_;
}

class Local::Query : public Control {
 public:
  Query(Local* store, XContactImp::Query* query, XContact::Handler* handler, int32_t limit)
      : Control(store, handler, limit), store_(store), limit_(limit), query_(query) {
    if (query_) query_->AddRef();
  }
  ~Query() override {
    if (query_) query_->Release();
  }
  void Run() { store_->RunQuery(this); }

  Local* store_;
  int32_t limit_;
  XQuery::ParamQuery params;
  XQuery::Condition condition;
  XContactImp::Query* query_;  // none for a lookup
};

XError Local::Search(XContactImp::Query* query, int32_t limit, XContact::Handler* handler,
                     XCommon::Control** rpControl) {
  if (!SearchArgumentsValid(query, handler)) return XErrorCode::kInvalidArgument;
  auto* control = new Query(this, query, handler, limit);
  XQuery::Condition condition = Local::BuildCondition(*query, control->params);
  if (ServiceFlags() & 8) {
    // An empty text is no name, as the matcher after the statement has it (a contact saved
    // without a name holds empty texts): counted as one here, such contacts used up the limit
    // and were then dropped. NULL != '' is not true either.
    XQuery::Condition named;
    for (XQuery::Name column :
         {XQuery::Name("First"), XQuery::Name("Middle"), XQuery::Name("Last"), XQuery::Name("Display")}) {
      named = XQuery::Combine(named, " OR ", XQuery::Compare(ColumnRef(column), " != ", XQuery::kEmptyText));
    }
    condition = XQuery::Combine(condition, " AND ", named);
  }
  if (ServiceFlags() & 16) {
    condition = XQuery::Combine(condition, " AND ",
                                XQuery::Combine(XQuery::Compare(ColumnRef("Phone"), " IS NOT ", XQuery::kNull), " OR ",
                                                XQuery::Compare(ColumnRef("Normal"), " IS NOT ", XQuery::kNull)));
  }
  control->condition = condition;
  XError result = StartControl(rpControl, control, &Query::Run);
  control->Release();
  return result;
}

XError Local::Lookup(const char16_t* id, uint32_t length, XContact::Handler* handler, XCommon::Control** rpControl) {
  if (!LookupArgumentsValid(id, length, handler)) return XErrorCode::kInvalidArgument;
  auto* control = new Query(this, nullptr, handler, 0);
  XQuery::Param p = control->params.Add("P", std::u16string(id, length));
  control->condition = XQuery::Compare(ColumnRef("Contact", "ID"), " == ", p);
  XError result = StartControl(rpControl, control, &Query::Run);
  control->Release();
  return result;
}

XError Local::CreateContact(XContact::Contact** rpContact) {
  if (!XOUT_IS_EMPTY(rpContact, "rpTarget")) return XErrorCode::kInvalidArgument;
  *rpContact = new Contact(this, 0, -1);
  return XErrorCode::kOk;
}

namespace {
bool FoundIfAllKnown(Control* q, const std::vector<int32_t>& numbers) {
  std::vector<std::u16string> ids;
  ids.reserve(numbers.size());
  for (int32_t number : numbers) ids.push_back(XCommonImp::IntToU16String(number));
  return q->FoundIfAllKnown(ids);
}
}  // namespace

bool Local::FindKnownOnly(Query* q) {
  // The kept texts hold every contact's flags: no statement at all while the file is as read.
  std::vector<int32_t> numbers;
  if (CatchUp() && texts_.List(*q->query_, q->limit_, &numbers)) {
    if (!FoundIfAllKnown(q, numbers)) return false;
    ++textAnswers_;
    return true;
  }
  std::vector<std::u16string> ids;
  std::string sql;
  if (q->query_->hiddenMode == 1 && q->query_->favouriteMode == 0) {
    // The visible list: the contacts with no info row or one not hidden, in order. Every
    // contact read straight, less the few whose info rows are all hidden; joining each
    // contact's info row took three times as long, each time the search is cleared.
    sql = "SELECT \"ID\" FROM \"Contact\" WHERE \"ID\" NOT IN (SELECT \"h\".\"Contact\" FROM \"Info\" AS \"h\" "
          "WHERE \"h\".\"Hidden\" != 0 AND \"h\".\"Hidden\" IS NOT NULL AND NOT EXISTS (SELECT 1 FROM \"Info\" AS "
          "\"v\" WHERE \"v\".\"Contact\" == \"h\".\"Contact\" AND (\"v\".\"Hidden\" == 0 OR \"v\".\"Hidden\" IS "
          "NULL))) ORDER BY \"ID\"";
    if (q->limit_ > 0) sql += " LIMIT " + std::to_string(q->limit_);
  } else {
    // The contact's own row and the one the condition reads (hidden in Info; favourite in
    // Name only when asked): a name row more or less folds into the same contact.
    XQuery::Select select(ContactTable());
    select.AppendColumn(ColumnRef("Contact", "ID"));
    select.LeftJoin(InfoTable());
    if (q->query_->favouriteMode != 0) select.LeftJoin(NameTable());
    select.SetWhere(q->condition);
    select.AddGroupBy(ColumnRef("Contact", "ID"));
    select.SetLimit(q->limit_ > 0 ? static_cast<uint32_t>(q->limit_) : 0);
    q->params.SetSql(select);
    sql = q->params.Sql();
  }
  XQuery::Statement statement = db_.Prepare(sql);
  q->params.BindAll(statement);
  // Looked up together at the end, under one hold of the source's lock.
  while (!q->Cancelled() && statement.StepRow()) {
    const int32_t number = statement.ColumnInt(0);
    if (number == 0) return false;
    ids.push_back(XCommonImp::IntToU16String(number));
  }
  return q->FoundIfAllKnown(ids);
}

bool Local::FindByTexts(Query* q) {
  if (!CatchUp() && !ReadTexts()) return false;
  std::vector<int32_t> numbers;
  if (!texts_.Find(*q->query_, ServiceFlags(), q->limit_, [q] { return q->Cancelled(); }, &numbers)) return false;
  if (!FoundIfAllKnown(q, numbers)) return false;
  ++textAnswers_;
  return true;
}

void Local::RunQuery(Query* q) {
  XLOG_DEBUG("Query begin");
  // VORLAN_TEST_HOLD_CONTACTS_SEARCH_MS: a text search (what a person types) takes that much
  // longer unless it is cancelled meanwhile, for the rows of what lands while one is pending.
  if (q->query_ && q->query_->kind == XContactImp::Query::kText)
    qtx::utils::HoldForTestsUnless("VORLAN_TEST_HOLD_CONTACTS_SEARCH_MS", [q] { return q->ShouldStop(); });
  if (usable_) {
    // Another program's write since the last search: the contacts the store knows read their
    // texts again as they are found (their rows here may hold what is no longer there).
    const int64_t others = db_.Changes().others;
    if (othersSeen_ != -1 && others != othersSeen_) NoteOutsideWrite();
    othersSeen_ = others;
  }
  const int32_t kind = q->query_ ? q->query_->kind : -1;
  // The whole list asks nothing of a contact beyond what the statement's condition checked
  // (hidden, favourite): a row whose contact the store knows already is found as that
  // object, with no object of its own made, filled and dropped (10,000 of them each time the
  // search is cleared).
  const bool conditionDecides = q->query_ && kind == XContactImp::Query::kAll && !(ServiceFlags() & (8 | 16));
  // Once the store knows its contacts, the whole list needs their numbers only: reading every
  // name and info row again was most of the worker's time when a search is cleared. At the
  // first contact it does not know, the full statement below reads the rows instead.
  if (usable_ && conditionDecides && FindKnownOnly(q)) {
    q->Finish();
    XLOG_DEBUG("Query complete");
    ReadTextsOnce();
    return;
  }
  if (usable_ && kind == XContactImp::Query::kText && FindByTexts(q)) {
    q->Finish();
    XLOG_DEBUG("Query complete");
    return;
  }
  XQuery::Select select(ContactTable());
  select.AppendAllColumns(NameTable());
  select.AppendAllColumns(InfoTable());
  // The contact's number comes from its own row: a contact without a name row would
  // otherwise read back as unsaved and be inserted a second time.
  select.AppendColumn(ColumnRef("Contact", "ID"));
  select.LeftJoin(NameTable());
  select.LeftJoin(InfoTable());
  // Phones and addresses only for a condition that reads them: their rows multiply the
  // contact's, which the GROUP BY then folds again.
  if (kind > XContactImp::Query::kAll || (ServiceFlags() & 16)) select.LeftJoinFlat(PhoneTable());
  if (kind == XContactImp::Query::kText) select.LeftJoinFlat(AddressTable());
  select.SetWhere(q->condition);
  select.AddGroupBy(ColumnRef("Contact", "ID"));
  select.SetLimit(q->limit_ > 0 ? static_cast<uint32_t>(q->limit_) : 0);
  q->params.SetSql(select);
  XQuery::Statement statement = usable_ ? db_.Prepare(q->params.Sql()) : XQuery::Statement();
  q->params.BindAll(statement);
  while (usable_ && !q->Cancelled() && statement.StepRow()) {
    int32_t number = statement.ColumnInt(15);
    if (conditionDecides && number != 0 && q->FoundIfKnown(XCommonImp::IntToU16String(number))) continue;
    // A text found in a known contact's name or info needs no object made of the row to tell:
    // the known one is what would be found (the 30,000 rows of one typed letter over 100,000
    // contacts were each made, matched and dropped).
    if (kind == XContactImp::Query::kText && number != 0 &&
        q->query_->MatchedByNameAndInfo({statement.ColumnView16(4), statement.ColumnView16(5),
                                         statement.ColumnView16(6), statement.ColumnView16(7),
                                         statement.ColumnView16(11), statement.ColumnView16(12),
                                         statement.ColumnView16(13), statement.ColumnBool(2),
                                         statement.ColumnBool(14)},
                                        ServiceFlags()) &&
        q->FoundIfKnown(XCommonImp::IntToU16String(number)))
      continue;
    auto* contact = new Contact(this, number, Contact::kInfo);
    XContactData::Name* name = contact->names;
    XContactData::Info* info = contact->infos;
    name->id = statement.ColumnInt(0);
    name->contact = number;
    name->flag = statement.ColumnBool(2);
    name->title = statement.ColumnInt(3);
    name->first = statement.ColumnText16(4);
    name->middle = statement.ColumnText16(5);
    name->last = statement.ColumnText16(6);
    name->display = statement.ColumnText16(7);
    info->id = statement.ColumnInt(8);
    info->contact = number;
    info->gender = statement.ColumnInt(10);
    info->company = statement.ColumnText16(11);
    info->position = statement.ColumnText16(12);
    info->profession = statement.ColumnText16(13);
    info->hidden = statement.ColumnBool(14);
    if (!q->query_ || q->query_->Match(contact, ServiceFlags())) q->FoundRow(contact);
    contact->Release();
  }
  q->Finish();
  XLOG_DEBUG("Query complete");
  if (usable_ && conditionDecides) ReadTextsOnce();
}

void Local::NoteOutsideWrite() {
  // Read here, beside the application thread: the rows of 100,000 contacts take it tens of
  // milliseconds, where reading each contact's two rows there held the phone over a second.
  std::shared_ptr<const RowDigests> digests = RowDigests::Read(db_);
  if (!digests) XLOG_WARNING("Contact store's rows not read after an outside write");
  std::lock_guard<std::mutex> lock(digestsMutex_);
  digests_ = std::move(digests);
  ++outsideWrites_;
}

void Local::RefreshFound(FoundSet& found) {
  if (outsideWrites_.load() == 0) return;
  std::shared_ptr<const RowDigests> digests;
  uint64_t writes = 0;
  {
    std::lock_guard<std::mutex> lock(digestsMutex_);
    digests = digests_;
    writes = outsideWrites_.load();
  }
  std::vector<XContact::Contact*> changed;
  for (std::vector<FoundSet::Entry>* list : {&found.known, &found.rows}) {
    for (FoundSet::Entry& e : *list) {
      // Every object the store knows is one of its own.
      auto* contact = static_cast<Contact*>(e.second);
      if (contact->ReadAt() >= writes) continue;
      // Only a contact whose rows the file holds otherwise reads them; without the file's
      // digests, every one does.
      if (digests && !contact->DiffersFrom(*digests, writes)) continue;
      if (contact->Reread(writes)) changed.push_back(contact);
    }
  }
  for (XContact::Contact* c : changed) NotifyContact(c, &XContact::Handler::OnContactUpdated);
}

void Local::ReadTextsOnce() {
  // Once the first whole list is out, while the worker has nothing else to do: else the first
  // letter typed waits for them. Later writes are followed as they come (CatchUp).
  if (!std::exchange(textsRead_, true) && !CatchUp()) ReadTexts();
}

namespace {
// How long the saves must pause before the texts are read again where they could not follow
// them: during an import of 100,000 contacts each read would be outdated by the next save.
constexpr int64_t kQuietMs = 100;
// The most contacts written that the worker reads again one by one: beyond them reading every
// contact is sooner, and a store nobody searches notes no more.
constexpr size_t kMostUnread = 2048;
// How many the worker reads again under one hold of the writes: a save waits for at most so
// many.
constexpr size_t kUnreadAtOnce = 32;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

Local::Writing::Writing(Local& store) : store_(store), lock_(store.writeMutex_), before_(store.db_.Changes().own) {}

Local::Writing::~Writing() {
  Unread& unread = store_.unread_;
  unread.followed = unread.followed && before_ == unread.own && unread.numbers.size() < kMostUnread;
  unread.own = store_.db_.Changes().own;
  if (!unread.followed) {
    unread.numbers = {};
  } else if (number_ != 0) {
    unread.numbers.push_back(number_);
  }
}

bool Local::CatchUp() {
  if (!texts_.Built()) return false;
  for (;;) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (!unread_.followed) {
      texts_.Drop();
      return false;
    }
    if (unread_.numbers.empty()) {
      const XQuery::Database::ChangeMark now = db_.Changes();
      if (now.own == unread_.own) return texts_.Follow(now);
      texts_.Drop();  // a change none of the noted writes made
      return false;
    }
    const size_t take = std::min(kUnreadAtOnce, unread_.numbers.size());
    std::vector<int32_t> batch(unread_.numbers.end() - static_cast<std::ptrdiff_t>(take), unread_.numbers.end());
    unread_.numbers.resize(unread_.numbers.size() - take);
    if (!texts_.Reread(db_, std::move(batch))) {
      unread_.followed = false;
      return false;
    }
  }
}

void Local::CatchUpPosted() {
  catchUpArmed_.store(false);
  CatchUp();
}

void Local::Written() {
  // Followed at once on the worker: a search queued behind reads nothing more.
  if (!catchUpArmed_.exchange(true)) Post(this, &Local::CatchUpPosted);
  lastWriteMs_.store(SteadyMs());
  if (!refreshArmed_.exchange(true)) PostToApplication([this] { RefreshWhenQuiet(); }, kQuietMs);
}

void Local::RefreshWhenQuiet() {
  // Timed on the application thread, not slept on the worker: a search or a lookup queued
  // there meanwhile would wait for the sleep, and one still queued when the phone ends never
  // reports its end.
  const int64_t since = SteadyMs() - lastWriteMs_.load();
  if (since < kQuietMs) {
    PostToApplication([this] { RefreshWhenQuiet(); }, static_cast<uint32_t>(std::max<int64_t>(1, kQuietMs - since)));
    return;
  }
  refreshArmed_.store(false);
  Post(this, &Local::RefreshTexts);
}

void Local::RefreshTexts() {
  // Only where a search read them before: a store nobody searched keeps no texts in memory.
  if (textsRead_ && !CatchUp()) ReadTexts();
}

bool Local::ReadTexts() {
  {
    // Every own write from here on is followed; one begun before is in what Build reads, or
    // overtakes it.
    std::lock_guard<std::mutex> lock(writeMutex_);
    const XQuery::Database::ChangeMark now = db_.Changes();
    unread_ = Unread{{}, now.own, !now.inTransaction};
  }
  if (!texts_.Build(db_)) return false;
  ++textReads_;
  return true;
}

}  // namespace XContactImp

namespace XContact {
XError CreateLocal(const char16_t* path, uint32_t length, int32_t serviceFlags, Service** rpService) {
  if (!XCommon::Installed()) {
    XLOG_ERROR("Not initialized");
    return XErrorCode::kNotInitialized;
  }
  if (!XOUT_IS_EMPTY(rpService, "rpService")) return XErrorCode::kInvalidArgument;
  auto* store = new XContactImp::Local(path && length ? std::u16string(path, length) : std::u16string(), serviceFlags);
  *rpService = store;
  store->Start("Worker thread name");
  return XErrorCode::kOk;
}
}  // namespace XContact
