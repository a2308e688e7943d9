// Persisted, resettable, modification-tracking setting values: the interfaces IProperty,
// IPersistent, IResettable and IModifiable, the base CProperty and the string, identifier,
// password, boolean, date-time and integer property types. A property belongs to its owning
// object and is used on that object's thread; its listener runs synchronously.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/framework/IntegerRange.h"
#include "app/framework/LocalTime.h"
#include "app/framework/PropertyBag.h"
#include "app/framework/RefusedLoadTexts.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Variant.h"

// What a property holds; the values are those the scripting layer reads.
enum class PropertyType : int {
  kNone = 0,
  kInteger = 1,
  kString = 2,
  kBoolean = 3,
  kDateTime = 4,
  kEnum = 5,
  kTextEnum = 6,  // an enum persisted by its names
  kObject = 7,
};

class IProperty {
 public:
  virtual ~IProperty() = default;
  virtual PropertyType GetType() const = 0;
};

class IPersistent {
 public:
  virtual ~IPersistent() = default;
  virtual void Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) = 0;
  virtual bool IsLoadDisabled() const = 0;
  virtual void SetLoadDisabled(bool disabled) = 0;
  virtual bool IsSaveDisabled() const = 0;
  virtual void SetSaveDisabled(bool disabled) = 0;
};

class IResettable {
 public:
  virtual ~IResettable() = default;
  virtual void Reset() = 0;
};

class IModifiable {
 public:
  using Listener = std::function<void(IModifiable*)>;
  virtual ~IModifiable() = default;

  // Assignment marks the target modified (running its listener) when it is another object
  // and not yet modified; it copies nothing, the listener stays with the target.
  IModifiable& operator=(const IModifiable& other) {
    if (this != &other && !IsModified()) SetModified(true);
    return *this;
  }
  IModifiable& operator=(IModifiable&& other) noexcept {
    if (this != &other && !IsModified()) SetModified(true);
    return *this;
  }
  virtual bool IsModified() const = 0;
  virtual bool ResetModified() = 0;
  virtual void SetModified(bool modified) = 0;

  void SetListener(Listener listener) { listener_ = std::move(listener); }
  const Listener& GetListener() const { return listener_; }

 protected:
  IModifiable() = default;
  IModifiable(const IModifiable&) = default;
  IModifiable(IModifiable&&) = default;
  Listener listener_;
};

class CProperty : public IProperty, public IPersistent, public IResettable, public IModifiable {
 public:
  enum Flags : uint8_t { kModified = 1, kLoadDisabled = 2, kSaveDisabled = 4 };

  CProperty() = default;
  // The copy keeps the listener and the load/save flags, counts as modified and tells the
  // listener about itself.
  CProperty(const CProperty& other);
  CProperty& operator=(const CProperty& other);
  ~CProperty() override = default;

  PropertyType GetType() const override { return PropertyType::kNone; }
  bool IsModified() const override { return flags_ & kModified; }
  bool ResetModified() override;
  void SetModified(bool modified) override;
  // The value as the bag's own node.
  virtual void Persist(PropertyBag& bag, bool save) {}
  void Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) override {}
  bool IsLoadDisabled() const override { return flags_ & kLoadDisabled; }
  bool IsSaveDisabled() const override { return flags_ & kSaveDisabled; }
  void SetLoadDisabled(bool disabled) override { SetFlag(kLoadDisabled, disabled); }
  void SetSaveDisabled(bool disabled) override { SetFlag(kSaveDisabled, disabled); }
  void Reset() override {}

  IModifiable* GetModifiable() { return this; }
  uint8_t GetFlags() const { return flags_; }

 protected:
  void SetFlag(uint8_t flag, bool on) { flags_ = on ? (flags_ | flag) : (flags_ & ~flag); }
  // Load steps 3 and 4: a changed value marks modified; the bag's no-save flag is copied.
  void AfterLoad(bool changed, const PropertyBag& bag) {
    if (changed) SetModified(true);
    SetSaveDisabled(bag.GetNoSave());
  }
  uint8_t flags_ = kModified;
};

class CPropertyString : public CProperty {
 public:
  CPropertyString() = default;
  CPropertyString(const char16_t* text) : value_(text ? text : u"") {}  // NOLINT
  CPropertyString(const std::u16string& text) : value_(text) {}         // NOLINT
  explicit CPropertyString(const CVariant& v) : value_(v.GetText()) {}
  CPropertyString(const CPropertyString& other) = default;
  CPropertyString& operator=(const CPropertyString& other);
  CPropertyString& operator=(CPropertyString&& other) noexcept;

  PropertyType GetType() const override { return PropertyType::kString; }
  const std::u16string& GetValue() const { return value_; }
  bool operator==(const CPropertyString& o) const { return value_ == o.value_; }
  bool operator!=(const CPropertyString& o) const { return value_ != o.value_; }
  bool operator<(const CPropertyString& o) const { return value_ < o.value_; }
  CVariant ToVariant() const { return CVariant(value_); }

  void Persist(PropertyBag& bag, bool save) override;
  void Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) override;
  void Reset() override { value_.clear(); }

 protected:
  std::u16string value_;
};

class CPropertyIdent : public CPropertyString {
 public:
  using CPropertyString::CPropertyString;
  using CPropertyString::operator=;
  // "V" and three decimal 32-bit random numbers; neither marks modified nor notifies.
  void Generate();
};

// Held in clear in memory; written to documents only in scrambled form.
class CPropertyPassword : public CPropertyString {
 public:
  using CPropertyString::CPropertyString;
  using CPropertyString::operator=;
  void Persist(PropertyBag& bag, bool save) override;
  void Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) override;
};

class CPropertyBoolean : public CProperty {
 public:
  CPropertyBoolean(bool value = false) : value_(value) {}  // NOLINT
  explicit CPropertyBoolean(const CVariant& v) : value_(v.GetNumber() != 0) {}
  CPropertyBoolean(const CPropertyBoolean& other) : CProperty(), value_(other.value_) {}
  CPropertyBoolean(CPropertyBoolean&& other) noexcept;
  CPropertyBoolean& operator=(const CPropertyBoolean& other);
  CPropertyBoolean& operator=(CPropertyBoolean&& other) noexcept { return *this = static_cast<const CPropertyBoolean&>(other); }

  PropertyType GetType() const override { return PropertyType::kBoolean; }
  operator bool() const { return value_; }  // NOLINT
  bool GetValue() const { return value_; }
  bool operator==(bool v) const { return value_ == v; }
  void Toggle() {
    value_ = !value_;
    SetModified(true);
  }
  CVariant ToVariant() const { return CVariant::FromBool(value_); }

  void Persist(PropertyBag& bag, bool save) override;
  void Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) override;
  void Reset() override { value_ = false; }

 private:
  bool value_;
};

class CPropertyDateTime : public CProperty, public CTimeStamp {
 public:
  CPropertyDateTime() : CTimeStamp(GetLocalTimeNow()) {}
  explicit CPropertyDateTime(const ptime& t) : CTimeStamp(t) {}
  CPropertyDateTime(const CPropertyDateTime& other) : CProperty(), CTimeStamp(other.time_) {}
  CPropertyDateTime& operator=(const CPropertyDateTime& other);

  PropertyType GetType() const override { return PropertyType::kDateTime; }
  void Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) override;
  void Reset() override { time_ = GetLocalTimeNow(); }
};

template <class T>
class CPropertyIntegerBase : public CProperty {
 public:
  CPropertyIntegerBase(T value = 0) : value_(value) {}  // NOLINT
  explicit CPropertyIntegerBase(const CVariant& v) : value_(FromNumber(v.GetNumber())) {}
  CPropertyIntegerBase(const CPropertyIntegerBase& other) : CProperty(), value_(other.value_) {}
  CPropertyIntegerBase& operator=(const CPropertyIntegerBase& other) {
    if (this == &other) return *this;
    value_ = other.value_;
    IModifiable::operator=(other);
    return *this;
  }
  CPropertyIntegerBase& operator=(CPropertyIntegerBase&& other) noexcept {
    return *this = static_cast<const CPropertyIntegerBase&>(other);
  }

  PropertyType GetType() const override { return PropertyType::kInteger; }
  T GetValue() const { return value_; }
  operator T() const { return value_; }  // NOLINT
  // Stores without marking (used by owners that track changes themselves).
  void SetRaw(T v) { value_ = v; }
  CVariant ToVariant() const { return CVariant::FromLong(static_cast<int64_t>(value_)); }

  void Persist(PropertyBag& bag, bool save) override {
    if (save) {
      if (!IsSaveDisabled()) bag.SetValue(Int64ToU16(static_cast<int64_t>(value_)));
      return;
    }
    if (IsLoadDisabled()) return;
    std::u16string text;
    if (!bag.GetValue(text)) return;
    // Past the range, or no whole number ("7x", "1.5"): the value stays, where "7x" read 7.
    const ParsedInt64 parsed = U16ParseWholeInt64(text);
    if (!parsed.ok || !IntegerHolds<T>(parsed.value)) {
      AfterLoad(false, bag);
      return;
    }
    T v = static_cast<T>(parsed.value);
    bool changed = v != value_;
    value_ = v;
    AfterLoad(changed, bag);
  }
  void Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) override {
    if (save) {
      if (!skipSave && !IsSaveDisabled()) bag.SetValue(name, static_cast<long long>(value_));
      return;
    }
    if (IsLoadDisabled()) return;
    long long v = static_cast<long long>(value_);
    if (!bag.GetValue(name, v)) return;
    // A number past the range was stored as its low bits, and a text that is no whole number
    // as what its first digits say ("7x" as 7), without a word: it is ignored, and said once
    // the log is open when this is the options file's load. An empty element keeps the value,
    // as it always did.
    // An XML element is text, read whole; a JSON value is a number or none of one, as its
    // reader took it.
    std::u16string text;
    const bool hasText = bag.GetValue(name, text);
    if (bag.GetNode().GetXMLNode() != nullptr && hasText && !IsBlank(text)) {
      const ParsedInt64 whole = U16ParseWholeInt64(text);
      if (!whole.ok || !IntegerHolds<T>(whole.value)) return Refuse(bag, name, text);
      v = whole.value;
    } else if (!IntegerHolds<T>(v) || (hasText && IsNumberPastInt64(text))) {
      return Refuse(bag, name, text.empty() ? Int64ToU16(v) : text);
    }
    bool changed = static_cast<T>(v) != value_;
    value_ = static_cast<T>(v);
    AfterLoad(changed, bag);
  }
  void Reset() override { value_ = 0; }
  using Integer = T;  // what the API takes for it: a number within T's range

 private:
  static T FromNumber(uint64_t n) {
    if constexpr (sizeof(T) <= 4) return static_cast<T>(static_cast<int32_t>(static_cast<uint32_t>(n)));
    return static_cast<T>(n);
  }
  static bool IsBlank(const std::u16string& text) { return text.find_first_not_of(u" \t\r\n") == std::u16string::npos; }
  // Digits alone (a sign before them) that no 64-bit integer holds.
  static bool IsNumberPastInt64(const std::u16string& text) {
    size_t digits = text.find_first_not_of(u" \t");
    if (digits == std::u16string::npos) return false;
    if (text[digits] == u'-' || text[digits] == u'+') ++digits;
    const size_t end = text.find_last_not_of(u" \t\r\n") + 1;
    if (digits >= end) return false;
    for (size_t i = digits; i < end; ++i)
      if (text[i] < u'0' || text[i] > u'9') return false;
    return !U16ParseInt64(text).ok;
  }
  // The loaded text is ignored: noted for the log, the value kept and not saved back over it.
  void Refuse(PropertyBag& bag, const std::u16string& name, const std::u16string& text) {
    NoteRefusedLoadText(bag.GetNode().GetName(), name, text, IntegerRangeText<T>(),
                        Int64ToU16(static_cast<int64_t>(value_)));
    AfterLoad(false, bag);  // the no-save mark, as for any text that is no value
  }
  T value_;
};
