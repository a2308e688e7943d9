// Shortcuts: the key table, key combinations as values and in Config.xml, the shortcut value,
// and the detector's matching of key presses.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>

#include "CompactXml.h"
#include "app/framework/PersistentParser.h"
#include "app/options/Shortcut.h"
#include "app/options/ShortcutDetectorBase.h"

namespace {

TEST(ShortcutKey, TableTextsAndValues) {
  struct Row {
    int32_t value;
    const char16_t* text;
  };
  const Row rows[] = {
      {0, u"A"},     {25, u"Z"},          {26, u"0"},       {35, u"9"},      {36, u"F1"}, {40, u"F5"},
      {47, u"F12"},  {48, u"COMMA"},      {52, u"PAGE_UP"}, {56, u"DELETE"}, {57, u"UP"},  // the row that was missing
      {58, u"DOWN"}, {64, u"MEDIA_STOP"}, {65, u""},        {99, u""},       {-1, u""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CPropertyShortcutKey::ToString(static_cast<ShortcutKey>(row.value)), row.text) << row.value;
    if (*row.text) {
      EXPECT_EQ(CPropertyShortcutKey::FromString(row.text), static_cast<ShortcutKey>(row.value));
    }
  }
  EXPECT_EQ(CPropertyShortcutKey::FromString(u"f5"), kShortcutKeyF5);
  EXPECT_EQ(CPropertyShortcutKey::FromString(u"page_down"), static_cast<ShortcutKey>(53));
  EXPECT_EQ(CPropertyShortcutKey::FromString(u"NOPE"), std::nullopt);
  EXPECT_EQ(CPropertyShortcutKeyStrings::ENUMTuples().size(), 65u);
}

TEST(ShortcutKeyCombination, NeedsAModifierAndComparesModifiersAndKey) {
  EXPECT_THROW(CShortcutKeyCombination(false, false, false, false, kShortcutKeyF5), std::invalid_argument);
  try {
    CShortcutKeyCombination(false, false, false, false, kShortcutKeyA);
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid key combination.");
  }
  const CShortcutKeyCombination ctrlShiftF5(true, true, false, false, kShortcutKeyF5);
  EXPECT_EQ(ctrlShiftF5, CShortcutKeyCombination(true, true, false, false, static_cast<ShortcutKey>(40)));
  EXPECT_FALSE(ctrlShiftF5 == CShortcutKeyCombination(true, false, false, false, kShortcutKeyF5));
  EXPECT_FALSE(ctrlShiftF5 == CShortcutKeyCombination(true, true, false, true, kShortcutKeyF5));
  EXPECT_FALSE(ctrlShiftF5 == CShortcutKeyCombination(true, true, false, false, kShortcutKeyF1));
  // Any number is a key.
  EXPECT_EQ(CShortcutKeyCombination(false, false, true, false, static_cast<ShortcutKey>(99)).GetKey(), 99);
}

// Saves a combination as the child "key_combination" of a document, or loads one from it.
struct Document : CPersistent {
  void Persist(PropertyBag& bag, bool save) override {
    if (save) {
      toSave->CPersistent::Persist(bag, u"key_combination", true, false);
      return;
    }
    try {
      loaded.emplace(bag, u"key_combination");
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
  }
  CShortcutKeyCombination* toSave = nullptr;
  std::optional<CShortcutKeyCombination> loaded;
  std::string error;
};

std::string Save(CShortcutKeyCombination& combination) {
  Document document;
  document.toSave = &combination;
  CXMLParser xml;
  document.PersistXML(xml, u"shortcut", true);
  return CompactXml(xml);
}

Document Load(const std::string& keyCombination) {
  std::istringstream in("<shortcut>" + keyCombination + "</shortcut>");
  CXMLParser xml;
  EXPECT_TRUE(xml.Load(in));
  Document document;
  document.PersistXML(xml, u"shortcut", false);
  return document;
}

TEST(ShortcutKeyCombination, SavedAndLoaded) {
  CShortcutKeyCombination f5(true, true, false, false, kShortcutKeyF5);
  const std::string saved = Save(f5);
  EXPECT_NE(saved.find("<key_combination><ctrl>true</ctrl><shift>true</shift><alt>false</alt>"
                       "<command>false</command><key>F5</key></key_combination>"),
            std::string::npos)
      << saved;
  CShortcutKeyCombination up(false, false, true, false, kShortcutKeyUp);
  EXPECT_NE(Save(up).find("<key>UP</key>"), std::string::npos);
  CShortcutKeyCombination unknown(false, false, true, false, static_cast<ShortcutKey>(99));
  const std::string empty = Save(unknown);
  EXPECT_TRUE(empty.find("<key/>") != std::string::npos || empty.find("<key></key>") != std::string::npos) << empty;

  struct Row {
    std::string xml;
    std::string error;
    int32_t key;
    std::u16string text;
  };
  const Row rows[] = {
      {"<key_combination><ctrl>true</ctrl><shift>true</shift><key>f5</key></key_combination>", "", 40, u"f5"},
      {"<key_combination><alt>true</alt><key>UP</key></key_combination>", "", 57, u"UP"},
      // No row for the text: the key stays what it was, 0 ("A").
      {"<key_combination><alt>true</alt><key></key></key_combination>", "", 0, u"A"},
      {"<key_combination><alt>true</alt><key>NOPE</key></key_combination>", "", 0, u"A"},
      {"<key_combination><key>F5</key></key_combination>", "Invalid key combination.", 0, u""},
      {"", "Invalid key combination.", 0, u""},  // no child: nothing loads
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.xml);
    Document document = Load(row.xml);
    EXPECT_EQ(document.error, row.error);
    if (!row.error.empty()) continue;
    ASSERT_TRUE(document.loaded);
    EXPECT_EQ(document.loaded->GetKey(), row.key);
    EXPECT_EQ(document.loaded->GetKeyText(), row.text);
  }
  // "f5" is F5 and is saved back in the table's spelling.
  CShortcutKeyCombination loaded = *Load(Row{rows[0]}.xml).loaded;
  EXPECT_EQ(loaded, f5);
  CShortcutKeyCombination again(loaded.IsCtrl(), loaded.IsShift(), loaded.IsAlt(), loaded.IsCommand(), loaded.GetKey());
  EXPECT_NE(Save(again).find("<key>F5</key>"), std::string::npos);
}

TEST(ShortcutBase, ActionTypes) {
  const CShortcutKeyCombination f1(true, false, false, false, kShortcutKeyF1);
  const CVariant accepted[] = {CVariant::FromLong(7), CVariant::FromSize(8), CVariant(u"answer"),
                               CVariant::FromBool(true)};
  for (const CVariant& action : accepted) {
    CShortcutBase shortcut(f1, action, true);
    EXPECT_EQ(shortcut.GetAction(), action);
    EXPECT_FALSE(shortcut.IsEnabled());
    EXPECT_TRUE(shortcut.IsGlobal());
  }
  const CVariant refused[] = {CVariant(), CVariant::FromDouble(1.5), CVariant::FromPointer(&f1),
                              CVariant::ScriptHandle(3)};
  for (const CVariant& action : refused) {
    try {
      CShortcutBase shortcut(f1, action, false);
      ADD_FAILURE() << U16ToUTF8(action.ToString());
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid action type.");
    }
  }
}

class RecordingSender : public IPhoneMessageSender {
 public:
  bool SendPhoneMessage(const std::u16string& name, const std::vector<CVariant>& arguments) override {
    sent.push_back(U16ToUTF8(name) + " " + (arguments.empty() ? "" : U16ToUTF8(arguments[0].ToString())));
    return true;
  }
  std::vector<std::string> sent;
};

class Detector : public CShortcutDetectorBase {
 public:
  using CShortcutDetectorBase::CShortcutDetectorBase;
  void Start() override {}
  void Stop() override {}
  void Press(std::initializer_list<eModifier_tag> down, ShortcutKey key) {
    for (bool& m : modifiers_) m = false;
    for (eModifier_tag m : down) modifiers_[m] = true;
    OnKeyDown(key);
  }
};

TEST(ShortcutDetector, MatchesTheFirstAndLocalOnlyWhileActive) {
  RecordingSender sender;
  Detector detector(&sender);
  const CShortcutKeyCombination ctrlF5(true, false, false, false, kShortcutKeyF5);
  const CShortcutKeyCombination altUp(false, false, true, false, kShortcutKeyUp);
  detector.AddShortcut(CShortcutBase(ctrlF5, CVariant(u"first"), false));
  detector.AddShortcut(CShortcutBase(ctrlF5, CVariant(u"second"), true));
  detector.AddShortcut(CShortcutBase(altUp, CVariant::FromLong(3), true));

  struct Row {
    bool active;
    std::initializer_list<Detector::eModifier_tag> down;
    ShortcutKey key;
    std::vector<std::string> sent;
  };
  const Row rows[] = {
      // Inactive: the local first one is passed over, the global second one fires.
      {false, {Detector::kCtrl2}, kShortcutKeyF5, {"shortcutaction (STRING)second"}},
      {true, {Detector::kCtrl1}, kShortcutKeyF5, {"shortcutaction (STRING)first"}},
      {false, {Detector::kAlt2}, kShortcutKeyUp, {"shortcutaction (LONG)3"}},
      {true, {Detector::kAlt1, Detector::kShift1}, kShortcutKeyUp, {}},  // shift makes it another one
      {true, {}, kShortcutKeyF5, {}},                                    // no modifier: nothing fires
  };
  for (const Row& row : rows) {
    sender.sent.clear();
    detector.SetApplicationActive(row.active);
    detector.Press(row.down, row.key);
    EXPECT_EQ(sender.sent, row.sent);
  }
  EXPECT_FALSE(detector.IsModifierKeyDown(8));
  detector.Press({Detector::kCommand2}, kShortcutKeyA);
  EXPECT_TRUE(detector.IsModifierKeyDown(Detector::kCommand2));
  EXPECT_TRUE(detector.IsAnyModifierKeyDown());
  detector.RemoveAllShortcuts();
  EXPECT_TRUE(detector.GetShortcuts().empty());
}

}  // namespace
