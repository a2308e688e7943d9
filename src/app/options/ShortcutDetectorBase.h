// CShortcutDetectorBase: the shell-side registry of the phone's enabled shortcuts. A keyboard
// hook derives from it, keeps the modifier flags and the active flag current and reports key
// presses; a match goes to the phone as "shortcutaction" with the shortcut's action. Main
// thread only.
#pragma once

#include <vector>

#include "app/glue/ShellInterfaces.h"
#include "app/options/Shortcut.h"

class CShortcutDetectorBase {
 public:
  // The modifier flags, two for each modifier (which key of a pair is which is the hook's).
  enum eModifier_tag { kCtrl1, kCtrl2, kShift1, kShift2, kAlt1, kAlt2, kCommand1, kCommand2, kModifierCount };

  explicit CShortcutDetectorBase(IPhoneMessageSender* sender) : sender_(sender) {}
  virtual ~CShortcutDetectorBase() = default;

  // Begins watching the keyboard.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Appends a copy; no check for duplicates, the enabled flag does not count.
  virtual void AddShortcut(const CShortcutBase& shortcut) { shortcuts_.push_back(shortcut); }
  void RemoveAllShortcuts();
  void SetApplicationActive(bool active) { applicationActive_ = active; }
  // Matches one key press against the stored shortcuts, in order; the first that matches and is
  // global, or fires while the application is active, is reported.
  void OnKeyDown(ShortcutKey key);
  bool IsModifierKeyDown(int index) const { return index >= 0 && index < kModifierCount && modifiers_[index]; }
  bool IsAnyModifierKeyDown() const;
  const std::vector<CShortcutBase>& GetShortcuts() const { return shortcuts_; }

 protected:
  bool applicationActive_ = false;
  IPhoneMessageSender* sender_;  // not owned, may be null
  std::vector<CShortcutBase> shortcuts_;
  bool modifiers_[kModifierCount] = {};
};
