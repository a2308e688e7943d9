// The stored records of a contact, one kind per part. Field names are the local store's
// column names. Each record carries the row ID and the modified and deleted flags, the next
// record of its kind (a contact keeps one list per kind) and the owning contact's number.
#pragma once

#include <cstdint>
#include <string>

#include "xservice/query/StoredRecord.h"

namespace XContactData {

template <class T>
class Record : public TRefCountLink<T, XDataBaseX::Object>, public TDataBase<T> {
 public:
  int32_t contact = 0;  // the owning contact's number
};

class Name : public Record<Name> {
 public:
  bool flag = false;  // favourite
  int32_t title = 0;
  std::u16string first, middle, last, display;
};

class Info : public Record<Info> {
 public:
  int32_t gender = 0;
  std::u16string company, position, profession;
  bool hidden = false;
};

class Group : public Record<Group> {
 public:
  std::u16string group;
};

class Phone : public Record<Phone> {
 public:
  int32_t type = 0;
  std::u16string phone;   // as entered
  std::u16string normal;  // normalised
  int32_t accountMappingType = 0;
  std::u16string account;
  int32_t presenceMappingType = 0;
  std::u16string presence;
  std::u16string customType;
  int32_t priority = 0;
  bool hiddenPhone = false;
};

class Address : public Record<Address> {
 public:
  int32_t type = 0;
  std::u16string zip, city, state, street, country;
};

class Avatar : public Record<Avatar> {
 public:
  std::u16string url, mime, data, userData;
};

class Default : public Record<Default> {
 public:
  int32_t action = 0;
  int32_t phone = 0;  // row ID of a phone record of the same contact
};

// The record classes a contact's lists hold; sources with records of their own (XML, JSON)
// name theirs, derived from these.
struct Records {
  using Name = XContactData::Name;
  using Info = XContactData::Info;
  using Group = XContactData::Group;
  using Phone = XContactData::Phone;
  using Address = XContactData::Address;
  using Avatar = XContactData::Avatar;
  using Default = XContactData::Default;
};

}  // namespace XContactData
