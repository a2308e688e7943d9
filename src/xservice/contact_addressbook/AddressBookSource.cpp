// The address book source; see AddressBookSource.h.
#include "xservice/contact_addressbook/AddressBookSource.h"

#include <utility>

#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/common/Text.h"

namespace XContactMac {

namespace {

constexpr int32_t kCapabilities = 1 | 32;  // search, middle name

// Only A to Z are folded, so u'M' (0x4D) becomes u'm' (0x6D), while accented and non-Latin letters
// must match exactly.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// b must be a null-terminated string, since its length is found by scanning. The sizes are
// compared first, which keeps the index inside both texts.
bool SameIgnoringCase(const std::u16string& a, const char16_t* b) {
  std::u16string_view other(b);
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(other[i])) return false;
  }
  return true;
}

}  // namespace

MacAddressBook::MacAddressBook(std::shared_ptr<addressbook::IAddressBook> book, std::string id, int32_t serviceFlags)
    : Service(serviceFlags, kCapabilities), book_(std::move(book)), id_(std::move(id)) {}

MacAddressBook::~MacAddressBook() = default;

// The table is walked in order and the first equal label wins. The whole label must match: the
// mobile label in any ASCII case gives kWork | kCell = 0x12, while the same label with a trailing
// space falls through to kCustom.
int32_t MacAddressBook::PhoneType(const std::u16string& label) {
  using namespace XContact;
  struct Row {
    const char16_t* label;
    int32_t type;
  };
  static const Row kTypes[] = {
      {addressbook::kPhoneMobileLabel, kWork | kCell}, {addressbook::kPhoneHomeLabel, kHome | kVoice},
      {addressbook::kPhoneWorkLabel, kWork | kVoice},  {addressbook::kPhoneMainLabel, kHome | kCell},
      {addressbook::kPhoneHomeFaxLabel, kHome | kFax}, {addressbook::kPhoneWorkFaxLabel, kWork | kFax},
      {addressbook::kPhonePagerLabel, kWork | kPager},
  };
  for (const Row& row : kTypes) {
    if (SameIgnoringCase(label, row.label)) return row.type;
  }
  return kCustom;
}

XError MacAddressBook::Search(XContactImp::Query* query, int32_t limit, XContact::Handler* handler,
                              XCommon::Control** rpControl) {
  // Tested ahead of the shared argument check, so a null query returns -2 and not
  // kInvalidArgument.
  if (!query) {
    XLOG_ERROR("Invalid query");
    return -2;
  }
  if (!SearchArgumentsValid(query, handler)) return XErrorCode::kInvalidArgument;
  // The empty identifier marks this control as a search: ReadPerson then skips no one by
  // identifier and leaves the choice to the query.
  auto* control = new Query(this, query, std::u16string(), handler, limit);
  XError result = StartControl(rpControl, control, &Query::Run);
  // Gives up this method's own reference whether or not the start succeeded; control must not be
  // used after this.
  control->Release();
  return result;
}

XError MacAddressBook::Lookup(const char16_t* id, uint32_t length, XContact::Handler* handler,
                              XCommon::Control** rpControl) {
  if (!LookupArgumentsValid(id, length, handler)) return XErrorCode::kInvalidArgument;
  // The identifier is copied into the control, so the worker does not depend on the caller's
  // buffer. With a null query, ReadPerson selects by identifier alone.
  auto* control = new Query(this, nullptr, std::u16string(id, length), handler, 0);
  XError result = StartControl(rpControl, control, &Query::Run);
  control->Release();
  return result;
}

void MacAddressBook::Scan(Query* q) {
  // Every person is read whatever the limit: the control keeps what it may deliver, and a
  // cancelled search delivers nothing.
  if (book_) {
    for (const addressbook::Person& person : book_->AllPeople()) ReadPerson(q, person);
  }
  // Reached without an address book too, so that such a search still completes.
  q->Finish();
}

void MacAddressBook::ReadPerson(Query* q, const addressbook::Person& person) {
  // The comparison is exact, case included. Scan does not stop at a hit, so a lookup also walks
  // the remaining persons.
  if (!q->id.empty() && q->id != person.id) return;
  XContact::Builder b;
  b.SetId(person.id.data(), static_cast<uint32_t>(person.id.size()));
  // Pairs each Builder setter with the person's text for it; the nickname becomes the display
  // name. The entries point into person, and empty texts are passed on with length 0.
  const std::pair<XError (XContact::Builder::*)(const char16_t*, uint32_t), const std::u16string*> texts[] = {
      {&XContact::Builder::SetFirstName, &person.firstName},   {&XContact::Builder::SetLastName, &person.lastName},
      {&XContact::Builder::SetMiddleName, &person.middleName}, {&XContact::Builder::SetDisplayName, &person.nickname},
      {&XContact::Builder::SetCompany, &person.organization},
  };
  for (const auto& [set, text] : texts) (b.*set)(text->data(), static_cast<uint32_t>(text->size()));
  // Only the first address: the mail phone is one per contact.
  if (!person.emails.empty() && person.emails[0].value) {
    const std::u16string& mail = *person.emails[0].value;
    b.AddPhone(XContact::kMail, mail.data(), static_cast<uint32_t>(mail.size()));
  }
  for (const addressbook::LabelledValue& phone : person.phones) {
    // A number without a label is dropped, whereas one with an unknown label is kept as custom.
    if (!phone.label || !phone.value) continue;
    const std::u16string& label = *phone.label;
    const std::u16string& number = *phone.value;
    int32_t type = PhoneType(label);
    // The type alone would lose an unknown label, so its original text is stored with the number.
    if (type == XContact::kCustom) {
      b.AddCustomPhone(label.data(), static_cast<uint32_t>(label.size()), number.data(),
                       static_cast<uint32_t>(number.size()));
    } else {
      b.AddPhone(type, number.data(), static_cast<uint32_t>(number.size()));
    }
  }
  // Matching needs the filled contact, so it comes after all fields and phones are set.
  if (q->query && !q->query->Match(b.Contact(), ServiceFlags())) return;
  b.Report(q);
}

MacAddressBook::Query::Query(MacAddressBook* source, XContactImp::Query* query, std::u16string id,
                             XContact::Handler* handler, int32_t limit)
    : QueryControl(source, query, std::move(id), handler, limit), book_(source) {}

void MacAddressBook::Query::Run() { book_->Scan(this); }

}  // namespace XContactMac

namespace XContact {

// A null id gives an empty identifier whatever length says. On failure no source is created and
// *rpService stays untouched.
XError CreateMacAddressBook(std::shared_ptr<addressbook::IAddressBook> book, const char16_t* id, uint32_t length,
                            int32_t serviceFlags, Service** rpService) {
  if (!XCommon::Installed()) {
    XLOG_ERROR("Not initialized");
    return XErrorCode::kNotInitialized;
  }
  if (!XOUT_IS_EMPTY(rpService, "rpService")) return XErrorCode::kInvalidArgument;
  std::string utf8 = id ? XCommonImp::ToUTF8(id, length) : std::string();
  auto* source = new XContactMac::MacAddressBook(std::move(book), std::move(utf8), serviceFlags);
  // Set before Start, so the worker never runs while the source is not yet ready.
  source->SetStatus(kReady);
  *rpService = source;  // the caller's reference
  source->Start("Worker thread name");
  return XErrorCode::kOk;
}

}  // namespace XContact
