// The generic contact's operations, the record views, and the copy rules between contacts
// and between records.
#include "xservice/contact/ContactCore.h"

#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"

namespace XContactCore {

template <class View, class Out, class Record>
XError HandOut(Contact* owner, Record* record, Out** rpTarget) {
  if (!record) return XErrorCode::kNotFound;
  if (!XOUT_IS_EMPTY(rpTarget, "rpTarget")) return XErrorCode::kInvalidArgument;
  *rpTarget = new TContactDataImp<View>(owner, record);
  return XErrorCode::kOk;
}

template <class Record, class Interface>
template <class View, class Out>
XError TContactData<Record, Interface>::HandOutNext(Out** rpTarget) {
  if (!record_) return XErrorCode::kFailed;
  return HandOut<View>(owner_, NextLive(), rpTarget);
}

template <class Record, class Interface>
bool TContactData<Record, Interface>::CopyToSelf(Interface* source) {
  if (source != static_cast<Interface*>(this)) return false;
  XLOG_DEBUG("Copy to self makes no sense");
  return true;
}

namespace {

// Copies one field: the target's setter runs only when the source's getter succeeded.
template <class I, class T>
void CopyField(I* source, I* target, XError (I::*get)(T*), XError (I::*set)(T)) {
  T value{};
  if ((source->*get)(&value) == XErrorCode::kOk) (target->*set)(value);
}

}  // namespace

XError Name::Copy(XContact::Name* s) {
  if (!s) return XErrorCode::kInvalidArgument;
  if (CopyToSelf(s)) return XErrorCode::kOk;
  using N = XContact::Name;
  CopyField<N, int32_t>(s, this, &N::GetTitle, &N::SetTitle);
  CopyField<N, XContact::XString>(s, this, &N::GetFirst, &N::SetFirst);
  CopyField<N, XContact::XString>(s, this, &N::GetMiddle, &N::SetMiddle);
  CopyField<N, XContact::XString>(s, this, &N::GetLast, &N::SetLast);
  CopyField<N, XContact::XString>(s, this, &N::GetDisplay, &N::SetDisplay);
  CopyField<N, bool>(s, this, &N::GetFlag, &N::SetFlag);
  return XErrorCode::kOk;
}

XError Info::Copy(XContact::Info* s) {
  if (!s) return XErrorCode::kInvalidArgument;
  if (CopyToSelf(s)) return XErrorCode::kOk;
  using I = XContact::Info;
  CopyField<I, int32_t>(s, this, &I::GetGender, &I::SetGender);
  CopyField<I, XContact::XString>(s, this, &I::GetCompany, &I::SetCompany);
  CopyField<I, XContact::XString>(s, this, &I::GetPosition, &I::SetPosition);
  CopyField<I, XContact::XString>(s, this, &I::GetProfession, &I::SetProfession);
  return XErrorCode::kOk;
}

XError Group::Copy(XContact::Group* s) {
  if (!s) return XErrorCode::kInvalidArgument;
  if (CopyToSelf(s)) return XErrorCode::kOk;
  using G = XContact::Group;
  CopyField<G, XContact::XString>(s, this, &G::GetGroup, &G::SetGroup);
  return XErrorCode::kOk;
}

XError Group::GetNext(XContact::Group** rp) { return HandOutNext<Group>(rp); }

XError Phone::Copy(XContact::Phone* s) {
  if (!s) return XErrorCode::kInvalidArgument;
  if (CopyToSelf(s)) return XErrorCode::kOk;
  using P = XContact::Phone;
  CopyField<P, int32_t>(s, this, &P::GetType, &P::SetType);
  CopyField<P, XContact::XString>(s, this, &P::GetPhone, &P::SetPhone);
  CopyField<P, XContact::XString>(s, this, &P::GetNormal, &P::SetNormal);
  CopyField<P, int32_t>(s, this, &P::GetAccountMappingType, &P::SetAccountMappingType);
  CopyField<P, XContact::XString>(s, this, &P::GetAccount, &P::SetAccount);
  CopyField<P, int32_t>(s, this, &P::GetPresenceMappingType, &P::SetPresenceMappingType);
  CopyField<P, XContact::XString>(s, this, &P::GetPresence, &P::SetPresence);
  CopyField<P, XContact::XString>(s, this, &P::GetCustomType, &P::SetCustomType);
  CopyField<P, int32_t>(s, this, &P::GetPriority, &P::SetPriority);
  CopyField<P, bool>(s, this, &P::GetHidden, &P::SetHidden);
  return XErrorCode::kOk;
}

XError Phone::GetNext(XContact::Phone** rp) { return HandOutNext<Phone>(rp); }

XError Phone::SetDefault(int32_t action, bool on) {
  if (!record_) return XErrorCode::kFailed;
  return owner_->SetDefault(action, on ? record_->id : 0);
}

XError Phone::IsDefault(int32_t action, bool& isDefault) {
  if (!record_) return XErrorCode::kFailed;
  return owner_->IsDefault(action, record_->id, &isDefault);
}

XError Phone::IsDefault(int32_t action, bool* pDef) {
  if (!pDef) {
    XLOG_ERROR("pDef must be a valid pointer");
    return XErrorCode::kInvalidArgument;
  }
  return IsDefault(action, *pDef);
}

XError Phone::GetEffectiveAccountMapping(int32_t* v) {
  if (!record_) return XErrorCode::kFailed;
  if (!v) return XErrorCode::kInvalidArgument;
  if (record_->accountMappingType != 0) {
    *v = record_->accountMappingType;
  } else {
    *v = (record_->type & XContact::kUnnamed200) ? XContact::kMappingNone : XContact::kMappingService;
  }
  return XErrorCode::kOk;
}

XError Phone::GetEffectivePresenceMapping(int32_t* v) {
  if (!record_) return XErrorCode::kFailed;
  if (!v) return XErrorCode::kInvalidArgument;
  if (record_->presenceMappingType != 0) {
    *v = record_->presenceMappingType;
  } else {
    *v = (record_->type & (XContact::kIPPhone | XContact::kUnnamed200)) ? XContact::kMappingService
                                                                        : XContact::kMappingNone;
  }
  return XErrorCode::kOk;
}

XError Address::Copy(XContact::Address* s) {
  if (!s) return XErrorCode::kInvalidArgument;
  if (CopyToSelf(s)) return XErrorCode::kOk;
  using A = XContact::Address;
  CopyField<A, int32_t>(s, this, &A::GetType, &A::SetType);
  CopyField<A, XContact::XString>(s, this, &A::GetZIP, &A::SetZIP);
  CopyField<A, XContact::XString>(s, this, &A::GetCity, &A::SetCity);
  CopyField<A, XContact::XString>(s, this, &A::GetState, &A::SetState);
  CopyField<A, XContact::XString>(s, this, &A::GetStreet, &A::SetStreet);
  CopyField<A, XContact::XString>(s, this, &A::GetCountry, &A::SetCountry);
  return XErrorCode::kOk;
}

XError Address::GetNext(XContact::Address** rp) { return HandOutNext<Address>(rp); }

XError Avatar::Copy(XContact::Avatar* s) {
  if (!s) return XErrorCode::kInvalidArgument;
  if (CopyToSelf(s)) return XErrorCode::kOk;
  using A = XContact::Avatar;
  CopyField<A, XContact::XString>(s, this, &A::GetURL, &A::SetURL);
  CopyField<A, XContact::XString>(s, this, &A::GetMIME, &A::SetMIME);
  CopyField<A, XContact::XString>(s, this, &A::GetData, &A::SetData);
  CopyField<A, XContact::XString>(s, this, &A::GetUserData, &A::SetUserData);
  return XErrorCode::kOk;
}

XError Avatar::GetNext(XContact::Avatar** rp) { return HandOutNext<Avatar>(rp); }

// Explicit instantiations the contact templates use.
template XError HandOut<Name>(Contact*, XContactData::Name*, XContact::Name**);
template XError HandOut<Info>(Contact*, XContactData::Info*, XContact::Info**);
template XError HandOut<Group>(Contact*, XContactData::Group*, XContact::Group**);
template XError HandOut<Phone>(Contact*, XContactData::Phone*, XContact::Phone**);
template XError HandOut<Address>(Contact*, XContactData::Address*, XContact::Address**);
template XError HandOut<Avatar>(Contact*, XContactData::Avatar*, XContact::Avatar**);

namespace {

// One kind's list copy: the target adds a record per live source record and copies into it.
template <class I>
XError CopyList(XContact::Contact* source, XContact::Contact* target, XError (XContact::Contact::*get)(I**),
                XError (XContact::Contact::*add)(I**)) {
  I* from = nullptr;
  if ((source->*get)(&from) != XErrorCode::kOk || !from) {
    XLOG_INFO("Nothing to copy");
    return XErrorCode::kOk;
  }
  XError result = XErrorCode::kOk;
  for (;;) {
    I* to = nullptr;
    result = (target->*add)(&to);
    if (result != XErrorCode::kOk || !to) {
      XLOG_ERROR("Cannot create object");
      if (result == XErrorCode::kOk) result = XErrorCode::kFailed;
      break;
    }
    result = to->Copy(from);
    to->Release();
    if (result != XErrorCode::kOk) {
      XLOG_ERROR("Cannot copy object");
      break;
    }
    if (from->Next() != XErrorCode::kOk) break;
  }
  from->Release();
  return result;
}

template <class I>
void CopyFirst(XContact::Contact* source, XContact::Contact* target, XError (XContact::Contact::*get)(I**)) {
  I* from = nullptr;
  if ((source->*get)(&from) != XErrorCode::kOk || !from) return;
  I* to = nullptr;
  if ((target->*get)(&to) == XErrorCode::kOk && to) {
    to->Copy(from);
    to->Release();
  }
  from->Release();
}

}  // namespace

XError Contact::Copy(XContact::Contact* source) {
  if (!source) return XErrorCode::kInvalidArgument;
  if (source == static_cast<XContact::Contact*>(this)) {
    XLOG_DEBUG("Copy to self makes no sense");
    return XErrorCode::kOk;
  }
  using C = XContact::Contact;
  CopyFirst<XContact::Name>(source, this, &C::GetName);
  CopyFirst<XContact::Info>(source, this, &C::GetInfo);
  CopyList<XContact::Group>(source, this, &C::GetGroup, &C::AddGroup);
  CopyList<XContact::Phone>(source, this, &C::GetPhone, &C::AddPhone);
  CopyList<XContact::Address>(source, this, &C::GetAddress, &C::AddAddress);
  CopyList<XContact::Avatar>(source, this, &C::GetAvatar, &C::AddAvatar);
  bool hidden = false;
  if (source->GetHidden(&hidden) == XErrorCode::kOk) SetHidden(hidden);
  return XErrorCode::kOk;
}

XError Contact::GetId(XContact::XString* id) {
  if (!id) return XErrorCode::kInvalidArgument;
  *id = View(id_);
  return XErrorCode::kOk;
}

XError Contact::SetHidden(bool hidden) {
  hidden_ = hidden;
  return XErrorCode::kOk;
}

XError Contact::GetHidden(bool* hidden) {
  if (!hidden) return XErrorCode::kInvalidArgument;
  *hidden = hidden_;
  return XErrorCode::kOk;
}

XError Contact::SetUserData(void* data) {
  userData_ = data;
  return XErrorCode::kOk;
}

XError Contact::GetUserData(void** data) {
  if (!data) return XErrorCode::kInvalidArgument;
  *data = userData_;
  return XErrorCode::kOk;
}

XError Contact::SearchOne(XContact::Filter* filter, XContact::Service* service, XContact::Handler* handler,
                          XCommon::Control** rpControl) {
  if (!service) return XErrorCode::kInvalidArgument;
  return service->Find(filter, 1, handler, rpControl);
}

}  // namespace XContactCore
