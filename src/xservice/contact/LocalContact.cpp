// The local store's contact: parts loaded on demand, and saving and deleting on the
// calling thread, one transaction per save.
#include <utility>
#include <vector>

#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/common/Text.h"
#include "xservice/contact/LocalStore.h"

namespace XContactImp {

using XQuery::ColumnRef;
using XQuery::Statement;

namespace {

std::u16string Decimal(int32_t n) { return XCommonImp::IntToU16String(n); }

void Bind(Statement& s, int& i, int32_t v) { s.BindInt(i++, v); }
void Bind(Statement& s, int& i, bool v) { s.BindInt(i++, v ? 1 : 0); }
void Bind(Statement& s, int& i, const std::u16string& v) { s.BindText16(i++, v.data(), v.size()); }

template <class... Fields>
void BindAll(Statement& s, const XDataBaseX::Object& r, int32_t contact, const Fields&... fields) {
  int i = 0;
  Bind(s, i, r.id);
  Bind(s, i, contact);
  (Bind(s, i, fields), ...);
}

void BindRecord(Statement& s, const XContactData::Name& r) {
  BindAll(s, r, r.contact, r.flag, r.title, r.first, r.middle, r.last, r.display);
}
void BindRecord(Statement& s, const XContactData::Info& r) {
  BindAll(s, r, r.contact, r.gender, r.company, r.position, r.profession, r.hidden);
}
void BindRecord(Statement& s, const XContactData::Group& r) { BindAll(s, r, r.contact, r.group); }
void BindRecord(Statement& s, const XContactData::Phone& r) {
  BindAll(s, r, r.contact, r.type, r.phone, r.normal, r.accountMappingType, r.account, r.presenceMappingType,
          r.presence, r.customType, r.priority, r.hiddenPhone);
}
void BindRecord(Statement& s, const XContactData::Avatar& r) {
  BindAll(s, r, r.contact, r.url, r.mime, r.data, r.userData);
}
void BindRecord(Statement& s, const XContactData::Address& r) {
  BindAll(s, r, r.contact, r.type, r.zip, r.city, r.state, r.street, r.country);
}
void BindRecord(Statement& s, const XContactData::Default& r) { BindAll(s, r, r.contact, r.action, r.phone); }

void ReadRecord(const Statement& s, XContactData::Info& r) {
  r.gender = s.ColumnInt(2);
  r.company = s.ColumnText16(3);
  r.position = s.ColumnText16(4);
  r.profession = s.ColumnText16(5);
  r.hidden = s.ColumnBool(6);
}
void ReadRecord(const Statement& s, XContactData::Group& r) { r.group = s.ColumnText16(2); }
void ReadRecord(const Statement& s, XContactData::Phone& r) {
  r.type = s.ColumnInt(2);
  r.phone = s.ColumnText16(3);
  r.normal = s.ColumnText16(4);
  r.accountMappingType = s.ColumnInt(5);
  r.account = s.ColumnText16(6);
  r.presenceMappingType = s.ColumnInt(7);
  r.presence = s.ColumnText16(8);
  r.customType = s.ColumnText16(9);
  r.priority = s.ColumnInt(10);
  r.hiddenPhone = s.ColumnBool(11);
}
void ReadRecord(const Statement& s, XContactData::Avatar& r) {
  r.url = s.ColumnText16(2);
  r.mime = s.ColumnText16(3);
  r.data = s.ColumnText16(4);
  r.userData = s.ColumnText16(5);
}
void ReadRecord(const Statement& s, XContactData::Address& r) {
  r.type = s.ColumnInt(2);
  r.zip = s.ColumnText16(3);
  r.city = s.ColumnText16(4);
  r.state = s.ColumnText16(5);
  r.street = s.ColumnText16(6);
  r.country = s.ColumnText16(7);
}
void ReadRecord(const Statement& s, XContactData::Default& r) {
  r.action = s.ColumnInt(2);
  r.phone = s.ColumnInt(3);
}

// The row ID or contact number a save's or a load's statement is about. It goes in as a
// parameter, not as a number in the text, so that each table's few statement texts are
// prepared once per connection and reused by every save and load.
const XQuery::Param& RowParam() {
  static const XQuery::Param param = [] {
    XQuery::ParamQuery names;
    return names.Add("P", u"row");
  }();
  return param;
}

XQuery::Condition RowCondition(XQuery::Name column) { return XQuery::Compare(ColumnRef(column), " == ", RowParam()); }

// A new record's statement: one insert of every column through the table's view, whose trigger
// files the mapped values. An empty insert followed by an update through the view wrote the
// row and each of its index entries twice (the view's update sets the row ID too, which
// rewrites them all). The ID is bound as 0, which binds as NULL: the table numbers the row.
std::string InsertSql(const XQuery::Table& table) {
  std::string names, values;
  for (const XQuery::Column& c : table.Columns()) {
    if (!names.empty()) {
      names += ',';
      values += ',';
    }
    names += XQuery::Quote(c.name.View());
    values += '?';
  }
  return "INSERT INTO " + XQuery::Quote(table.ViewName()) + "(" + names + ") VALUES (" + values + ")";
}

// The row the insert above just made: the view's trigger hides its number from the
// connection's last insert, but a row numbered by the table has the highest ID.
std::string NewestSql(const XQuery::Table& table) {
  return "SELECT max(ID) FROM " + XQuery::Quote(table.TableName());
}

template <class Record>
void LoadList(XQuery::Database& db, const XQuery::Table& table, int32_t number, Record*& head) {
  XQuery::Select select(table);
  select.AppendAllColumns(table);
  select.SetWhere(RowCondition("Contact"));
  Statement s = db.PrepareKept(select.ToSql());
  s.BindInt64ByName(RowParam().Text().c_str(), number);
  while (s.StepRow()) {
    auto* r = new Record;
    r->id = s.ColumnInt(0);
    r->contact = number;
    ReadRecord(s, *r);
    XContactCore::TContactImp<>::PushFront(head, r);
  }
}

// One save's writes. Nothing in the records changes until the whole save has committed:
// a failed save leaves every flag set (the next save writes the same records again) and
// every new record without a row ID.
class SaveRun {
 public:
  SaveRun(XQuery::Database& db, int32_t contact) : db_(db), contact_(contact) {}

  // One record list of the contact. Each table belongs to one record type, so each type's
  // statement texts are built once.
  template <class Record>
  void List(const XQuery::Table& table, Record* head) {
    static const Texts texts(table);
    for (Record* r = head; r && ok; r = r->next) {
      if (XDataBaseX::IsDeleted(*r)) {
        if (r->id != 0) Remove(texts, *r);
      } else if (XDataBaseX::IsModified(*r)) {
        Store(texts, *r);
      }
    }
  }
  // Applies what was written to the records, once the save has committed.
  void Commit() {
    for (auto& [record, id] : newIds_) record->id = id;
    for (auto* record : written_) XDataBaseX::ClearModified(*record);
    for (auto* record : removed_) record->id = 0;
  }
  bool ok = true;

 private:
  struct Texts {
    explicit Texts(const XQuery::Table& table)
        : insert(InsertSql(table)),
          newest(NewestSql(table)),
          update(XQuery::Schema::UpdateSql(table, RowCondition("ID"))),
          remove(XQuery::Schema::DeleteSql(table, RowCondition("ID"))) {}
    const std::string insert, newest, update, remove;
  };

  template <class Record>
  void Remove(const Texts& texts, Record& r) {
    Statement s = db_.PrepareKept(texts.remove);
    s.BindInt64ByName(RowParam().Text().c_str(), r.id);
    ok = s.StepDone();
    if (ok) removed_.push_back(&r);
  }
  template <class Record>
  void Store(const Texts& texts, Record& r) {
    // Bound with the contact's number; the record itself keeps its old one until the save
    // has committed.
    int32_t oldContact = r.contact;
    r.contact = contact_;
    if (r.id == 0) {
      Statement s = db_.PrepareKept(texts.insert);
      BindRecord(s, r);
      r.contact = oldContact;
      ok = s.StepDone();
      if (!ok) return;
      Statement newest = db_.PrepareKept(texts.newest);
      ok = newest.StepRow();
      if (!ok) return;
      newIds_.emplace_back(&r, newest.ColumnInt(0));
    } else {
      Statement s = db_.PrepareKept(texts.update);
      BindRecord(s, r);
      s.BindInt64ByName(RowParam().Text().c_str(), r.id);
      r.contact = oldContact;
      ok = s.StepDone();
      if (!ok) return;
    }
    written_.push_back(&r);
  }

  XQuery::Database& db_;
  int32_t contact_;
  std::vector<std::pair<XDataBaseX::Object*, int32_t>> newIds_;
  std::vector<XDataBaseX::Object*> written_;
  std::vector<XDataBaseX::Object*> removed_;
};

}  // namespace

Local::Contact::Contact(Local* store, int32_t number, int32_t loaded)
    : store_(store), number_(number), loaded_(loaded), readAt_(store->outsideWrites_.load()) {
  store_->AddInternalRef();
  if (number_ != 0) SetId(Decimal(number_));
}

Local::Contact::~Contact() { store_->ReleaseInternalRef(); }

void Local::Contact::Load(int32_t parts) {
  if (number_ == 0) return;
  XQuery::Database& db = store_->Db();
  auto want = [&](int32_t bit) {
    if (!(parts & bit) || (loaded_ & bit)) return false;
    loaded_ |= bit;  // before reading: a failing statement is not retried
    return store_->Usable();
  };
  if (want(kInfo)) LoadList(db, InfoTable(), number_, infos);
  if (want(kGroups)) LoadList(db, GroupsTable(), number_, groups);
  if (want(kPhones)) LoadList(db, PhoneTable(), number_, phones);
  if (want(kAvatars)) LoadList(db, AvatarTable(), number_, avatars);
  if (want(kAddresses)) LoadList(db, AddressTable(), number_, addresses);
  if (want(kDefaults)) LoadList(db, DefaultTable(), number_, defaults);
}

bool Local::Contact::Reread(uint64_t writes) {
  readAt_ = writes;
  if (number_ == 0 || !store_->Usable()) return false;
  XQuery::Database& db = store_->Db();
  bool changed = false;
  // Into the records it has, in place: a name or info handed out reads the new texts.
  const auto set = [&changed](auto& field, auto value) {
    if (field != value) {
      field = std::move(value);
      changed = true;
    }
  };
  XContactData::Name* name = names;
  XQuery::Select nameRow(NameTable());
  nameRow.AppendAllColumns(NameTable());
  nameRow.SetWhere(RowCondition("Contact"));
  Statement n = db.PrepareKept(nameRow.ToSql());
  n.BindInt64ByName(RowParam().Text().c_str(), number_);
  if (name && n.StepRow()) {
    set(name->flag, n.ColumnBool(2));
    set(name->title, n.ColumnInt(3));
    set(name->first, n.ColumnText16(4));
    set(name->middle, n.ColumnText16(5));
    set(name->last, n.ColumnText16(6));
    set(name->display, n.ColumnText16(7));
  }
  n.Finalize();
  XContactData::Info* info = infos;
  if (info && (loaded_ & kInfo)) {
    XQuery::Select infoRow(InfoTable());
    infoRow.AppendAllColumns(InfoTable());
    infoRow.SetWhere(RowCondition("Contact"));
    Statement i = db.PrepareKept(infoRow.ToSql());
    i.BindInt64ByName(RowParam().Text().c_str(), number_);
    if (i.StepRow()) {
      set(info->gender, i.ColumnInt(2));
      set(info->company, i.ColumnText16(3));
      set(info->position, i.ColumnText16(4));
      set(info->profession, i.ColumnText16(5));
      set(info->hidden, i.ColumnBool(6));
    }
  }
  return changed;
}

bool Local::Contact::DiffersFrom(const RowDigests& file, uint64_t writes) {
  const RowDigests::Row* rows = number_ != 0 ? file.Find(number_) : nullptr;
  // As Reread reads: the first name, and the info once loaded, each where the file has a row.
  const bool differs = rows && ((names && rows->named && DigestOf(*names) != rows->name) ||
                                (infos && (loaded_ & kInfo) && rows->informed && DigestOf(*infos) != rows->info));
  if (!differs) readAt_ = writes;
  return differs;
}

XError Local::Contact::GetName(XContact::Name** rp) { return TContactImp::GetName(rp); }
XError Local::Contact::GetInfo(XContact::Info** rp) {
  Load(kInfo);
  return TContactImp::GetInfo(rp);
}
XError Local::Contact::GetPhone(XContact::Phone** rp) {
  Load(kPhones);
  return TContactImp::GetPhone(rp);
}
XError Local::Contact::GetGroup(XContact::Group** rp) {
  Load(kGroups);
  return TContactImp::GetGroup(rp);
}
XError Local::Contact::GetAvatar(XContact::Avatar** rp) {
  Load(kAvatars);
  return TContactImp::GetAvatar(rp);
}
XError Local::Contact::GetAddress(XContact::Address** rp) {
  Load(kAddresses);
  return TContactImp::GetAddress(rp);
}

XError Local::Contact::Copy(XContact::Contact* source) {
  Load(-1);
  return TContactImp::Copy(source);
}

XError Local::Contact::SetHidden(bool hidden) {
  if (!infos) return XErrorCode::kFailed;
  infos->hidden = hidden;
  XDataBaseX::SetModified(*infos);
  MarkModified();
  return XErrorCode::kOk;
}

XError Local::Contact::GetHidden(bool* hidden) {
  if (!hidden) return XErrorCode::kInvalidArgument;
  *hidden = infos && infos->hidden;
  return XErrorCode::kOk;
}

XContactData::Default* Local::Contact::FindDefault(int32_t action) {
  for (XContactData::Default* d = defaults; d; d = d->next) {
    if (!XDataBaseX::IsDeleted(*d) && d->action == action) return d;
  }
  return nullptr;
}

XError Local::Contact::SetDefault(int32_t action, int32_t phoneId) {
  Load(kDefaults);
  XContactData::Default* d = FindDefault(action);
  if (phoneId == 0) {
    if (d) XDataBaseX::SetDeleted(*d);
    return XErrorCode::kOk;
  }
  if (!d) {
    d = new XContactData::Default;
    PushFront(defaults, d);
  }
  d->action = action;
  d->phone = phoneId;
  XDataBaseX::SetModified(*d);
  MarkModified();
  return XErrorCode::kOk;
}

XError Local::Contact::IsDefault(int32_t action, int32_t phoneId, bool* isDefault) {
  if (!isDefault) return XErrorCode::kInvalidArgument;
  Load(kDefaults);
  XContactData::Default* d = FindDefault(action);
  *isDefault = d && d->phone == phoneId;
  return XErrorCode::kOk;
}

XError Local::Contact::GetDefaultPhone(int32_t action, XContact::Phone** rpTarget) {
  Load(kDefaults | kPhones);
  XContactData::Default* d = FindDefault(action);
  if (!d) return XErrorCode::kNotFound;
  XContactData::Phone* p = phones;
  while (p && p->id != d->phone) p = p->next;
  // A phone marked deleted is no default: the walk goes on to the next live phone.
  while (p && XDataBaseX::IsDeleted(*p)) p = p->next;
  return XContactCore::HandOut<XContactCore::Phone>(this, p, rpTarget);
}

XError Local::Contact::Save() {
  if (!store_->Usable()) return XErrorCode::kFailed;
  XQuery::Database& db = store_->Db();
  bool isNew = number_ == 0;
  int32_t number = number_;
  {
    Writing writing(*store_);
    XQuery::Transaction tx(db);
    if (!tx.Active()) return XErrorCode::kFailed;
    if (isNew) {
      if (!db.ExecuteKept("INSERT INTO Contact (ID) VALUES (NULL)")) return XErrorCode::kFailed;
      number = static_cast<int32_t>(db.LastInsertId());
    }
    writing.About(number);
    SaveRun run(db, number);
    run.List(NameTable(), names);
    run.List(InfoTable(), infos);
    run.List(GroupsTable(), groups);
    run.List(PhoneTable(), phones);
    run.List(AvatarTable(), avatars);
    run.List(AddressTable(), addresses);
    run.List(DefaultTable(), defaults);
    // A failing statement rolls the whole save back (the guard does, leaving scope) and
    // reports it: nothing of it is in the file, nobody is told, every flag stays set.
    if (!run.ok || !tx.Commit()) return XErrorCode::kFailed;
    run.Commit();
  }
  store_->Written();
  auto stamp = [&](auto* head) {
    for (auto* r = head; r; r = r->next) r->contact = number;
  };
  stamp(names);
  stamp(infos);
  stamp(groups);
  stamp(phones);
  stamp(avatars);
  stamp(addresses);
  stamp(defaults);
  if (isNew) {
    number_ = number;
    SetId(Decimal(number_));
    if (store_->AddShown(Id(), this)) store_->NotifyContact(this, &XContact::Handler::OnContactInserted);
  } else {
    store_->ShowEdited(this);
  }
  return XErrorCode::kOk;
}

const std::vector<std::string>& Local::Contact::UnusedLookupDeletes() {
  static const auto* statements = new std::vector<std::string>(XQuery::Schema::UnusedLookupDeletesSql(
      {&NameTable(), &InfoTable(), &GroupsTable(), &PhoneTable(), &AvatarTable(), &AddressTable(), &DefaultTable()}));
  return *statements;
}

XError Local::Contact::Delete() {
  if (number_ == 0) {
    XLOG_WARNING("This contact is not saved");
    return XErrorCode::kOk;
  }
  if (!store_->Usable()) return XErrorCode::kFailed;
  {
    Writing writing(*store_);
    writing.About(number_);
    XQuery::Transaction tx(store_->Db());
    Statement s =
        XQuery::PrepareDelete(store_->Db(), ContactTable(), XQuery::CompareInt(ColumnRef("ID"), " == ", number_));
    if (!s.StepDone()) return XErrorCode::kFailed;
    s.Finalize();
    // Its groups, accounts, cities and other lookup texts go with it when no other contact
    // names them.
    for (const std::string& sql : UnusedLookupDeletes()) {
      if (!store_->Db().ExecuteKept(sql)) return XErrorCode::kFailed;
    }
    if (!tx.Commit()) return XErrorCode::kFailed;
  }
  store_->Written();
  AddRef();  // the sets may hold the last references the caller relies on
  store_->RemoveShown(this);
  store_->NotifyContact(this, &XContact::Handler::OnContactDeleted);
  Release();
  return XErrorCode::kOk;
}

}  // namespace XContactImp
