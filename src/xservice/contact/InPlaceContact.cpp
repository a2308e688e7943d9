// The in-place contact's records; see InPlaceContact.h.
#include "xservice/contact/InPlaceContact.h"

#include "xservice/common/OutParam.h"

namespace XContactImp {
namespace InPlace {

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

Contact::Contact() {
  PushFront(names, new XContactData::Name);
  PushFront(infos, new XContactData::Info);
}

XError Contact::AddPhone(XContact::Phone** rp) { return AddRecord<XContactCore::Phone>(this, phones, rp); }
XError Contact::AddGroup(XContact::Group** rp) { return AddRecord<XContactCore::Group>(this, groups, rp); }
XError Contact::AddAvatar(XContact::Avatar** rp) { return AddRecord<XContactCore::Avatar>(this, avatars, rp); }
XError Contact::AddAddress(XContact::Address** rp) { return AddRecord<XContactCore::Address>(this, addresses, rp); }

}  // namespace InPlace
}  // namespace XContactImp
