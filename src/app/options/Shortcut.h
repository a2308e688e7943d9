// Keyboard shortcuts as both processes share them: the key enumeration with its text table,
// the key combination (persisted with the shortcut options) and the shortcut value the shell's
// detector stores. Application or main thread; no locks.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/PropertyEnum.h"
#include "app/framework/PropertyVar.h"
#include "app/framework/Variant.h"

// The keys a combination can use: 0-25 the letters, 26-35 the digits, 36-47 F1 to F12, then
// the named keys up to 64. Travels as a plain integer; any value is accepted.
enum ShortcutKey : int32_t {
  kShortcutKeyA = 0,
  kShortcutKey0 = 26,
  kShortcutKeyF1 = 36,
  kShortcutKeyF5 = 40,
  kShortcutKeyComma = 48,
  kShortcutKeyUp = 57,
  kShortcutKeyMediaStop = 64,
};

struct CPropertyShortcutKeyStrings {
  static const TEnumTuples& ENUMTuples();
};

using CPropertyShortcutKey = TPropertyTextEnum<CPropertyShortcutKeyStrings, ShortcutKey, kShortcutKeyA>;

// A key with at least one of the modifiers ctrl, shift, alt and command.
class CShortcutKeyCombination : public CPersistent {
 public:
  // Throws std::invalid_argument "Invalid key combination." without any modifier.
  CShortcutKeyCombination(bool ctrl, bool shift, bool alt, bool command, ShortcutKey key);
  // Loads the child `name` of bag (a missing child loads nothing), then checks the same way.
  CShortcutKeyCombination(PropertyBag& bag, const std::u16string& name);
  CShortcutKeyCombination(const CShortcutKeyCombination& other) = default;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  // The modifiers and the key's value; the key texts do not count.
  bool operator==(const CShortcutKeyCombination& other) const;

  bool IsCtrl() const { return ctrl_; }
  bool IsShift() const { return shift_; }
  bool IsAlt() const { return alt_; }
  bool IsCommand() const { return command_; }
  ShortcutKey GetKey() const { return key_.GetValue(); }
  const std::u16string& GetKeyText() const { return key_.GetText(); }

 private:
  void Check() const;

  CPropertyBoolean ctrl_;
  CPropertyBoolean shift_;
  CPropertyBoolean alt_;
  CPropertyBoolean command_;
  CPropertyShortcutKey key_;
};

// A shortcut as a plain value: flags, the action handed back when it fires, the combination.
class CShortcutBase {
 public:
  // Throws std::invalid_argument "Invalid action type." unless the action is a LONG, SIZE,
  // STRING or BOOLEAN value.
  CShortcutBase(const CShortcutKeyCombination& combination, const CVariant& action, bool global);
  CShortcutBase(const CShortcutBase& other) = default;
  virtual ~CShortcutBase() = default;

  bool HasSameKeyCombination(const CShortcutBase& other) const { return keyCombination == other.keyCombination; }
  bool IsEnabled() const { return enabled; }
  bool IsGlobal() const { return global; }
  const CVariant& GetAction() const { return action.GetValue(); }
  const CShortcutKeyCombination& GetKeyCombination() const { return keyCombination; }

  CPropertyBoolean enabled;
  CPropertyBoolean global;  // fires whatever application is in front, not only this one
  CPropertyVariantConfiguration action;
  CShortcutKeyCombination keyCombination;
};
