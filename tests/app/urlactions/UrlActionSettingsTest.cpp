// The URL action's settings and the URL action list: defaults, the stored elements and their
// order, the text tables' lookups, the API properties and methods, and which actions a
// trigger runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/account/OptionEnums.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/RecordingProvider.h"
#include "app/framework/TestSupport.h"
#include "app/urlactions/UrlActionsTestPhone.h"

namespace urlactionstest {
namespace {

// Saves object under root into a temporary file and answers the file's text.
std::string Saved(CPersistent& object, const char16_t* root) {
  TempDir dir;
  EXPECT_TRUE(object.PersistXMLFile(dir.File("out.xml"), root, true, true));
  return ReadBytes(dir.File8("out.xml"));
}

void Load(CPersistent& object, const char16_t* root, const std::string& xml) {
  TempDir dir;
  WriteBytes(dir.File8("in.xml"), xml);
  EXPECT_TRUE(object.PersistXMLFile(dir.File("in.xml"), root, false, false));
}

// The element texts of the saved file in order, as "key=value" pairs.
std::vector<std::string> Elements(const std::string& xml, const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  size_t from = 0;
  for (const std::string& key : keys) {
    size_t open = xml.find("<" + key, from);
    if (open == std::string::npos) {
      out.push_back(key + " missing");
      continue;
    }
    size_t close = xml.find('>', open);
    std::string value;
    if (xml[close - 1] != '/') {
      size_t end = xml.find("</" + key + ">", close);
      value = xml.substr(close + 1, end - close - 1);
      close = end;
    }
    out.push_back(key + "=" + value);
    from = close;
  }
  return out;
}

const std::vector<std::string> kKeys = {"type", "call_state", "call_dir", "presence", "method", "filter", "url"};
const char16_t kItem[] = u"open_url_on_event_item";

class UrlActionSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { CAPIProviderManager::GetInstance().AddProvider(&provider); }
  void TearDown() override { CAPIProviderManager::GetInstance().RemoveProvider(&provider); }
  CVariant Get(CAPIObject& o, const char16_t* name) { return provider.Get(o, name).second; }

  UrlActionsTestPhone phone;
  RecordingProvider provider;
};

TEST_F(UrlActionSettingsTest, DefaultsAndStoredOrder) {
  COpenURLOnEventItem item(phone.Key());
  for (const char16_t* name : {u"type", u"callState", u"callDir", u"presence", u"method"})
    EXPECT_EQ(Get(item, name), CVariant::FromLong(0)) << U16ToUTF8(name);
  EXPECT_EQ(Get(item, u"URL"), CVariant(u""));
  EXPECT_EQ(Get(item, u"filter"), CVariant(u""));
  EXPECT_EQ(Elements(Saved(item, kItem), kKeys),
            (std::vector<std::string>{"type=never", "call_state=ringing", "call_dir=both", "presence=not_available",
                                      "method=url", "filter=", "url="}));
}

// What a stored element loads as, and how it is written back.
TEST_F(UrlActionSettingsTest, StoredTextsLoadByTable) {
  struct Row {
    const char* stored;      // the children of the element
    const char* apiName;     // the property read after loading
    int64_t number;          // its number then
    const char* savedAgain;  // the element as saved again ("key=value")
  } rows[] = {
      {"<method>rest_api</method>", "method", 2, "method=rest_api"},
      {"<method>REST_Api</method>", "method", 2, "method=REST_Api"},  // kept as it was read
      {"<type>sometimes</type>", "type", 0, "type=never"},            // no row: the default stays
      {"<call_dir></call_dir>", "callDir", 0, "call_dir=both"},
      {"", "callDir", 0, "call_dir=both"},  // missing
      {"<presence>be_back</presence>", "presence", 8, "presence=be_back"},
      {"<call_state>early_media</call_state>", "callState", 1, "call_state=early_media"},
  };
  for (const Row& row : rows) {
    COpenURLOnEventItem item(phone.Key());
    Load(item, kItem, std::string("<open_url_on_event_item>") + row.stored + "</open_url_on_event_item>");
    EXPECT_EQ(Get(item, UTF8ToU16(row.apiName).c_str()), CVariant::FromLong(row.number)) << row.stored;
    const std::string key = std::string(row.savedAgain).substr(0, std::string(row.savedAgain).find('='));
    EXPECT_EQ(Elements(Saved(item, kItem), {key})[0], row.savedAgain) << row.stored;
  }
}

TEST_F(UrlActionSettingsTest, ApiWritesAndTheirStoredForm) {
  COpenURLOnEventItem item(phone.Key());
  // A number without a row is refused: the setting, and what a save writes, stay.
  EXPECT_TRUE(provider.Set(item, u"callDir", CVariant::FromLong(2)));
  EXPECT_FALSE(provider.Set(item, u"callDir", CVariant::FromLong(7)));
  EXPECT_EQ(Get(item, u"callDir"), CVariant::FromLong(2));
  const std::string saved = Saved(item, kItem);
  COpenURLOnEventItem reloaded(phone.Key());
  Load(reloaded, kItem, saved);
  EXPECT_EQ(Get(reloaded, u"callDir"), CVariant::FromLong(2));

  // The API name is "URL", the key "url"; "callState" is stored as "call_state".
  EXPECT_TRUE(provider.Set(item, u"URL", CVariant(u"http://h/{number}")));
  EXPECT_TRUE(provider.Set(item, u"callState", CVariant::FromLong(4)));
  EXPECT_FALSE(provider.Get(item, u"url").first);
  EXPECT_EQ(Elements(Saved(item, kItem), {"call_state", "url"}),
            (std::vector<std::string>{"call_state=hangup", "url=http://h/{number}"}));

  // The same number again still marks the setting modified.
  item.type.ResetModified();
  EXPECT_TRUE(provider.Set(item, u"type", CVariant::FromLong(0)));
  EXPECT_TRUE(item.type.IsModified());

  // "presence" follows the feature: refused, the state stays and the write still succeeds.
  EXPECT_TRUE(provider.Set(item, u"presence", CVariant::FromLong(5)));
  EXPECT_EQ(Get(item, u"presence"), CVariant::FromLong(5));
  // A state the table lacks (9, -1, 2^32 + 3 whose low 32 bits name one, a text) is refused,
  // where it was kept with an empty text that loaded as "not_available".
  for (const CVariant& value :
       {CVariant::FromLong(9), CVariant::FromLong(-1), CVariant::FromLong((int64_t{1} << 32) + 3), CVariant(u"3")}) {
    EXPECT_FALSE(provider.Set(item, u"presence", value)) << value.GetLong();
    EXPECT_EQ(Get(item, u"presence"), CVariant::FromLong(5));
  }
  EXPECT_EQ(Elements(Saved(item, kItem), {"presence"}), std::vector<std::string>{"presence=busy"});
  phone.Disable(u"presence");
  EXPECT_TRUE(provider.Set(item, u"presence", CVariant::FromLong(3)));
  EXPECT_EQ(Get(item, u"presence"), CVariant::FromLong(5));

  item.Reset();
  EXPECT_EQ(Elements(Saved(item, kItem), kKeys),
            (std::vector<std::string>{"type=never", "call_state=ringing", "call_dir=both", "presence=not_available",
                                      "method=url", "filter=", "url="}));
}

class UrlActionListTest : public UrlActionSettingsTest {
 protected:
  // The action an "addItem" call handed to its callback.
  COpenURLOnEventItem* Add() {
    provider.executed.clear();
    EXPECT_EQ(provider.Call(phone.list, u"addItem", {CVariant::ScriptHandle(1)}), CVariant(0));
    EXPECT_EQ(provider.executed.size(), 1u);
    return dynamic_cast<COpenURLOnEventItem*>(
        CAPIProviderManager::GetInstance().FindLiveObject(provider.executed.back().second[1].GetNumber()));
  }
  // "itemAt" index: the callback's code and object identity, and the method's answer.
  std::pair<CVariant, uint64_t> ItemAt(int64_t index) {
    provider.executed.clear();
    const CVariant answer =
        provider.Call(phone.list, u"itemAt", {CVariant::FromLong(index), CVariant::ScriptHandle(1)});
    EXPECT_EQ(provider.executed.size(), 1u);
    const auto& args = provider.executed.back().second;
    EXPECT_EQ(args[0], answer);
    return {answer, args[1].GetType() == CVariant::SCRIPTOBJECT ? args[1].GetNumber() : 0};
  }
  CVariant Count() { return Get(phone.list, u"count"); }
};

TEST_F(UrlActionListTest, AddListAndRemove) {
  EXPECT_EQ(Count(), CVariant::FromSize(0));
  EXPECT_EQ(ItemAt(0), std::make_pair(CVariant(12), uint64_t{0}));
  COpenURLOnEventItem* first = Add();
  COpenURLOnEventItem* second = Add();
  COpenURLOnEventItem* third = Add();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(ItemAt(1), std::make_pair(CVariant(0), second->GetIdentity()));
  EXPECT_EQ(ItemAt(-1), std::make_pair(CVariant(12), uint64_t{0}));
  EXPECT_EQ(ItemAt(3).first, CVariant(12));

  const uint64_t stale = first->GetIdentity();
  EXPECT_EQ(provider.Call(phone.list, u"removeItem", {CVariant::ScriptHandle(stale)}), CVariant(0));
  EXPECT_EQ(Count(), CVariant::FromSize(2));
  EXPECT_EQ(ItemAt(0).second, second->GetIdentity());
  EXPECT_EQ(ItemAt(1).second, third->GetIdentity());

  // Not a URL action: the list itself, a deleted action's stale id (through a second
  // provider too), a script function; a URL action of another list is not in this one.
  RecordingProvider other;
  CAPIProviderManager::GetInstance().AddProvider(&other);
  EXPECT_EQ(provider.Call(phone.list, u"removeItem", {CVariant::ScriptHandle(phone.list.GetIdentity())}), CVariant(3));
  EXPECT_EQ(other.Call(phone.list, u"removeItem", {CVariant::ScriptHandle(stale)}), CVariant(3));
  EXPECT_EQ(provider.Call(phone.list, u"removeItem", {CVariant(u"function")}), CVariant(3));
  CAPIProviderManager::GetInstance().RemoveProvider(&other);
  COpenURLOnEventItem foreign(phone.Key());
  EXPECT_EQ(provider.Call(phone.list, u"removeItem", {CVariant::ScriptHandle(foreign.GetIdentity())}), CVariant(0));
  EXPECT_EQ(Count(), CVariant::FromSize(2));

  // Arguments are checked first, no callback runs.
  provider.executed.clear();
  EXPECT_EQ(provider.Call(phone.list, u"itemAt", {CVariant::FromLong(0)}), CVariant(2));
  EXPECT_EQ(provider.Call(phone.list, u"addItem", {CVariant(u"x")}), CVariant(3));
  EXPECT_TRUE(provider.executed.empty());
  EXPECT_FALSE(provider.Set(phone.list, u"count", CVariant::FromSize(9)));

  phone.list.Reset();
  EXPECT_EQ(Count(), CVariant::FromSize(0));
}

TEST_F(UrlActionListTest, SaveLoadAndLoadAgainAppends) {
  Add()->URL = CPropertyString(u"http://first");
  COpenURLOnEventItem* second = Add();
  second->URL = CPropertyString(u"http://second");
  second->method.SetValue(static_cast<eOpenURLMethod_tag>(2));
  const std::string saved = Saved(phone.list, u"open_url_on_event");
  EXPECT_LT(saved.find("http://first"), saved.find("http://second"));

  COpenURLOnEvent loaded(phone.Key());
  Load(loaded, u"open_url_on_event", saved);
  ASSERT_EQ(loaded.GetCount(), 2u);
  EXPECT_EQ(loaded.GetAt(0)->URL.GetValue(), u"http://first");
  EXPECT_EQ(loaded.GetAt(1)->URL.GetValue(), u"http://second");
  EXPECT_EQ(static_cast<int>(loaded.GetAt(1)->method.GetValue()), 2);
  Load(loaded, u"open_url_on_event", saved);
  ASSERT_EQ(loaded.GetCount(), 4u);
  EXPECT_EQ(loaded.GetAt(3)->URL.GetValue(), u"http://second");
}

// A trigger runs its own actions in list order; other triggers run nothing.
TEST_F(UrlActionListTest, TriggerRunsItsActionsInOrder) {
  const struct {
    int type;
    const char16_t* text;
  } actions[] = {{1, u"first"}, {2, u"presence"}, {1, u"second"}};
  for (const auto& a : actions) {
    COpenURLOnEventItem* item = Add();
    item->type.SetValue(static_cast<eOpenURLType_tag>(a.type));
    item->method.SetValue(static_cast<eOpenURLMethod_tag>(1));
    item->URL = CPropertyString(a.text);
  }
  LogCapture log;
  auto programs = [&] {
    std::vector<std::string> out;
    for (const auto& line : log.Lines())
      if (line.text.rfind("OpenURL opening program  : ", 0) == 0) out.push_back(line.text.substr(27));
    return out;
  };
  phone.list.Execute(0, nullptr);
  phone.list.Execute(3, nullptr);
  EXPECT_TRUE(programs().empty());
  phone.list.Execute(2, nullptr);  // presence 0 equals the profile's state 0
  EXPECT_EQ(programs(), std::vector<std::string>{"presence"});
}

}  // namespace
}  // namespace urlactionstest
