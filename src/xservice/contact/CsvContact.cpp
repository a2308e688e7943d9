// The CSV import's contacts; see CsvContact.h.
#include "xservice/contact/CsvContact.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>
#include <string>

#include "xservice/common/Text.h"
#include "xservice/contact/Builder.h"
#include "xservice/contact/Service.h"

namespace XContactImp {

namespace {

// Which kind of record a column's property fills; 0 for none.
uint32_t KindOf(int32_t property) {
  if (property >= XContact::kLastName && property <= XContact::kDisplayName) return CsvTable::kNames;
  if (property >= XContact::kCompany && property <= XContact::kProfession) return CsvTable::kInfo;
  if (property >= XContact::kHomeFax && property <= XContact::kWorkIPPhone) return CsvTable::kPhones;
  if (property >= XContact::kHomeZip && property <= XContact::kWorkCountry) return CsvTable::kAddresses;
  return 0;
}

}  // namespace

CsvTable::CsvTable(std::shared_ptr<const CsvCells> cells, const int32_t (&columnMap)[CsvRecords::kMaxFields])
    : cells_(std::move(cells)) {
  std::copy(std::begin(columnMap), std::end(columnMap), columnMap_);
}

void CsvTable::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void CsvTable::BuildFields(XContact::Builder& builder, uint32_t id, const CsvRecords::Fields& fields,
                           const int32_t* columnMap, uint32_t kinds) {
  if (id != 0) {
    const std::u16string idText = XCommonImp::IntToU16String(static_cast<int32_t>(id));
    builder.SetId(idText.data(), static_cast<uint32_t>(idText.size()));
  }
  std::u16string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    // Unmapped columns and empty cells carry nothing: not handed to the builder at all.
    const int32_t property = columnMap[i % CsvRecords::kMaxFields];
    if ((KindOf(property) & kinds) == 0 || fields[i].empty()) continue;
    text = XCommonImp::FromUTF8(fields[i].data(), fields[i].size());
    builder.SetProperty(property, text.data(), static_cast<uint32_t>(text.size()));
  }
}

void CsvTable::Build(XContact::Builder& builder, size_t record, uint32_t kinds, bool withId) const {
  // Reused: a sort reads the records of every contact, a field list each time.
  thread_local CsvRecords::Fields fields;
  cells_->Record(record, &fields);
  BuildFields(builder, withId ? static_cast<uint32_t>(record + 1) : 0, fields, columnMap_, kinds);
  if (kinds & kPhones) FillNormalForms(builder.Contact());
}

bool CsvTable::Listable(size_t record) const {
  thread_local CsvRecords::Fields fields;
  cells_->Record(record, &fields);
  uint32_t found = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].empty()) found |= KindOf(columnMap_[i % CsvRecords::kMaxFields]);
  }
  return (found & (kNames | kPhones)) == (kNames | kPhones);
}

void* CsvTable::ContactRoom(size_t size) {
  size = (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
  if (kSlabBytes - slabUsed_ < size) {
    slabs_.push_back(std::make_unique<std::byte[]>(kSlabBytes));
    slabUsed_ = 0;
  }
  void* room = slabs_.back().get() + slabUsed_;
  slabUsed_ += size;
  return room;
}

CsvContact::CsvContact(CsvTable* table, uint32_t record) : record_(record), table_(table) { table_->AddRef(); }

CsvContact* CsvContact::Make(CsvTable* table, uint32_t record) {
  return new (table->ContactRoom(sizeof(CsvContact))) CsvContact(table, record);
}

CsvContact::~CsvContact() {
  if (InPlace::Contact* own = own_.load()) own->Release();
  table_->Release();
}

int64_t CsvContact::Release() {
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    // The table holds the room until the contact is wholly gone, its bases included.
    CsvTable* table = table_;
    table->AddRef();
    this->~CsvContact();
    table->Release();
  }
  return left;
}

InPlace::Contact* CsvContact::Own() {
  if (InPlace::Contact* own = own_.load(std::memory_order_acquire)) return own;
  auto* made = new InPlace::Contact;
  {
    XContact::Builder builder(made);
    table_->Build(builder, record_, CsvTable::kEverything, true);
  }
  InPlace::Contact* expected = nullptr;
  if (own_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  made->Release();  // another thread made them first
  return expected;
}

template <class Out>
XError CsvContact::Read(uint32_t kinds, XError (XContact::Contact::*get)(Out**), Out** rpTarget) {
  if (InPlace::Contact* own = own_.load(std::memory_order_acquire)) return (own->*get)(rpTarget);
  // The view handed out holds the only reference on these records: they go with it.
  auto* read = new InPlace::Contact;
  {
    XContact::Builder builder(read);
    table_->Build(builder, record_, kinds, false);  // a view shows no identifier
  }
  const XError result = (read->*get)(rpTarget);
  read->Release();
  return result;
}

XError CsvContact::Copy(XContact::Contact* source) {
  if (source == this) return XErrorCode::kOk;
  return Own()->Copy(source);
}

XError CsvContact::GetId(XContact::XString* id) { return Own()->GetId(id); }

XError CsvContact::GetName(XContact::Name** rp) { return Read(CsvTable::kNames, &XContact::Contact::GetName, rp); }
XError CsvContact::GetInfo(XContact::Info** rp) { return Read(CsvTable::kInfo, &XContact::Contact::GetInfo, rp); }
XError CsvContact::GetPhone(XContact::Phone** rp) { return Read(CsvTable::kPhones, &XContact::Contact::GetPhone, rp); }
XError CsvContact::GetAddress(XContact::Address** rp) {
  return Read(CsvTable::kAddresses, &XContact::Contact::GetAddress, rp);
}
// No column holds groups or avatars: only those added later are there.
XError CsvContact::GetGroup(XContact::Group** rp) { return Read(0, &XContact::Contact::GetGroup, rp); }
XError CsvContact::GetAvatar(XContact::Avatar** rp) { return Read(0, &XContact::Contact::GetAvatar, rp); }

XError CsvContact::AddGroup(XContact::Group** rp) { return Own()->AddGroup(rp); }
XError CsvContact::AddPhone(XContact::Phone** rp) { return Own()->AddPhone(rp); }
XError CsvContact::AddAddress(XContact::Address** rp) { return Own()->AddAddress(rp); }
XError CsvContact::AddAvatar(XContact::Avatar** rp) { return Own()->AddAvatar(rp); }

XError CsvContact::SearchOne(XContact::Filter* filter, XContact::Service* service, XContact::Handler* handler,
                             XCommon::Control** rpControl) {
  if (!service) return XErrorCode::kInvalidArgument;
  return service->Find(filter, 1, handler, rpControl);
}

XError CsvContact::SetHidden(bool hidden) { return Own()->SetHidden(hidden); }

XError CsvContact::GetHidden(bool* hidden) {
  if (InPlace::Contact* own = own_.load(std::memory_order_acquire)) return own->GetHidden(hidden);
  if (!hidden) return XErrorCode::kInvalidArgument;
  *hidden = false;
  return XErrorCode::kOk;
}

XError CsvContact::SetUserData(void* data) {
  // The application's contact object reads and edits this one: what it changes must stay.
  if (data) Own();
  userData_ = data;
  return XErrorCode::kOk;
}

XError CsvContact::GetUserData(void** data) {
  if (!data) return XErrorCode::kInvalidArgument;
  *data = userData_;
  return XErrorCode::kOk;
}

}  // namespace XContactImp
