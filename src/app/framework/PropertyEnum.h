// Enum property templates: TPropertyEnum persists an enum as its number, TPropertyTextEnum
// as its text from the table S::ENUMTuples() (matched without regard to case). Both forward
// their modification and load/save state to an inner property.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/framework/Property.h"
#include "app/framework/RefusedLoadTexts.h"
#include "app/framework/TextConvert.h"

// One entry per enum value: (text, value), in a fixed order.
using TEnumTuples = std::vector<std::pair<std::u16string, int32_t>>;

template <class E, E D>
class TPropertyEnum : public IProperty, public IPersistent, public IResettable, public IModifiable {
 public:
  TPropertyEnum(E value = D) : value_(static_cast<int>(value)) {}  // NOLINT
  explicit TPropertyEnum(const CVariant& v) : value_(static_cast<int>(static_cast<uint32_t>(v.GetNumber()))) {}
  TPropertyEnum(const TPropertyEnum& other) : IModifiable(other), value_(other.value_.GetValue()) {
    value_.SetModified(true);
  }
  TPropertyEnum& operator=(const TPropertyEnum& other) {
    if (this == &other) return *this;
    value_.SetRaw(other.value_.GetValue());
    if (!value_.IsModified()) value_.SetModified(true);
    return *this;
  }
  TPropertyEnum& operator=(E v) { return *this = TPropertyEnum(v); }

  E GetValue() const { return static_cast<E>(value_.GetValue()); }
  operator E() const { return GetValue(); }  // NOLINT
  CVariant ToVariant() const { return CVariant::FromLong(static_cast<int64_t>(static_cast<int32_t>(value_.GetValue()))); }

  PropertyType GetType() const override { return PropertyType::kEnum; }
  void Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) override {
    value_.Persist(bag, name, save, skipSave);
  }
  bool IsLoadDisabled() const override { return value_.IsLoadDisabled(); }
  bool IsSaveDisabled() const override { return value_.IsSaveDisabled(); }
  void SetLoadDisabled(bool d) override { value_.SetLoadDisabled(d); }
  void SetSaveDisabled(bool d) override { value_.SetSaveDisabled(d); }
  void Reset() override {
    value_.SetRaw(static_cast<int>(D));
    if (!value_.IsModified()) value_.SetModified(true);
  }
  bool IsModified() const override { return value_.IsModified(); }
  bool ResetModified() override { return value_.ResetModified(); }
  void SetModified(bool m) override { value_.SetModified(m); }

 private:
  CPropertyIntegerBase<int> value_;
};

template <class S, class E, E D>
class TPropertyTextEnum : public CProperty {
 public:
  TPropertyTextEnum(E value = D) : value_(value), text_(ToString(value)) {}  // NOLINT
  explicit TPropertyTextEnum(const CVariant& v) : value_(static_cast<E>(static_cast<uint32_t>(v.GetNumber()))) {}
  TPropertyTextEnum(const TPropertyTextEnum& other) : CProperty(other), value_(other.value_), text_(other.text_) {}
  TPropertyTextEnum& operator=(const TPropertyTextEnum& other) {
    if (this == &other) return *this;
    return *this = other.value_;
  }
  // Stores the value with its table text (empty when no row holds it); marks the property
  // modified also when the value does not change, and clears load- and save-disabled.
  TPropertyTextEnum& SetValue(E value) {
    value_ = value;
    text_ = CPropertyString(ToString(value));
    return *this;
  }
  TPropertyTextEnum& operator=(E value) { return SetValue(value); }

  E GetValue() const { return value_; }
  operator E() const { return value_; }  // NOLINT
  const std::u16string& GetText() const { return text_.GetValue(); }
  CVariant ToVariant() const { return CVariant::FromLong(static_cast<int64_t>(static_cast<int32_t>(value_))); }

  static std::u16string ToString(E value) {
    for (const auto& entry : S::ENUMTuples())
      if (entry.second == static_cast<int32_t>(value)) return entry.first;
    return {};
  }
  static std::optional<E> FromString(const std::u16string& text) {
    std::u16string lowered = U16ToLower(text);
    for (const auto& entry : S::ENUMTuples())
      if (U16ToLower(entry.first) == lowered) return static_cast<E>(entry.second);
    return std::nullopt;
  }

  PropertyType GetType() const override { return PropertyType::kTextEnum; }
  bool IsModified() const override { return text_.IsModified(); }
  bool ResetModified() override { return text_.ResetModified(); }
  void SetModified(bool m) override { text_.SetModified(m); }
  bool IsLoadDisabled() const override { return text_.IsLoadDisabled(); }
  bool IsSaveDisabled() const override { return text_.IsSaveDisabled(); }
  void SetLoadDisabled(bool d) override { text_.SetLoadDisabled(d); }
  void SetSaveDisabled(bool d) override { text_.SetSaveDisabled(d); }
  void Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) override {
    if (save) {
      text_.Persist(bag, name, true, skipSave);
      return;
    }
    // An empty element is no text the table holds either, but the text load skips it as
    // absent: without a mark of its own the value it stood for would go unsaid.
    std::u16string read;
    const bool empty = !text_.IsLoadDisabled() && !bag.GetValue(name, read) &&
                       CPropertyBag(bag, name, false, bag.GetNoSave()).IsValid();
    std::u16string kept = text_.GetValue();
    text_.Persist(bag, name, false, skipSave);
    if (std::optional<E> found = FromString(text_.GetValue())) {
      value_ = *found;  // the text keeps its stored spelling
      refused_.reset();
    } else {
      refused_ = text_.GetValue();
      text_ = CPropertyString(kept);
    }
    if (empty) refused_ = std::u16string();
    // Said once the log is open, when this is the options file's load: a hand-written value
    // the setting cannot take would otherwise go without a word.
    if (refused_) NoteRefusedLoadText(bag.GetNode().GetName(), name, *refused_, Texts(), text_.GetValue());
  }
  void Reset() override { *this = D; }
  // Whether the last load found a text no row holds (an empty one too); the value stayed.
  bool WasRefused() const { return refused_.has_value(); }
  // That text; empty when none was refused, or when the element was empty.
  std::u16string RefusedText() const { return refused_.value_or(std::u16string()); }
  void ForgetRefused() { refused_.reset(); }
  static const TEnumTuples& Table() { return S::ENUMTuples(); }
  // Whether a client's value is one of the table's numbers: an integer (a SIZE within 32 bits
  // too), never a text, a truth value or a number the table lacks. Taken as a 32-bit number
  // any other would be stored with an empty text, which the next start reads as the default.
  static bool TakesNumber(const CVariant& value) {
    if (value.GetType() != CVariant::LONG && value.GetType() != CVariant::SIZE) return false;
    if (value.GetType() == CVariant::SIZE && value.GetNumber() > static_cast<uint64_t>(INT32_MAX)) return false;
    const int64_t number = value.GetLong();
    for (const auto& entry : S::ENUMTuples())
      if (entry.second == number) return true;
    return false;
  }
  // What a refusal says: "the value must be one of 0 (auto), 1 (ipv4), 2 (ipv6)".
  static std::u16string NumbersText() {
    std::u16string all;
    for (const auto& entry : S::ENUMTuples())
      all += (all.empty() ? u"" : u", ") + Int64ToU16(entry.second) + u" (" + entry.first + u")";
    return u"the value must be one of " + all;
  }
  // The table's texts, ", " between them (for a message naming what a file may hold).
  static std::u16string Texts() {
    std::u16string all;
    for (const auto& entry : S::ENUMTuples()) all += (all.empty() ? u"" : u", ") + entry.first;
    return all;
  }

 private:
  E value_;
  CPropertyString text_;  // holds the modified and load/save state that count
  std::optional<std::u16string> refused_;
};
