// The contact builder; see Builder.h.
#include "xservice/contact/Builder.h"

#include <string>

#include "xservice/common/Log.h"
#include "xservice/common/Text.h"
#include "xservice/contact/Service.h"

namespace XContact {

namespace {

// What one property fills: a name or info field, a new phone of a type, or an address field.
struct PropertyRow {
  int32_t code;
  const char* text;
  // Selects which of the members below are meaningful; the others keep their null or 0 defaults.
  enum Target { kName, kInfo, kPhone, kAddress } target;
  XError (XContact::Name::*name)(XString) = nullptr;
  XError (XContact::Info::*info)(XString) = nullptr;
  // A place flag combined with a kind flag, such as kHome | kFax.
  int32_t phoneType = 0;
  int32_t addressKind = 0;
  int32_t addressField = 0;
};

// This and the next three helpers fill the row by position, so a change in the order of
// PropertyRow's members must be repeated in them.
PropertyRow NameRow(int32_t code, const char* text, XError (XContact::Name::*set)(XString)) {
  return PropertyRow{code, text, PropertyRow::kName, set};
}
PropertyRow InfoRow(int32_t code, const char* text, XError (XContact::Info::*set)(XString)) {
  return PropertyRow{code, text, PropertyRow::kInfo, nullptr, set};
}
PropertyRow PhoneRow(int32_t code, const char* text, int32_t type) {
  return PropertyRow{code, text, PropertyRow::kPhone, nullptr, nullptr, type};
}
PropertyRow AddressRow(int32_t code, const char* text, int32_t kind, int32_t field) {
  return PropertyRow{code, text, PropertyRow::kAddress, nullptr, nullptr, 0, kind, field};
}

// The table is built on the first call and lives until the program ends, so the returned pointer
// may be kept. The search is linear and answers null for a code without a row.
const PropertyRow* FindRow(int32_t code) {
  static const PropertyRow kRows[] = {
      NameRow(kLastName, "last_name", &XContact::Name::SetLast),
      NameRow(kFirstName, "first_name", &XContact::Name::SetFirst),
      NameRow(kMiddleName, "middle_name", &XContact::Name::SetMiddle),
      NameRow(kDisplayName, "display_name", &XContact::Name::SetDisplay),
      InfoRow(kCompany, "company", &XContact::Info::SetCompany),
      InfoRow(kPosition, "position", &XContact::Info::SetPosition),
      InfoRow(kProfession, "profession", &XContact::Info::SetProfession),
      PhoneRow(kHomeFax, "home_fax", kHome | kFax),
      PhoneRow(kWorkFax, "work_fax", kWork | kFax),
      PhoneRow(kHomeMail, "home_mail", kHome | kMail),
      PhoneRow(kWorkMail, "work_mail", kWork | kMail),
      PhoneRow(kHomeCell, "home_cell", kHome | kCell),
      PhoneRow(kWorkCell, "work_cell", kWork | kCell),
      PhoneRow(kHomePhone, "home_phone", kHome | kVoice),
      PhoneRow(kWorkPhone, "work_phone", kWork | kVoice),
      PhoneRow(kHomePager, "home_pager", kHome | kPager),
      PhoneRow(kWorkPager, "work_pager", kWork | kPager),
      PhoneRow(kHomeCustom, "home_custom", kHome | kCustom),
      PhoneRow(kWorkCustom, "work_custom", kWork | kCustom),
      PhoneRow(kHomeIPPhone, "home_ipphone", kHome | kIPPhone),
      PhoneRow(kWorkIPPhone, "work_ipphone", kWork | kIPPhone),
      AddressRow(kHomeZip, "home_zip", kHomeAddress, kZipField),
      AddressRow(kWorkZip, "work_zip", kWorkAddress, kZipField),
      AddressRow(kHomeCity, "home_city", kHomeAddress, kCityField),
      AddressRow(kWorkCity, "work_city", kWorkAddress, kCityField),
      AddressRow(kHomeState, "home_state", kHomeAddress, kStateField),
      AddressRow(kWorkState, "work_state", kWorkAddress, kStateField),
      AddressRow(kHomeStreet, "home_street", kHomeAddress, kStreetField),
      AddressRow(kWorkStreet, "work_street", kWorkAddress, kStreetField),
      AddressRow(kHomeCountry, "home_country", kHomeAddress, kCountryField),
      AddressRow(kWorkCountry, "work_country", kWorkAddress, kCountryField),
  };
  for (const PropertyRow& row : kRows) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// The length alone decides: with 0 the pointer is dropped, which gives XString's (null, 0) form of
// the empty text.
XString Text(const char16_t* text, uint32_t length) { return length ? XString{text, length} : XString{}; }

XError SetAddress(XContact::Address* address, int32_t field, XString text) {
  switch (field) {
    case kZipField: return address->SetZIP(text);
    case kCityField: return address->SetCity(text);
    case kStateField: return address->SetState(text);
    case kStreetField: return address->SetStreet(text);
    case kCountryField: return address->SetCountry(text);
  }
  // Reached for a field code that no case names; the address is left as it was.
  return XErrorCode::kInvalidArgument;
}

}  // namespace

// kPropertyUnknown has no row in the table, so it is answered first. Another code without a row
// gives null, which the caller must expect.
const char* PropertyText(int32_t code) {
  if (code == kPropertyUnknown) return "unknown";
  const PropertyRow* row = FindRow(code);
  return row ? row->text : nullptr;
}

// The reference the new contact is born with becomes the builder's, so there is no AddRef here;
// the destructor releases it.
Builder::Builder() : contact_(new XContactImp::InPlace::Contact) {}

// Works on the caller's contact itself, so changes made through the builder show up there. The
// added reference balances the destructor's Release and leaves the caller's own untouched.
Builder::Builder(XContactImp::InPlace::Contact* contact) : contact_(contact) { contact_->AddRef(); }

Builder::~Builder() { contact_->Release(); }

XError Builder::SetId(const char16_t* text, uint32_t length) {
  contact_->SetId(length ? std::u16string(text, length) : std::u16string());
  return XErrorCode::kOk;
}

// Finds the property's row and passes the text to the setter for its target. kPropertyUnknown and
// a code without a row both answer kNotFound, but only the first is logged.
XError Builder::SetProperty(int32_t property, const char16_t* text, uint32_t length) {
  if (property == kPropertyUnknown) {
    XLOG_WARNING("Property not found");
    return XErrorCode::kNotFound;
  }
  const PropertyRow* row = FindRow(property);
  if (!row) return XErrorCode::kNotFound;
  // An empty value counts as success and changes nothing: it neither clears a field nor adds an
  // empty phone. The direct setters, such as SetLastName, do pass an empty text on.
  if (length == 0) {
    XLOG_WARNING("Property value is empty");
    return XErrorCode::kOk;
  }
  switch (row->target) {
    case PropertyRow::kName: return SetNameField(row->name, text, length);
    case PropertyRow::kInfo: return SetInfoField(row->info, text, length);
    case PropertyRow::kPhone: return AddPhone(row->phoneType, text, length);
    case PropertyRow::kAddress: return SetAddressField(row->addressKind, row->addressField, text, length);
  }
  return XErrorCode::kNotFound;
}

// Shared path of the name setters: fetches the contact's name object, calls the given member on it
// and releases the reference that GetName handed out.
XError Builder::SetNameField(XError (XContact::Name::*set)(XString), const char16_t* text, uint32_t length) {
  XContact::Name* name = nullptr;
  XError result = contact_->GetName(&name);
  if (result != XErrorCode::kOk) {
    XLOG_ERROR("Cannot get name object");
    return result;
  }
  // Set before the setter runs, so Build's name check is met by a call for any one of the name
  // fields, whatever the setter answers.
  hasName_ = true;
  result = (name->*set)(Text(text, length));
  name->Release();
  return result;
}

// Works like SetNameField on the info object, but records no flag, because Build does not require
// info.
XError Builder::SetInfoField(XError (XContact::Info::*set)(XString), const char16_t* text, uint32_t length) {
  XContact::Info* info = nullptr;
  XError result = contact_->GetInfo(&info);
  if (result != XErrorCode::kOk) {
    XLOG_ERROR("Cannot get info object");
    return result;
  }
  result = (info->*set)(Text(text, length));
  info->Release();
  return result;
}

XError Builder::SetLastName(const char16_t* t, uint32_t n) { return SetNameField(&XContact::Name::SetLast, t, n); }
XError Builder::SetFirstName(const char16_t* t, uint32_t n) { return SetNameField(&XContact::Name::SetFirst, t, n); }
XError Builder::SetMiddleName(const char16_t* t, uint32_t n) { return SetNameField(&XContact::Name::SetMiddle, t, n); }
XError Builder::SetDisplayName(const char16_t* t, uint32_t n) {
  return SetNameField(&XContact::Name::SetDisplay, t, n);
}
XError Builder::SetCompany(const char16_t* t, uint32_t n) { return SetInfoField(&XContact::Info::SetCompany, t, n); }
XError Builder::SetPosition(const char16_t* t, uint32_t n) { return SetInfoField(&XContact::Info::SetPosition, t, n); }
XError Builder::SetProfession(const char16_t* t, uint32_t n) {
  return SetInfoField(&XContact::Info::SetProfession, t, n);
}

// Takes a code instead of a text, so it cannot go through SetInfoField and repeats its steps. The
// code is not checked here; the answer is that of the info object.
XError Builder::SetGender(int32_t code) {
  XContact::Info* info = nullptr;
  XError result = contact_->GetInfo(&info);
  if (result != XErrorCode::kOk) {
    XLOG_ERROR("Cannot get info object");
    return result;
  }
  result = info->SetGender(code);
  info->Release();
  return result;
}

// Adds a new phone on each call, even for a number already present. On success the caller receives
// a reference and must release it; on failure the out-parameter is not written, so callers start
// with null.
XError Builder::AddPhoneRecord(int32_t type, const char16_t* number, uint32_t length, bool normalise,
                               XContact::Phone** rpPhone) {
  XContact::Phone* phone = nullptr;
  XError result = contact_->AddPhone(&phone);
  if (result != XErrorCode::kOk) {
    XLOG_ERROR("Cannot create new phone");
    return result;
  }
  hasPhone_ = true;
  phone->SetType(type);
  phone->SetPhone(Text(number, length));
  if (normalise) {
    // Too long for the 255 code units: the number stays without a normalised form.
    std::u16string normal = XCommonImp::NormalizedPhone(length ? std::u16string(number, length) : std::u16string());
    // The view refers to the local string, which lives until the end of this block.
    phone->SetNormal(XContactCore::View(normal));
  }
  *rpPhone = phone;
  return XErrorCode::kOk;
}

XError Builder::AddPhone(int32_t type, const char16_t* number, uint32_t length) {
  XContact::Phone* phone = nullptr;
  // A type with the kMail bit gets no normalised form: kHome | kMail passes false here, while
  // kHome | kCell passes true.
  XError result = AddPhoneRecord(type, number, length, (type & kMail) == 0, &phone);
  // Still null when the record could not be added.
  if (phone) phone->Release();
  return result;
}

// The type is kCustom alone, with no home or work flag, and the label is stored beside it. The
// home_custom and work_custom properties go through AddPhone instead and set no label.
XError Builder::AddCustomPhone(const char16_t* label, uint32_t labelLength, const char16_t* number, uint32_t length) {
  XContact::Phone* phone = nullptr;
  XError result = AddPhoneRecord(kCustom, number, length, true, &phone);
  // Must come before the label is set, since there is no phone to set it on after a failure.
  if (result != XErrorCode::kOk) return result;
  phone->SetCustomType(Text(label, labelLength));
  phone->Release();
  return XErrorCode::kOk;
}

// Keeps the fields of one kind together in one address. Setting home_zip on a contact without
// addresses adds an entry of kind kHomeAddress; home_city then finds that entry and fills its city
// instead of adding a second one.
XError Builder::SetAddressField(int32_t kind, int32_t field, const char16_t* text, uint32_t length) {
  XContact::Address* address = nullptr;
  if (contact_->GetAddress(&address) == XErrorCode::kOk && address) {
    // The body runs before the first Next because the object from GetAddress already stands on an
    // entry.
    do {
      // Reset for each entry, so that a GetType that writes nothing cannot leave the previous
      // entry's type to be compared.
      int32_t type = 0;
      address->GetType(&type);
      if (type == kind) {
        XError result = SetAddress(address, field, Text(text, length));
        address->Release();
        return result;
      }
    } while (address->Next() == XErrorCode::kOk);
    address->Release();
    // AddAddress below takes the same variable as its out-parameter, so the released pointer must
    // not stay in it.
    address = nullptr;
  }
  XError result = contact_->AddAddress(&address);
  if (result != XErrorCode::kOk) {
    XLOG_ERROR("Cannot create new address entry");
    return result;
  }
  // The lookup above goes by this type, so without it the next field of the same kind would not
  // find the entry.
  address->SetType(kind);
  SetAddress(address, field, Text(text, length));
  address->Release();
  return XErrorCode::kOk;
}

// Adds a group on each call without looking for one of the same name. If setting the name fails,
// that error is returned and the added group is not removed here.
XError Builder::AddGroup(const char16_t* name, uint32_t length) {
  XContact::Group* group = nullptr;
  XError result = contact_->AddGroup(&group);
  if (result != XErrorCode::kOk) {
    XLOG_ERROR("Cannot create new group");
    return result;
  }
  result = group->SetGroup(Text(name, length));
  group->Release();
  return result;
}

// Uses the contact's avatar if there is one and adds one otherwise, so that URL, MIME type and
// data set one after another are meant for the same avatar.
XError Builder::SetAvatarField(XError (XContact::Avatar::*set)(XString), const char16_t* text, uint32_t length) {
  XContact::Avatar* avatar = nullptr;
  if (contact_->GetAvatar(&avatar) != XErrorCode::kOk || !avatar) {
    // Clears whatever the failed call may have left, so that AddAvatar starts from an empty
    // out-parameter.
    avatar = nullptr;
    XError result = contact_->AddAvatar(&avatar);
    if (result != XErrorCode::kOk) return result;
  }
  XError result = (avatar->*set)(Text(text, length));
  avatar->Release();
  return result;
}

XError Builder::SetAvatarURL(const char16_t* t, uint32_t n) { return SetAvatarField(&XContact::Avatar::SetURL, t, n); }
XError Builder::SetAvatarMIME(const char16_t* t, uint32_t n) {
  return SetAvatarField(&XContact::Avatar::SetMIME, t, n);
}
XError Builder::SetAvatarData(const char16_t* t, uint32_t n) {
  return SetAvatarField(&XContact::Avatar::SetData, t, n);
}

// Passes the contact on without the name and phone checks that Build makes; the answer is the
// service's own.
XError Builder::AddTo(XContactImp::Service* source) {
  if (!source) return XErrorCode::kInvalidArgument;
  return source->AddContact(contact_);
}

// Reports the contact as found by a running search, likewise without Build's checks, and returns
// what the control answers.
XError Builder::Report(XContactImp::Control* control) {
  if (!control) return XErrorCode::kInvalidArgument;
  return control->Found(contact_);
}

// Checks name, then phone, then handler, so a builder with nothing set answers kFailed even when
// the handler is null. The flags record calls made on this builder, not what the contact already
// held.
XError Builder::Build(XContact::Service* source, XContact::Handler* handler) {
  if (!hasName_) {
    XLOG_ERROR("Contact should have a name set");
    return XErrorCode::kFailed;
  }
  if (!hasPhone_) {
    XLOG_ERROR("Contact should have a phone set");
    return XErrorCode::kFailed;
  }
  if (!handler) {
    XLOG_ERROR("Invalid handler");
    return XErrorCode::kInvalidArgument;
  }
  // Nothing is stored here: the handler is told of the contact, and the source is passed along
  // unchecked, so it may be null. AddTo is the call that gives the contact to a service.
  handler->OnContactInserted(contact_, source);
  return XErrorCode::kOk;
}

}  // namespace XContact
