// The shortcut list: its section of Config.xml (loaded twice giving one list), the messages
// an apply sends the shell, and the API methods' codes and callbacks.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "../framework/RecordingProvider.h"
#include "CompactXml.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/PersistentParser.h"
#include "app/options/ShortcutOptions.h"

namespace {

CVariant Bo(bool v) { return CVariant::FromBool(v); }
CVariant L(int64_t v) { return CVariant::FromLong(v); }

class ShortcutOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CAPIProviderManager::GetInstance().AddProvider(&provider_);
    auto target = std::make_shared<AppLogTarget>();
    target->level = eLogLevelDebug;
    target->sink = [this](const char*, int, int, const std::u16string& message, const std::u16string&) {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(U16ToUTF8(message));
    };
    SetAppLogTarget(target);
  }
  void TearDown() override {
    SetAppLogTarget(nullptr);
    CAPIProviderManager::GetInstance().RemoveProvider(&provider_);
  }
  std::vector<std::string> TakeLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(log_);
  }
  void Load(CShortcutOptions& list, const std::string& section) {
    std::istringstream in("<shortcuts>" + section + "</shortcuts>");
    CXMLParser xml;
    ASSERT_TRUE(xml.Load(in));
    list.PersistXML(xml, u"shortcuts", false);
  }
  std::string Save(CShortcutOptions& list) {
    CXMLParser xml;
    list.PersistXML(xml, u"shortcuts", true);
    return CompactXml(xml);
  }
  void DisableFeature() { permissions_.FindByName(u"shortcuts")->enabled = CPropertyBoolean(false); }

  std::mutex mutex_;
  std::vector<std::string> log_;
  RecordingProvider provider_;
  RecordingMessageSender sender_;
  CFeaturePermissionsManager permissions_;
};

std::string Entry(const std::string& modifiers, const std::string& key, const std::string& action,
                  bool enabled = true) {
  return "<shortcut><enabled>" + std::string(enabled ? "true" : "false") + "</enabled><global>false</global>" +
         "<key_combination>" + modifiers + "<key>" + key + "</key></key_combination>" + action + "</shortcut>";
}
const std::string kText = "<action type=\"string\">answer</action>";

TEST_F(ShortcutOptionsTest, StartsTheDetectorOnlyWithTheFeature) {
  CShortcutOptions list(permissions_, &sender_);
  EXPECT_EQ(sender_.sent, std::vector<std::string>{"shortcutstartdetector()"});
  sender_.sent.clear();
  DisableFeature();
  CShortcutOptions without(permissions_, &sender_);
  EXPECT_TRUE(sender_.sent.empty());
  CShortcutOptions noSender(permissions_, nullptr);
  EXPECT_TRUE(noSender.Apply());
}

TEST_F(ShortcutOptionsTest, LoadSkipsDuplicatesAndBadEntriesAndALoadReplacesTheList) {
  CShortcutOptions list(permissions_, &sender_);
  const std::string section = Entry("<ctrl>true</ctrl>", "f5", kText) +
                              Entry("<ctrl>true</ctrl>", "F5", "<action type=\"string\">again</action>") +
                              Entry("", "F6", kText) + Entry("<alt>true</alt>", "UP", "") +
                              Entry("<alt>true</alt>", "F7", "<action type=\"int\">7</action>", false);
  Load(list, section);
  ASSERT_EQ(list.GetCount(), 2u) << ::testing::PrintToString(TakeLog());
  EXPECT_EQ(list.GetAt(0)->keyCombination.GetKey(), kShortcutKeyF5);
  EXPECT_EQ(list.GetAt(0)->GetAction(), CVariant(u"answer"));
  EXPECT_TRUE(list.GetAt(0)->IsEnabled());
  EXPECT_EQ(list.GetAt(1)->GetAction(), L(7));
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Ignoring key combination because we already have the same one.",
                                                 "Failed to load key combination - Invalid key combination.",
                                                 "Failed to load key combination - Invalid action type."}));
  // The same section again: one list, as after the first load, with nothing ignored.
  Load(list, section);
  EXPECT_EQ(list.GetCount(), 2u);
  TakeLog();
  // Another file's section replaces the list instead of joining it.
  Load(list, Entry("<shift>true</shift>", "HOME", kText));
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(list.GetAt(0)->keyCombination.GetKeyText(), u"HOME");

  const std::string saved = Save(list);
  EXPECT_NE(saved.find("<shortcut><enabled>true</enabled><global>false</global><key_combination><ctrl>false</ctrl>"
                       "<shift>true</shift><alt>false</alt><command>false</command><key>HOME</key></key_combination>"
                       "<action type=\"string\">answer</action></shortcut>"),
            std::string::npos)
      << saved;
  list.Reset();
  EXPECT_EQ(list.GetCount(), 0u);
}

TEST_F(ShortcutOptionsTest, ApplySendsTheEnabledOnesInOrder) {
  CShortcutOptions list(permissions_, &sender_);
  Load(list,
       Entry("<ctrl>true</ctrl>", "A", kText) + Entry("<ctrl>true</ctrl>", "B", kText, false) +
           "<shortcut><enabled>true</enabled><global>true</global><key_combination><alt>true</alt>"
           "<command>true</command><key>UP</key></key_combination><action type=\"bool\">true</action></shortcut>");
  sender_.sent.clear();
  EXPECT_TRUE(list.Apply());
  EXPECT_EQ(sender_.sent,
            (std::vector<std::string>{
                "shortcutunregisterall()",
                "shortcutregister((BOOLEAN)0(BOOLEAN)1(BOOLEAN)0(BOOLEAN)0(BOOLEAN)0(LONG)0(STRING)answer)",
                "shortcutregister((BOOLEAN)1(BOOLEAN)0(BOOLEAN)0(BOOLEAN)1(BOOLEAN)1(LONG)57(BOOLEAN)1)",
            }));
  sender_.sent.clear();
  DisableFeature();
  EXPECT_TRUE(list.Apply());
  EXPECT_EQ(sender_.sent, std::vector<std::string>{"shortcutunregisterall()"});
}

TEST_F(ShortcutOptionsTest, MethodCodesAndCallbacks) {
  CShortcutOptions list(permissions_, &sender_);
  const CVariant callback = CVariant::ScriptHandle(77);
  auto add = [&](bool ctrl, bool alt, int64_t key) {
    return provider_.Call(list, u"addShortcut", {Bo(ctrl), Bo(false), Bo(alt), Bo(false), L(key), u"go", callback})
        .GetLong();
  };
  EXPECT_EQ(add(true, false, 40), 0);
  ASSERT_EQ(provider_.executed.size(), 1u);
  EXPECT_EQ(provider_.executed[0].second[0], CVariant(0));
  EXPECT_EQ(provider_.executed[0].second[1].GetType(), CVariant::SCRIPTOBJECT);
  EXPECT_EQ(add(true, false, 40), 1);  // ctrl + F5 again
  EXPECT_EQ(provider_.executed.back().second[0], CVariant(1));
  EXPECT_TRUE(provider_.executed.back().second[1].IsEmpty());
  const size_t callbacks = provider_.executed.size();
  EXPECT_EQ(add(false, false, 40), 3);  // no modifier: no callback
  EXPECT_EQ(provider_.executed.size(), callbacks);
  EXPECT_EQ(provider_.Call(list, u"addShortcut", {Bo(true), Bo(false), Bo(false), Bo(false), L(1)}).GetLong(), 2);
  EXPECT_EQ(provider_.Call(list, u"addShortcut", {Bo(true), Bo(false), Bo(false), Bo(false), u"x", u"go", callback})
                .GetLong(),
            3);
  EXPECT_EQ(add(false, true, 99), 0);  // a key without a row is still a key
  EXPECT_EQ(provider_.Get(list, u"count").second, CVariant::FromSize(2));

  // A new shortcut is disabled and not global; its key reads as a number.
  CShortcut* f5 = list.GetAt(0);
  EXPECT_EQ(provider_.Get(*f5, u"key").second, L(40));
  EXPECT_EQ(provider_.Get(*f5, u"enabled").second, Bo(false));
  EXPECT_EQ(provider_.Get(*f5, u"ctrl").second, Bo(true));
  EXPECT_EQ(provider_.Get(*f5, u"action").second, CVariant(u"go"));
  EXPECT_FALSE(provider_.Set(*f5, u"key", L(1)));
  EXPECT_TRUE(provider_.Set(*f5, u"enabled", Bo(true)));
  EXPECT_TRUE(f5->IsEnabled());

  struct Row {
    std::vector<CVariant> arguments;
    int64_t code;
  };
  const Row items[] = {
      {{L(1), callback}, 0}, {{L(2), callback}, 12}, {{L(-1), callback}, 12}, {{L(0)}, 2}, {{u"0", callback}, 3}};
  for (const Row& row : items) EXPECT_EQ(provider_.Call(list, u"itemAt", row.arguments).GetLong(), row.code);

  // Removing with another object of the same combination removes the listed one.
  auto* made = new CShortcut(CShortcutKeyCombination(true, false, false, false, kShortcutKeyF5), CVariant(u"x"));
  made->AddRef();
  TRefCountPtr<CShortcut> other = TRefCountPtr<CShortcut>::Adopt(made);
  EXPECT_EQ(provider_.Call(list, u"removeShortcut", {CVariant(other.Get())}).GetLong(), 0);
  EXPECT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(provider_.Call(list, u"removeShortcut", {CVariant(other.Get())}).GetLong(), 0);  // none matched
  EXPECT_EQ(provider_.Call(list, u"removeShortcut", {CVariant(&list)}).GetLong(), 3);
  EXPECT_EQ(provider_.Call(list, u"removeShortcut", {u"x"}).GetLong(), 3);
  sender_.sent.clear();
  EXPECT_EQ(provider_.Call(list, u"apply").GetLong(), 0);
  EXPECT_EQ(sender_.sent, std::vector<std::string>{"shortcutunregisterall()"});  // the left one is disabled
}

}  // namespace
