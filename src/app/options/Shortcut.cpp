#include "app/options/Shortcut.h"

#include <stdexcept>

namespace {

TEnumTuples BuildKeyTable() {
  TEnumTuples table;
  for (int32_t i = 0; i < 26; ++i) table.emplace_back(std::u16string(1, static_cast<char16_t>(u'A' + i)), i);
  for (int32_t i = 0; i < 10; ++i) table.emplace_back(std::u16string(1, static_cast<char16_t>(u'0' + i)), 26 + i);
  for (int32_t i = 1; i <= 12; ++i) {
    std::string text = "F" + std::to_string(i);
    table.emplace_back(std::u16string(text.begin(), text.end()), 35 + i);
  }
  // 57 "UP" had no row, so a saved "UP" shortcut loaded as "A".
  const char16_t* named[] = {u"COMMA",
                             u"PERIOD",
                             u"HOME",
                             u"END",
                             u"PAGE_UP",
                             u"PAGE_DOWN",
                             u"SPACE",
                             u"INSERT",
                             u"DELETE",
                             u"UP",
                             u"DOWN",
                             u"LEFT",
                             u"RIGHT",
                             u"MEDIA_NEXT_TRACK",
                             u"MEDIA_PLAY_PAUSE",
                             u"MEDIA_PREV_TRACK",
                             u"MEDIA_STOP"};
  int32_t value = 48;
  for (const char16_t* text : named) table.emplace_back(text, value++);
  return table;
}

}  // namespace

const TEnumTuples& CPropertyShortcutKeyStrings::ENUMTuples() {
  static const TEnumTuples table = BuildKeyTable();
  return table;
}

CShortcutKeyCombination::CShortcutKeyCombination(bool ctrl, bool shift, bool alt, bool command, ShortcutKey key)
    : ctrl_(ctrl), shift_(shift), alt_(alt), command_(command), key_(key) {
  Check();
}

CShortcutKeyCombination::CShortcutKeyCombination(PropertyBag& bag, const std::u16string& name) {
  CPersistent::Persist(bag, name, false, false);
  Check();
}

void CShortcutKeyCombination::Check() const {
  if (!ctrl_ && !shift_ && !alt_ && !command_) throw std::invalid_argument("Invalid key combination.");
}

void CShortcutKeyCombination::Persist(PropertyBag& bag, bool save) {
  ctrl_.Persist(bag, u"ctrl", save, false);
  shift_.Persist(bag, u"shift", save, false);
  alt_.Persist(bag, u"alt", save, false);
  command_.Persist(bag, u"command", save, false);
  key_.Persist(bag, u"key", save, false);
  CPersistent::Persist(bag, save);
}

bool CShortcutKeyCombination::operator==(const CShortcutKeyCombination& other) const {
  return ctrl_.GetValue() == other.ctrl_.GetValue() && shift_.GetValue() == other.shift_.GetValue() &&
         alt_.GetValue() == other.alt_.GetValue() && command_.GetValue() == other.command_.GetValue() &&
         key_.GetValue() == other.key_.GetValue();
}

CShortcutBase::CShortcutBase(const CShortcutKeyCombination& combination, const CVariant& action, bool global)
    : enabled(false), global(global), action(action), keyCombination(combination) {
  switch (action.GetType()) {
    case CVariant::LONG:
    case CVariant::SIZE:
    case CVariant::STRING:
    case CVariant::BOOLEAN: return;
    default: throw std::invalid_argument("Invalid action type.");
  }
}
