// The in-place contact's records; see InPlaceContact.h.
#include "xservice/contact/InPlaceContact.h"

#include "xservice/common/OutParam.h"

namespace XContactImp {

namespace {
template <class View, class Record, class Out>
XError AddRecord(XContactCore::Contact* owner, Record*& head, Out** rpTarget) {
  if (!XOUT_IS_EMPTY(rpTarget, "rpTarget")) return XErrorCode::kInvalidArgument;
  auto* record = new Record;
  XContactCore::TContactImp<>::PushFront(head, record);
  *rpTarget = new XContactCore::TContactDataImp<View>(owner, record);
  return XErrorCode::kOk;
}
}  // namespace

InPlace::Contact::Contact() {
  PushFront(names, new XContactData::Name);
  PushFront(infos, new XContactData::Info);
}

XError InPlace::Contact::AddPhone(XContact::Phone** rp) { return AddRecord<XContactCore::Phone>(this, phones, rp); }
XError InPlace::Contact::AddGroup(XContact::Group** rp) { return AddRecord<XContactCore::Group>(this, groups, rp); }
XError InPlace::Contact::AddAvatar(XContact::Avatar** rp) { return AddRecord<XContactCore::Avatar>(this, avatars, rp); }
XError InPlace::Contact::AddAddress(XContact::Address** rp) {
  return AddRecord<XContactCore::Address>(this, addresses, rp);
}

}  // namespace XContactImp
