// The attribute mapping of the directory source; see Mapping.h.
#include "xservice/contact_remote/Mapping.h"

#include <algorithm>

#include "xservice/common/Text.h"
#include "xservice/contact/Builder.h"

namespace XContactImp {

template <class Text>
MappingImp<Text>::MappingImp(const XContact::MappingEntry* entries, uint32_t count) {
  for (uint32_t i = 0; entries && i < count; ++i) {
    const XContact::MappingEntry& e = entries[i];
    Add(e.property, XCommonImp::ToUTF8(e.name.data, e.name.length));
  }
}

template <class Text>
MappingImp<Text> MappingImp<Text>::Default() {
  static const std::pair<const char*, int32_t> kRows[] = {
      {"sn", XContact::kLastName},         {"givenName", XContact::kFirstName},
      {"initials", XContact::kMiddleName}, {"displayName", XContact::kDisplayName},
      {"company", XContact::kCompany},     {"department", XContact::kPosition},
      {"title", XContact::kProfession},    {"facsimileTelephoneNumber", XContact::kWorkFax},
      {"mail", XContact::kWorkMail},       {"mobile", XContact::kWorkCell},
      {"homePhone", XContact::kHomePhone}, {"telephoneNumber", XContact::kWorkPhone},
      {"pager", XContact::kWorkPager},     {"ipPhone", XContact::kWorkIPPhone},
      {"postalCode", XContact::kWorkZip},  {"l", XContact::kWorkCity},
      {"st", XContact::kWorkState},        {"streetAddress", XContact::kWorkStreet},
      {"co", XContact::kWorkCountry},
  };
  MappingImp m;
  for (const auto& [name, property] : kRows) m.Add(property, name);
  return m;
}

template <class Text>
void MappingImp<Text>::Add(int32_t property, Text name) {
  pairs_.emplace(property, name);
  byName_[std::move(name)] = property;
}

template <class Text>
int32_t MappingImp<Text>::PropertyOf(const Text& attribute) const {
  auto it = byName_.find(attribute);
  return it == byName_.end() ? 0 : it->second;
}

template <class Text>
const std::vector<int32_t>& MappingImp<Text>::GetFields() {
  static const std::vector<int32_t> kFields = {XContact::kFirstName,   XContact::kMiddleName, XContact::kLastName,
                                               XContact::kDisplayName, XContact::kCompany,    XContact::kPosition,
                                               XContact::kProfession,  XContact::kWorkCity,   XContact::kHomeCity,
                                               XContact::kWorkState,   XContact::kHomeState,  XContact::kWorkCountry,
                                               XContact::kHomeCountry, XContact::kWorkZip,    XContact::kHomeZip};
  return kFields;
}

namespace {
bool IsPhoneProperty(int32_t p) {
  return p >= XContact::kHomeFax && p <= XContact::kWorkIPPhone && p != XContact::kHomeMail && p != XContact::kWorkMail;
}
}  // namespace

template <class Text>
std::vector<Text> MappingImp<Text>::TextAttributes() const {
  const std::vector<int32_t>& fields = GetFields();
  std::set<Text> names;
  for (const auto& [property, name] : pairs_) {
    if (std::find(fields.begin(), fields.end(), property) != fields.end()) names.insert(name);
  }
  return std::vector<Text>(names.begin(), names.end());
}

template <class Text>
std::vector<Text> MappingImp<Text>::PhoneAttributes() const {
  std::set<Text> names;
  for (const auto& [property, name] : pairs_) {
    if (IsPhoneProperty(property)) names.insert(name);
  }
  return std::vector<Text>(names.begin(), names.end());
}

template <class Text>
std::vector<Text> MappingImp<Text>::NameAttributes() const {
  std::set<Text> names;
  for (const auto& [property, name] : pairs_) {
    if (property >= XContact::kLastName && property <= XContact::kDisplayName) names.insert(name);
  }
  return std::vector<Text>(names.begin(), names.end());
}

template class MappingImp<XStringImpA>;

}  // namespace XContactImp
