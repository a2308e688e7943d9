// Contact records read from a JSON reply: the stored record of the same kind plus a counted
// reference to the value it was read from, taken at construction and dropped with the
// record. The source that makes them fills the fields.
#pragma once

#include <utility>

#include "xservice/contact/ContactData.h"
#include "xservice/web/Json.h"

namespace XContactJSON {

template <class Base>
class Bound : public Base {
 public:
  explicit Bound(XCommonImp::Json value) : value_(std::move(value)) {}
  const XCommonImp::Json& Value() const { return value_; }

 private:
  XCommonImp::Json value_;
};

using Name = Bound<XContactData::Name>;
using Info = Bound<XContactData::Info>;
using Phone = Bound<XContactData::Phone>;
using Address = Bound<XContactData::Address>;

// The record classes of a contact built from JSON (groups, avatars and defaults have none).
struct Records : XContactData::Records {
  using Name = XContactJSON::Name;
  using Info = XContactJSON::Info;
  using Phone = XContactJSON::Phone;
  using Address = XContactJSON::Address;
};

}  // namespace XContactJSON
