// The contact interfaces every contact source delivers and the application reads and
// writes: a contact with its name, info, groups, phones, addresses and avatars, the
// callback interface of sources and the source interface. All return XError; getters fill
// the caller's XString with a view into the record's own text, setters copy the text; an
// operation that hands out an interface wants an empty pointer and hands over one
// reference. Contacts are used on the application thread once delivered.
#pragma once

#include <cstdint>

#include "xservice/common/XCommon.h"

namespace XContact {

using XCommon::XString;

class Contact;
class Service;  // a contact source
class Manager;
class Importer;
}  // namespace XContact

namespace XContactImp {
class Query;
}  // namespace XContactImp

namespace XContact {

// What a search looks for: it carries one immutable query.
class Filter : public XCommon::Object {
 public:
  virtual XError GetQuery(XContactImp::Query** rpQuery) = 0;

 protected:
  ~Filter() = default;
};

// Codes of the record fields.
enum Title : int32_t { kTitleNone = 0, kTitleMr = 1, kTitleMrs = 2, kTitleMiss = 3 };
enum Gender : int32_t { kGenderNone = 0, kGenderMale = 1, kGenderFemale = 2 };
// Type bits of phones and addresses: a place combined with a kind.
enum TypeBits : int32_t {
  kHome = 0x1,
  kWork = 0x2,
  kMail = 0x4,
  kVoice = 0x8,
  kCell = 0x10,
  kFax = 0x20,
  kPager = 0x80,
  kIPPhone = 0x100,
  kUnnamed200 = 0x200,  // no name in the type tables; the effective mappings test it
  kCustom = 0x1000,
};
enum AccountMappingType : int32_t {
  kMappingUnset = 0,
  kMappingDefault = 1,
  kMappingService = 2,
  kMappingCustom = 3,
  kMappingNone = 4
};
enum ServiceStatus : int32_t { kReady = 0, kConnecting = 1, kError = 2 };

class Name : public XCommon::Object {
 public:
  virtual XError Copy(Name* source) = 0;
  virtual XError SetDisplay(XString text) = 0;
  virtual XError GetDisplay(XString* text) = 0;
  virtual XError SetFirst(XString text) = 0;
  virtual XError GetFirst(XString* text) = 0;
  virtual XError SetLast(XString text) = 0;
  virtual XError GetLast(XString* text) = 0;
  virtual XError SetMiddle(XString text) = 0;
  virtual XError GetMiddle(XString* text) = 0;
  virtual XError SetTitle(int32_t code) = 0;
  virtual XError GetTitle(int32_t* code) = 0;
  virtual XError SetFlag(bool favourite) = 0;
  virtual XError GetFlag(bool* favourite) = 0;

 protected:
  ~Name() = default;
};

class Info : public XCommon::Object {
 public:
  virtual XError Copy(Info* source) = 0;
  virtual XError SetGender(int32_t code) = 0;
  virtual XError GetGender(int32_t* code) = 0;
  virtual XError SetCompany(XString text) = 0;
  virtual XError GetCompany(XString* text) = 0;
  virtual XError SetPosition(XString text) = 0;
  virtual XError GetPosition(XString* text) = 0;
  virtual XError SetProfession(XString text) = 0;
  virtual XError GetProfession(XString* text) = 0;

 protected:
  ~Info() = default;
};

class Group : public XCommon::Object {
 public:
  virtual XError Remove() = 0;
  virtual XError Next() = 0;
  virtual XError Copy(Group* source) = 0;
  virtual XError GetNext(Group** rpTarget) = 0;
  virtual XError SetGroup(XString text) = 0;
  virtual XError GetGroup(XString* text) = 0;

 protected:
  ~Group() = default;
};

class Phone : public XCommon::Object {
 public:
  virtual XError Remove() = 0;
  virtual XError Next() = 0;
  virtual XError SetDefault(int32_t action, bool on) = 0;
  virtual XError IsDefault(int32_t action, bool& isDefault) = 0;
  virtual XError IsDefault(int32_t action, bool* pDef) = 0;
  virtual XError Copy(Phone* source) = 0;
  virtual XError GetNext(Phone** rpTarget) = 0;
  virtual XError SetType(int32_t bits) = 0;
  virtual XError GetType(int32_t* bits) = 0;
  virtual XError SetPhone(XString text) = 0;
  virtual XError GetPhone(XString* text) = 0;
  virtual XError SetNormal(XString text) = 0;
  virtual XError GetNormal(XString* text) = 0;
  virtual XError SetAccountMappingType(int32_t code) = 0;
  virtual XError GetEffectiveAccountMapping(int32_t* code) = 0;
  virtual XError GetAccountMappingType(int32_t* code) = 0;
  virtual XError SetAccount(XString text) = 0;
  virtual XError GetAccount(XString* text) = 0;
  virtual XError SetPresenceMappingType(int32_t code) = 0;
  virtual XError GetEffectivePresenceMapping(int32_t* code) = 0;
  virtual XError GetPresenceMappingType(int32_t* code) = 0;
  virtual XError SetPresence(XString text) = 0;
  virtual XError GetPresence(XString* text) = 0;
  virtual XError SetCustomType(XString text) = 0;
  virtual XError GetCustomType(XString* text) = 0;
  virtual XError SetPriority(int32_t priority) = 0;
  virtual XError GetPriority(int32_t* priority) = 0;
  virtual XError SetHidden(bool hidden) = 0;
  virtual XError GetHidden(bool* hidden) = 0;

 protected:
  ~Phone() = default;
};

class Address : public XCommon::Object {
 public:
  virtual XError Remove() = 0;
  virtual XError Next() = 0;
  virtual XError Copy(Address* source) = 0;
  virtual XError GetNext(Address** rpTarget) = 0;
  virtual XError SetType(int32_t bits) = 0;
  virtual XError GetType(int32_t* bits) = 0;
  virtual XError SetZIP(XString text) = 0;
  virtual XError GetZIP(XString* text) = 0;
  virtual XError SetCity(XString text) = 0;
  virtual XError GetCity(XString* text) = 0;
  virtual XError SetState(XString text) = 0;
  virtual XError GetState(XString* text) = 0;
  virtual XError SetStreet(XString text) = 0;
  virtual XError GetStreet(XString* text) = 0;
  virtual XError SetCountry(XString text) = 0;
  virtual XError GetCountry(XString* text) = 0;

 protected:
  ~Address() = default;
};

class Avatar : public XCommon::Object {
 public:
  virtual XError Remove() = 0;
  virtual XError Next() = 0;
  virtual XError Copy(Avatar* source) = 0;
  virtual XError GetNext(Avatar** rpTarget) = 0;
  virtual XError SetURL(XString text) = 0;
  virtual XError GetURL(XString* text) = 0;
  virtual XError SetMIME(XString text) = 0;
  virtual XError GetMIME(XString* text) = 0;
  virtual XError SetData(XString text) = 0;
  virtual XError GetData(XString* text) = 0;
  virtual XError SetUserData(XString text) = 0;
  virtual XError GetUserData(XString* text) = 0;

 protected:
  ~Avatar() = default;
};

// The two texts a source stored on a contact it created (only the Narvio source's have one).
class Origin : public XCommon::Object {
 public:
  virtual XError GetFirstValue(XString* text) = 0;
  virtual XError GetSecondValue(XString* text) = 0;

 protected:
  ~Origin() = default;
};

// What a source reports, on the application thread.
class Handler : public XCommon::Object {
 public:
  virtual void OnSearchComplete(Service* service) = 0;
  virtual void OnContactInserted(Contact* contact, Service* service) = 0;
  virtual void OnContactUpdated(Contact* contact, Service* service) = 0;
  virtual void OnContactRemoved(Contact* contact, Service* service) = 0;
  virtual void OnContactDeleted(Contact* contact, Service* service) = 0;
  virtual void OnStatusChanged(Service* service, int32_t status) = 0;
  virtual void OnError(Service* service, int32_t code) = 0;

 protected:
  ~Handler() = default;
};

class Service : public XCommon::Object {
 public:
  virtual XError CreateContact(Contact** rpContact) = 0;
  virtual XError SetFilter(Filter* filter, int32_t limit) = 0;
  virtual XError Find(Filter* filter, int32_t limit, Handler* handler, XCommon::Control** rpControl) = 0;
  virtual XError Lookup(const char16_t* id, uint32_t length, Handler* handler, XCommon::Control** rpControl) = 0;
  virtual XError Subscribe(Handler* handler) = 0;
  virtual XError Unsubscribe(Handler* handler) = 0;
  virtual XError SetUserData(void* data) = 0;
  virtual XError GetUserData(void** data) = 0;
  virtual XError GetCapabilities(int32_t* bits) = 0;
  // While the source tells its handlers that its continuous search ended: true when a filter
  // set since that search began runs next, so what it found answers a filter no longer set.
  // False at any other time, and for an end a failure makes (it answers every filter set).
  virtual XError GetEndSuperseded(bool* superseded) = 0;

 protected:
  ~Service() = default;
};

class Contact : public XCommon::Object {
 public:
  virtual XError Delete() = 0;
  virtual XError Save() = 0;
  virtual XError Copy(Contact* source) = 0;
  virtual XError GetId(XString* id) = 0;
  virtual XError GetName(Name** rpTarget) = 0;
  virtual XError GetInfo(Info** rpTarget) = 0;
  virtual XError GetGroup(Group** rpTarget) = 0;
  virtual XError AddGroup(Group** rpTarget) = 0;
  virtual XError GetPhone(Phone** rpTarget) = 0;
  virtual XError AddPhone(Phone** rpTarget) = 0;
  virtual XError SearchOne(Filter* filter, Service* service, Handler* handler, XCommon::Control** rpControl) = 0;
  virtual XError GetDefaultPhone(int32_t action, Phone** rpTarget) = 0;
  virtual XError GetOrigin(Origin** rpTarget) = 0;
  virtual XError GetAddress(Address** rpTarget) = 0;
  virtual XError AddAddress(Address** rpTarget) = 0;
  virtual XError GetAvatar(Avatar** rpTarget) = 0;
  virtual XError AddAvatar(Avatar** rpTarget) = 0;
  virtual XError SetHidden(bool hidden) = 0;
  virtual XError GetHidden(bool* hidden) = 0;
  virtual XError SetUserData(void* data) = 0;
  virtual XError GetUserData(void** data) = 0;

 protected:
  ~Contact() = default;
};

}  // namespace XContact
