// The in-memory contact of sources that build their contacts themselves: it starts with
// one empty name and one empty info record, and every add puts a new record at the head of
// its list.
#pragma once

#include "xservice/contact/ContactCore.h"
#include "xservice/contact/InPlace.h"

namespace XContactImp {

class InPlace::Contact : public XContactCore::TContactImp<> {
 public:
  Contact();
  XError AddPhone(XContact::Phone** rpTarget) override;
  XError AddGroup(XContact::Group** rpTarget) override;
  XError AddAvatar(XContact::Avatar** rpTarget) override;
  XError AddAddress(XContact::Address** rpTarget) override;
};

}  // namespace XContactImp
