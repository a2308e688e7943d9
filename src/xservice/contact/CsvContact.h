// The contacts of the CSV import's source, kept small: a contact is its record's index into
// the kept cells, which it reads its fields from when asked. A read makes the records of the
// kind asked from the record's cells for that read only; they go with the last view on them.
// Once the application takes the contact as its own (SetUserData), or a record is added or
// the contact changed as a whole, the contact makes its records for good and works as every
// in-memory contact does from then on. The cells are copied into no contact.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "xservice/contact/CsvCells.h"
#include "xservice/contact/InPlaceContact.h"

namespace XContact {
class Builder;
}  // namespace XContact

namespace XContactImp {

// The kept cells and the property of each column, as one source was built from them; shared
// by the source and its contacts, which may outlive it. Read by any thread.
class CsvTable {
 public:
  // What one read needs from a record.
  enum Kinds : uint32_t { kNames = 1, kInfo = 2, kPhones = 4, kAddresses = 8, kEverything = 15 };

  CsvTable(std::shared_ptr<const CsvCells> cells, const int32_t (&columnMap)[CsvRecords::kMaxFields]);
  CsvTable(const CsvTable&) = delete;
  CsvTable& operator=(const CsvTable&) = delete;
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  size_t Records() const { return cells_->Records(); }
  // The record's fields of the kinds asked into the builder's contact, and when asked the
  // record's number from 1 as its identifier.
  void Build(XContact::Builder& builder, size_t record, uint32_t kinds, bool withId) const;
  // A name and a phone in non-empty cells: what the builder asks of a contact to list.
  bool Listable(size_t record) const;
  // The record's fields into the builder as the columns' properties say, with the identifier
  // unless it is 0.
  static void BuildFields(XContact::Builder& builder, uint32_t id, const CsvRecords::Fields& fields,
                          const int32_t* columnMap, uint32_t kinds);
  // Room for one of the table's contacts, for the source's worker alone. The contacts live in
  // slabs that go with the table, after the last of them: each slab is above the allocator's
  // mapping threshold and goes back to the system whole, where a million small chunks stayed
  // in the worker's arena after the import had gone.
  void* ContactRoom(size_t size);

 private:
  ~CsvTable() = default;
  static constexpr size_t kSlabBytes = 256 << 10;
  std::vector<std::unique_ptr<std::byte[]>> slabs_;
  size_t slabUsed_ = kSlabBytes;  // in the last slab

  std::atomic<int64_t> refs_{1};
  const std::shared_ptr<const CsvCells> cells_;
  int32_t columnMap_[CsvRecords::kMaxFields];
};

class CsvContact final : public XContact::Contact {
 public:
  // A new contact in the table's room, with one reference; it adds one on the table.
  static CsvContact* Make(CsvTable* table, uint32_t record);

  int64_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  int64_t Release() override;

  XError Delete() override { return XErrorCode::kNotSupported; }
  XError Save() override { return XErrorCode::kNotSupported; }
  XError Copy(XContact::Contact* source) override;
  XError GetId(XContact::XString* id) override;
  XError GetName(XContact::Name** rpTarget) override;
  XError GetInfo(XContact::Info** rpTarget) override;
  XError GetGroup(XContact::Group** rpTarget) override;
  XError AddGroup(XContact::Group** rpTarget) override;
  XError GetPhone(XContact::Phone** rpTarget) override;
  XError AddPhone(XContact::Phone** rpTarget) override;
  XError SearchOne(XContact::Filter* filter, XContact::Service* service, XContact::Handler* handler,
                   XCommon::Control** rpControl) override;
  XError GetDefaultPhone(int32_t, XContact::Phone**) override { return XErrorCode::kNotSupported; }
  XError GetOrigin(XContact::Origin**) override { return XErrorCode::kNotSupported; }
  XError GetAddress(XContact::Address** rpTarget) override;
  XError AddAddress(XContact::Address** rpTarget) override;
  XError GetAvatar(XContact::Avatar** rpTarget) override;
  XError AddAvatar(XContact::Avatar** rpTarget) override;
  XError SetHidden(bool hidden) override;
  XError GetHidden(bool* hidden) override;
  XError SetUserData(void* data) override;
  XError GetUserData(void** data) override;

  uint32_t Record() const { return record_; }

 private:
  CsvContact(CsvTable* table, uint32_t record);
  ~CsvContact();  // in place: its room goes with the table
  // The records for good, made on first use; any thread.
  InPlace::Contact* Own();
  // The records kept for good when made, else those of the kinds asked for this read.
  template <class Out>
  XError Read(uint32_t kinds, XError (XContact::Contact::*get)(Out**), Out** rpTarget);

  std::atomic<uint32_t> refs_{1};
  const uint32_t record_;  // in the table's cells
  CsvTable* const table_;  // counted
  void* userData_ = nullptr;
  std::atomic<InPlace::Contact*> own_{nullptr};  // counted once made
};

}  // namespace XContactImp
