// Contact records read from an XML phonebook: the stored record of the same kind plus a
// handle on the element it was read from, which keeps the document alive as long as the
// record. The source that makes them fills the fields.
#pragma once

#include <utility>

#include "xservice/contact/ContactData.h"
#include "xservice/web/XmlDocument.h"

namespace XContactXML {

template <class Base>
class Bound : public Base {
 public:
  explicit Bound(XCommonImp::XmlNode element) : element_(std::move(element)) {}
  const XCommonImp::XmlNode& Element() const { return element_; }

 private:
  XCommonImp::XmlNode element_;
};

using Name = Bound<XContactData::Name>;
using Info = Bound<XContactData::Info>;
using Phone = Bound<XContactData::Phone>;
using Group = Bound<XContactData::Group>;
using Avatar = Bound<XContactData::Avatar>;
using Address = Bound<XContactData::Address>;

struct Records : XContactData::Records {
  using Name = XContactXML::Name;
  using Info = XContactXML::Info;
  using Phone = XContactXML::Phone;
  using Group = XContactXML::Group;
  using Avatar = XContactXML::Avatar;
  using Address = XContactXML::Address;
};

}  // namespace XContactXML
