// Property types: copies, persistence and resets.
#include "app/framework/Property.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "app/framework/AppLog.h"
#include "app/framework/Tools.h"

CVariant::CVariant(const CPropertyString& property) : text_(property.GetValue()), type_(STRING) {}
CVariant::CVariant(const CPropertyBoolean& property) : number_(property.GetValue() ? 1 : 0), type_(BOOLEAN) {}

CProperty::CProperty(const CProperty& other)
    : IProperty(), IPersistent(), IResettable(), IModifiable(other), flags_(other.flags_ | kModified) {
  if (listener_) listener_(this);
}

CProperty& CProperty::operator=(const CProperty& other) {
  if (this == &other) return *this;
  uint8_t keep = flags_ & kModified;
  flags_ = static_cast<uint8_t>((other.flags_ & (kLoadDisabled | kSaveDisabled)) | keep);
  IModifiable::operator=(other);
  return *this;
}

bool CProperty::ResetModified() {
  bool was = flags_ & kModified;
  flags_ &= ~kModified;
  return was;
}

void CProperty::SetModified(bool modified) {
  SetFlag(kModified, modified);
  if (modified && listener_) listener_(this);
}

CPropertyString& CPropertyString::operator=(const CPropertyString& other) {
  if (this == &other) return *this;
  value_ = other.value_;
  CProperty::operator=(other);
  return *this;
}

CPropertyString& CPropertyString::operator=(CPropertyString&& other) noexcept {
  if (this == &other) return *this;
  value_ = std::move(other.value_);
  IModifiable::operator=(other);
  flags_ = other.flags_;
  return *this;
}

void CPropertyString::Persist(PropertyBag& bag, bool save) {
  if (save) {
    if (IsSaveDisabled()) return;
    bag.SetValue(value_);
    bag.SetAttribute(u"type", u"string");
    return;
  }
  if (IsLoadDisabled()) return;
  std::u16string text;
  if (!bag.GetValue(text)) return;
  bool changed = text != value_;
  value_ = text;
  AfterLoad(changed, bag);
}

void CPropertyString::Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) {
  if (save) {
    if (!skipSave && !IsSaveDisabled()) bag.SetValue(name, value_);
    return;
  }
  if (IsLoadDisabled()) return;
  std::u16string text;
  if (!bag.GetValue(name, text)) return;
  bool changed = text != value_;
  value_ = text;
  AfterLoad(changed, bag);
}

void CPropertyIdent::Generate() {
  thread_local std::mt19937 generator = [] {
    uint32_t seed = 0;
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (::read(fd, &seed, sizeof seed) != static_cast<ssize_t>(sizeof seed)) seed = std::random_device()();
      ::close(fd);
    } else {
      seed = std::random_device()();
    }
    return std::mt19937(seed);
  }();
  std::string s = "V";
  for (int i = 0; i < 3; ++i) s += std::to_string(static_cast<uint32_t>(generator()));
  value_ = UTF8ToU16(s);
}

namespace {
// Scrambles for a document; an empty result for a non-empty password means the scrambling
// entry is missing, and then nothing is written rather than the clear text.
bool Scramble(const std::u16string& plain, std::u16string& out) {
  if (plain.empty()) {
    out.clear();
    return true;
  }
  out = EncryptPassword(plain);
  if (out.empty()) {
    LogApp("Property", __LINE__, eLogLevelError, u"Password not saved: scrambling is not available.");
    return false;
  }
  return true;
}
}  // namespace

void CPropertyPassword::Persist(PropertyBag& bag, bool save) {
  if (save) {
    std::u16string scrambled;
    if (IsSaveDisabled() || !Scramble(value_, scrambled)) return;
    bag.SetValue(scrambled);
    return;
  }
  if (IsLoadDisabled()) return;
  std::u16string text;
  if (!bag.GetValue(text)) return;
  std::u16string plain = DecryptPassword(text, u"");
  bool changed = plain != value_;
  value_ = plain;
  AfterLoad(changed, bag);
}

void CPropertyPassword::Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) {
  if (save) {
    std::u16string scrambled;
    if (skipSave || IsSaveDisabled() || !Scramble(value_, scrambled)) return;
    bag.SetValue(name, scrambled);
    return;
  }
  if (IsLoadDisabled()) return;
  std::u16string text;
  if (!bag.GetValue(name, text)) return;
  // A stored text that does not unscramble is a hand-written plain password.
  std::u16string plain = DecryptPassword(text, u"");
  bool changed = plain != value_;
  value_ = plain;
  AfterLoad(changed, bag);
}

CPropertyBoolean::CPropertyBoolean(CPropertyBoolean&& other) noexcept : CProperty(), value_(other.value_) {
  listener_ = std::move(other.listener_);
  flags_ = other.flags_;
}

CPropertyBoolean& CPropertyBoolean::operator=(const CPropertyBoolean& other) {
  if (this == &other) return *this;
  value_ = other.value_;
  IModifiable::operator=(other);
  return *this;
}

void CPropertyBoolean::Persist(PropertyBag& bag, bool save) {
  if (save) {
    if (!IsSaveDisabled()) bag.SetValue(std::u16string(value_ ? u"true" : u"false"));
    return;
  }
  if (IsLoadDisabled()) return;
  std::u16string text;
  if (!bag.GetValue(text)) return;
  bool v = U16ToBool(text, value_);
  bool changed = v != value_;
  value_ = v;
  AfterLoad(changed, bag);
}

void CPropertyBoolean::Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) {
  if (save) {
    if (!skipSave && !IsSaveDisabled()) bag.SetValue(name, std::u16string(value_ ? u"true" : u"false"));
    return;
  }
  if (IsLoadDisabled()) return;
  bool v = value_;
  std::u16string text;
  // The value is written as text in both document kinds, so a JSON string "true" must read
  // back as true; a JSON truth value is read as such.
  if (bag.GetValue(name, text)) {
    v = U16ToBool(text, value_);
  } else if (!bag.GetValue(name, v)) {
    return;
  }
  bool changed = v != value_;
  value_ = v;
  AfterLoad(changed, bag);
}

CPropertyDateTime& CPropertyDateTime::operator=(const CPropertyDateTime& other) {
  if (this == &other) return *this;
  time_ = other.time_;
  IModifiable::operator=(other);
  return *this;
}

void CPropertyDateTime::Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) {
  if (save) {
    if (!skipSave && !IsSaveDisabled()) bag.SetValue(name, ToU16(time_));
    return;
  }
  if (IsLoadDisabled()) return;
  std::u16string text;
  if (!bag.GetValue(name, text)) return;
  for (char16_t& c : text)
    if (c == u'T') c = u' ';
  ptime parsed;
  try {
    parsed = ParseTime(text);
  } catch (...) {
    return;  // unreadable: the property stays wholly unchanged
  }
  if (parsed.is_not_a_date_time() && text != u"not-a-date-time") return;
  bool changed = parsed != time_;
  time_ = parsed;
  AfterLoad(changed, bag);
}
