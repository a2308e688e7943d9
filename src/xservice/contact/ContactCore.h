// The generic contact every source instantiates and the record views its getters hand out.
// A view holds a pointer to one record of the contact and a counted reference on the
// contact, so the record outlives every view on it; views of groups, phones, addresses and
// avatars are cursors over their list. Setters mark the record and its contact modified.
// No locks: once delivered, contacts are used on the application thread only.
#pragma once

#include <string>

#include "xservice/common/RefCount.h"
#include "xservice/contact/ContactData.h"
#include "xservice/contact/XContact.h"

namespace XContactImp {
class Marker {};  // marks the record views of the contact model
}  // namespace XContactImp

namespace XContactCore {

inline XContact::XString View(const std::u16string& text) {
  if (text.empty()) return {};
  return XContact::XString{text.data(), static_cast<uint32_t>(text.size())};
}

class Contact : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Contact> {
 public:
  XError Delete() override { return XErrorCode::kNotSupported; }
  XError Save() override { return XErrorCode::kNotSupported; }
  XError Copy(XContact::Contact* source) override;
  XError GetId(XContact::XString* id) override;
  XError SetHidden(bool hidden) override;
  XError GetHidden(bool* hidden) override;
  XError SetUserData(void* data) override;
  XError GetUserData(void** data) override;
  XError SearchOne(XContact::Filter* filter, XContact::Service* service, XContact::Handler* handler,
                   XCommon::Control** rpControl) override;
  XError GetDefaultPhone(int32_t action, XContact::Phone** rpTarget) override { return XErrorCode::kNotSupported; }
  XError GetOrigin(XContact::Origin** rpTarget) override { return XErrorCode::kNotSupported; }
  // Default phones by row ID, for the phone views; only the local store keeps them.
  virtual XError SetDefault(int32_t action, int32_t phoneId) { return XErrorCode::kNotSupported; }
  virtual XError IsDefault(int32_t action, int32_t phoneId, bool* isDefault) { return XErrorCode::kNotSupported; }

  void MarkModified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  void SetId(std::u16string id) { id_ = std::move(id); }
  const std::u16string& Id() const { return id_; }

 protected:
  std::u16string id_;      // the source's identifier; the local store's row number
  bool modified_ = false;  // a record changed through a view; never lowered here
  bool hidden_ = false;
  void* userData_ = nullptr;  // the application's own contact object
};

// A view on one record of kind Record behind Interface.
template <class Record, class Interface>
class TContactData : public XCommonImp::TRefCount<XCommonImp::CRefCount, Interface, XContactImp::Marker> {
 public:
  TContactData(Contact* owner, Record* record) : owner_(owner), record_(record) { owner_->AddRef(); }
  ~TContactData() override { owner_->Release(); }
  Contact* Owner() const { return owner_; }
  Record* GetRecord() const { return record_; }

 protected:
  // The next live record after the view's one; null at the end of the list.
  Record* NextLive() const {
    Record* r = record_->next;
    while (r && XDataBaseX::IsDeleted(*r)) r = r->next;
    return r;
  }
  XError StepNext() {
    if (!record_) return XErrorCode::kFailed;
    record_ = NextLive();
    return record_ ? XErrorCode::kOk : XErrorCode::kNotFound;
  }
  template <class View, class Out>
  XError HandOutNext(Out** rpTarget);
  XError MarkRemoved() {
    if (!record_) return XErrorCode::kFailed;
    XDataBaseX::SetDeleted(*record_);
    return XErrorCode::kOk;
  }
  void MarkModified() {
    XDataBaseX::SetModified(*record_);
    owner_->MarkModified();
  }
  XError SetText(std::u16string Record::*field, XContact::XString text) {
    if (!record_) return XErrorCode::kFailed;
    MarkModified();
    record_->*field = text.ToU16String();
    return XErrorCode::kOk;
  }
  XError GetText(std::u16string Record::*field, XContact::XString* out) const {
    if (!record_) return XErrorCode::kFailed;
    if (!out) return XErrorCode::kInvalidArgument;
    *out = View(record_->*field);
    return XErrorCode::kOk;
  }
  template <class T>
  XError SetValue(T Record::*field, T value) {
    if (!record_) return XErrorCode::kFailed;
    MarkModified();
    record_->*field = value;
    return XErrorCode::kOk;
  }
  template <class T>
  XError GetValue(T Record::*field, T* out) const {
    if (!record_) return XErrorCode::kFailed;
    if (!out) return XErrorCode::kInvalidArgument;
    *out = record_->*field;
    return XErrorCode::kOk;
  }
  // True (after the debug line) when source is this view's own interface.
  bool CopyToSelf(Interface* source);

  Contact* owner_;  // counted reference
  Record* record_;  // not counted: the contact holds it; null once a cursor ran off its list
};

class Name : public TContactData<XContactData::Name, XContact::Name> {
 public:
  using TContactData::TContactData;
  XError Copy(XContact::Name* source) override;
  XError SetDisplay(XContact::XString t) override { return SetText(&XContactData::Name::display, t); }
  XError GetDisplay(XContact::XString* t) override { return GetText(&XContactData::Name::display, t); }
  XError SetFirst(XContact::XString t) override { return SetText(&XContactData::Name::first, t); }
  XError GetFirst(XContact::XString* t) override { return GetText(&XContactData::Name::first, t); }
  XError SetLast(XContact::XString t) override { return SetText(&XContactData::Name::last, t); }
  XError GetLast(XContact::XString* t) override { return GetText(&XContactData::Name::last, t); }
  XError SetMiddle(XContact::XString t) override { return SetText(&XContactData::Name::middle, t); }
  XError GetMiddle(XContact::XString* t) override { return GetText(&XContactData::Name::middle, t); }
  XError SetTitle(int32_t v) override { return SetValue(&XContactData::Name::title, v); }
  XError GetTitle(int32_t* v) override { return GetValue(&XContactData::Name::title, v); }
  XError SetFlag(bool v) override { return SetValue(&XContactData::Name::flag, v); }
  XError GetFlag(bool* v) override { return GetValue(&XContactData::Name::flag, v); }
};

class Info : public TContactData<XContactData::Info, XContact::Info> {
 public:
  using TContactData::TContactData;
  XError Copy(XContact::Info* source) override;
  XError SetGender(int32_t v) override { return SetValue(&XContactData::Info::gender, v); }
  XError GetGender(int32_t* v) override { return GetValue(&XContactData::Info::gender, v); }
  XError SetCompany(XContact::XString t) override { return SetText(&XContactData::Info::company, t); }
  XError GetCompany(XContact::XString* t) override { return GetText(&XContactData::Info::company, t); }
  XError SetPosition(XContact::XString t) override { return SetText(&XContactData::Info::position, t); }
  XError GetPosition(XContact::XString* t) override { return GetText(&XContactData::Info::position, t); }
  XError SetProfession(XContact::XString t) override { return SetText(&XContactData::Info::profession, t); }
  XError GetProfession(XContact::XString* t) override { return GetText(&XContactData::Info::profession, t); }
};

class Group : public TContactData<XContactData::Group, XContact::Group> {
 public:
  using TContactData::TContactData;
  XError Remove() override { return MarkRemoved(); }
  XError Next() override { return StepNext(); }
  XError Copy(XContact::Group* source) override;
  XError GetNext(XContact::Group** rpTarget) override;
  XError SetGroup(XContact::XString t) override { return SetText(&XContactData::Group::group, t); }
  XError GetGroup(XContact::XString* t) override { return GetText(&XContactData::Group::group, t); }
};

class Phone : public TContactData<XContactData::Phone, XContact::Phone> {
 public:
  using TContactData::TContactData;
  using Rec = XContactData::Phone;
  XError Remove() override { return MarkRemoved(); }
  XError Next() override { return StepNext(); }
  XError SetDefault(int32_t action, bool on) override;
  XError IsDefault(int32_t action, bool& isDefault) override;
  XError IsDefault(int32_t action, bool* pDef) override;
  XError Copy(XContact::Phone* source) override;
  XError GetNext(XContact::Phone** rpTarget) override;
  XError SetType(int32_t v) override { return SetValue(&Rec::type, v); }
  XError GetType(int32_t* v) override { return GetValue(&Rec::type, v); }
  XError SetPhone(XContact::XString t) override { return SetText(&Rec::phone, t); }
  XError GetPhone(XContact::XString* t) override { return GetText(&Rec::phone, t); }
  XError SetNormal(XContact::XString t) override { return SetText(&Rec::normal, t); }
  XError GetNormal(XContact::XString* t) override { return GetText(&Rec::normal, t); }
  XError SetAccountMappingType(int32_t v) override { return SetValue(&Rec::accountMappingType, v); }
  XError GetEffectiveAccountMapping(int32_t* v) override;
  XError GetAccountMappingType(int32_t* v) override { return GetValue(&Rec::accountMappingType, v); }
  XError SetAccount(XContact::XString t) override { return SetText(&Rec::account, t); }
  XError GetAccount(XContact::XString* t) override { return GetText(&Rec::account, t); }
  XError SetPresenceMappingType(int32_t v) override { return SetValue(&Rec::presenceMappingType, v); }
  XError GetEffectivePresenceMapping(int32_t* v) override;
  XError GetPresenceMappingType(int32_t* v) override { return GetValue(&Rec::presenceMappingType, v); }
  XError SetPresence(XContact::XString t) override { return SetText(&Rec::presence, t); }
  XError GetPresence(XContact::XString* t) override { return GetText(&Rec::presence, t); }
  XError SetCustomType(XContact::XString t) override { return SetText(&Rec::customType, t); }
  XError GetCustomType(XContact::XString* t) override { return GetText(&Rec::customType, t); }
  XError SetPriority(int32_t v) override { return SetValue(&Rec::priority, v); }
  XError GetPriority(int32_t* v) override { return GetValue(&Rec::priority, v); }
  XError SetHidden(bool v) override { return SetValue(&Rec::hiddenPhone, v); }
  XError GetHidden(bool* v) override { return GetValue(&Rec::hiddenPhone, v); }
};

class Address : public TContactData<XContactData::Address, XContact::Address> {
 public:
  using TContactData::TContactData;
  using Rec = XContactData::Address;
  XError Remove() override { return MarkRemoved(); }
  XError Next() override { return StepNext(); }
  XError Copy(XContact::Address* source) override;
  XError GetNext(XContact::Address** rpTarget) override;
  XError SetType(int32_t v) override { return SetValue(&Rec::type, v); }
  XError GetType(int32_t* v) override { return GetValue(&Rec::type, v); }
  XError SetZIP(XContact::XString t) override { return SetText(&Rec::zip, t); }
  XError GetZIP(XContact::XString* t) override { return GetText(&Rec::zip, t); }
  XError SetCity(XContact::XString t) override { return SetText(&Rec::city, t); }
  XError GetCity(XContact::XString* t) override { return GetText(&Rec::city, t); }
  XError SetState(XContact::XString t) override { return SetText(&Rec::state, t); }
  XError GetState(XContact::XString* t) override { return GetText(&Rec::state, t); }
  XError SetStreet(XContact::XString t) override { return SetText(&Rec::street, t); }
  XError GetStreet(XContact::XString* t) override { return GetText(&Rec::street, t); }
  XError SetCountry(XContact::XString t) override { return SetText(&Rec::country, t); }
  XError GetCountry(XContact::XString* t) override { return GetText(&Rec::country, t); }
};

class Avatar : public TContactData<XContactData::Avatar, XContact::Avatar> {
 public:
  using TContactData::TContactData;
  using Rec = XContactData::Avatar;
  XError Remove() override { return MarkRemoved(); }
  XError Next() override { return StepNext(); }
  XError Copy(XContact::Avatar* source) override;
  XError GetNext(XContact::Avatar** rpTarget) override;
  XError SetURL(XContact::XString t) override { return SetText(&Rec::url, t); }
  XError GetURL(XContact::XString* t) override { return GetText(&Rec::url, t); }
  XError SetMIME(XContact::XString t) override { return SetText(&Rec::mime, t); }
  XError GetMIME(XContact::XString* t) override { return GetText(&Rec::mime, t); }
  XError SetData(XContact::XString t) override { return SetText(&Rec::data, t); }
  XError GetData(XContact::XString* t) override { return GetText(&Rec::data, t); }
  XError SetUserData(XContact::XString t) override { return SetText(&Rec::userData, t); }
  XError GetUserData(XContact::XString* t) override { return GetText(&Rec::userData, t); }
};

// The class that is instantiated for a view.
template <class Core>
class TContactDataImp final : public Core {
 public:
  using Core::Core;
};

// Hands out a new view on record (one reference) in *rpTarget.
template <class View, class Out, class Record>
XError HandOut(Contact* owner, Record* record, Out** rpTarget);

template <class Record>
Record* FirstLive(Record* head) {
  while (head && XDataBaseX::IsDeleted(*head)) head = head->next;
  return head;
}

// A contact with the seven record lists. Sources derive from it and override what they
// support: here every add answers -6.
template <class Data = XContactData::Records>
class TContactImp : public Contact {
 public:
  ~TContactImp() override {
    Drop(names);
    Drop(infos);
    Drop(phones);
    Drop(groups);
    Drop(avatars);
    Drop(addresses);
    Drop(defaults);
  }
  XError GetName(XContact::Name** rp) override { return HandOut<Name>(this, FirstLive<XContactData::Name>(names), rp); }
  XError GetInfo(XContact::Info** rp) override { return HandOut<Info>(this, FirstLive<XContactData::Info>(infos), rp); }
  XError GetPhone(XContact::Phone** rp) override {
    return HandOut<Phone>(this, FirstLive<XContactData::Phone>(phones), rp);
  }
  XError AddPhone(XContact::Phone** rp) override { return XErrorCode::kNotSupported; }
  XError GetGroup(XContact::Group** rp) override {
    return HandOut<Group>(this, FirstLive<XContactData::Group>(groups), rp);
  }
  XError AddGroup(XContact::Group** rp) override { return XErrorCode::kNotSupported; }
  XError GetAvatar(XContact::Avatar** rp) override {
    return HandOut<Avatar>(this, FirstLive<XContactData::Avatar>(avatars), rp);
  }
  XError AddAvatar(XContact::Avatar** rp) override { return XErrorCode::kNotSupported; }
  XError GetAddress(XContact::Address** rp) override {
    return HandOut<Address>(this, FirstLive<XContactData::Address>(addresses), rp);
  }
  XError AddAddress(XContact::Address** rp) override { return XErrorCode::kNotSupported; }

  // Puts a record (its reference now the contact's) at the head of its list.
  template <class Record>
  static void PushFront(Record*& head, Record* record) {
    record->next = head;
    head = record;
  }

  // List heads; the contact owns one reference on each head, which owns the rest.
  typename Data::Name* names = nullptr;
  typename Data::Info* infos = nullptr;
  typename Data::Group* groups = nullptr;
  typename Data::Phone* phones = nullptr;
  typename Data::Address* addresses = nullptr;
  typename Data::Avatar* avatars = nullptr;
  typename Data::Default* defaults = nullptr;

 private:
  template <class Record>
  static void Drop(Record*& head) {
    if (head) head->Release();
    head = nullptr;
  }
};

}  // namespace XContactCore
