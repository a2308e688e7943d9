// The user's system address book, read as a whole: every person with its identifier, five
// name texts and its labelled e-mail addresses and phone numbers. Readers call it from their
// own worker thread; an implementation answers each call afresh.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace addressbook {

// The labels the book gives its phone numbers; any other label is the user's own text.
inline constexpr char16_t kPhoneMobileLabel[] = u"mobile";
inline constexpr char16_t kPhoneHomeLabel[] = u"home";
inline constexpr char16_t kPhoneWorkLabel[] = u"work";
inline constexpr char16_t kPhoneMainLabel[] = u"main";
inline constexpr char16_t kPhoneHomeFaxLabel[] = u"home fax";
inline constexpr char16_t kPhoneWorkFaxLabel[] = u"work fax";
inline constexpr char16_t kPhonePagerLabel[] = u"pager";

// One value of a multi-valued property; either part may be missing in the book.
struct LabelledValue {
  std::optional<std::u16string> label;
  std::optional<std::u16string> value;
};

// Absent texts are empty.
struct Person {
  std::u16string id;
  std::u16string firstName;
  std::u16string lastName;
  std::u16string middleName;
  std::u16string nickname;
  std::u16string organization;
  std::vector<LabelledValue> emails;  // in the book's order
  std::vector<LabelledValue> phones;
};

class IAddressBook {
 public:
  virtual ~IAddressBook() = default;
  // Every person, in the book's order.
  virtual std::vector<Person> AllPeople() = 0;
};

// The system address book, or null where the platform has none (always on Linux).
std::shared_ptr<IAddressBook> SharedAddressBook();

}  // namespace addressbook
