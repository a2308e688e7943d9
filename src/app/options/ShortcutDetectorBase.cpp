#include "app/options/ShortcutDetectorBase.h"

#include <stdexcept>

#include "app/framework/AppLog.h"

void CShortcutDetectorBase::RemoveAllShortcuts() {
  while (!shortcuts_.empty()) shortcuts_.pop_back();  // last first
}

bool CShortcutDetectorBase::IsAnyModifierKeyDown() const {
  for (bool down : modifiers_)
    if (down) return true;
  return false;
}

void CShortcutDetectorBase::OnKeyDown(ShortcutKey key) {
  for (const CShortcutBase& shortcut : shortcuts_) {
    try {
      CShortcutKeyCombination pressed(
          modifiers_[kCtrl1] || modifiers_[kCtrl2], modifiers_[kShift1] || modifiers_[kShift2],
          modifiers_[kAlt1] || modifiers_[kAlt2], modifiers_[kCommand1] || modifiers_[kCommand2], key);
      if (!(pressed == shortcut.GetKeyCombination())) continue;
      if (!shortcut.IsGlobal() && !applicationActive_) continue;
      if (sender_) sender_->SendPhoneMessage(u"shortcutaction", {shortcut.GetAction()});
      return;
    } catch (const std::invalid_argument& e) {
      LogApp("ShortcutDetectorBase", __LINE__, eLogLevelError, u"Failed to create key combination - ",
             UTF8ToU16(e.what()));
    }
  }
}
