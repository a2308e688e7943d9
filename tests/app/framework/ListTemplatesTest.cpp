// The list templates on small element classes of the test's own: XML and JSON round trips,
// a factory refusing an element, the no-save mark, reset, and the phone-aware variants.
#include <gtest/gtest.h>

#include <sstream>

#include "app/framework/PropertyArray.h"
#include "app/framework/RefCountPtrVector.h"

class CPhone {
 public:
  int id = 7;
};

namespace {

int g_entriesAlive = 0;

// An owned element of a TPropertyArray.
class CEntry : public CPersistent {
 public:
  CEntry() { ++g_entriesAlive; }
  explicit CEntry(CPhone* p) : phone(p) { ++g_entriesAlive; }
  ~CEntry() override { --g_entriesAlive; }
  void Persist(PropertyBag& bag, bool save) override { id.Persist(bag, u"id", save, false); }
  CPropertyString id;
  CPhone* phone = nullptr;
};

// A counted element of a TPersistentRefCountPtrVector.
class CItem : public TRefCount, public CPersistent {
 public:
  CItem() = default;
  explicit CItem(CPhone* p) : phone(p) {}
  void Persist(PropertyBag& bag, bool save) override {
    name.Persist(bag, u"name", save, false);
    if (!save) {
      std::u16string skip;
      if (bag.GetValue(u"skip", skip)) SetLoadDisabled(true);
    }
  }
  CPropertyString name;
  CPhone* phone = nullptr;
};

TRefCountPtr<CItem> NewItem(const char16_t* name) {
  auto* item = new CItem();
  item->AddRef();
  item->name = std::u16string(name);
  return TRefCountPtr<CItem>::Adopt(item);
}

std::string SaveXml(const std::function<void(PropertyBag&)>& persist, bool noSave = false) {
  CXMLParser doc;
  std::istringstream empty("<options/>");
  doc.Load(empty);
  CPropertyBag root(doc, u"options", noSave);
  persist(root);
  std::ostringstream out;
  doc.Save(out);
  return out.str();
}

void LoadXml(const std::string& xml, const std::function<void(PropertyBag&)>& persist, bool noSave = false) {
  CXMLParser doc;
  std::istringstream in(xml);
  ASSERT_TRUE(doc.Load(in));
  CPropertyBag root(doc, u"options", noSave);
  persist(root);
}

TEST(PropertyArray, XmlRoundTripKeepsOrderAndSkipsNoSaveItems) {
  TPropertyArray<CEntry> list;
  for (const char16_t* id : {u"b", u"a", u"c"}) {
    auto* e = new CEntry();
    e->id = std::u16string(id);
    list.Append(e);
  }
  list.GetAt(2)->SetSaveDisabled(true);
  std::string xml = SaveXml([&](PropertyBag& bag) { list.PersistItems(bag, u"error_message", true); });
  TPropertyArray<CEntry> loaded;
  LoadXml(xml, [&](PropertyBag& bag) { loaded.PersistItems(bag, u"error_message", false); });
  ASSERT_EQ(loaded.GetCount(), 2u) << xml;
  EXPECT_EQ(loaded[0]->id.GetValue(), u"b");
  EXPECT_EQ(loaded[1]->id.GetValue(), u"a");
  // Loading appends: a second load gives every entry twice.
  LoadXml(xml, [&](PropertyBag& bag) { loaded.PersistItems(bag, u"error_message", false); });
  EXPECT_EQ(loaded.GetCount(), 4u);
}

TEST(PropertyArray, NoSaveMarkIsCopiedIntoLoadedItems) {
  std::string xml = "<options><item><id>x</id></item></options>";
  TPropertyArray<CEntry> list;
  LoadXml(xml, [&](PropertyBag& bag) { list.PersistItems(bag, u"item", false); }, true);
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_TRUE(list[0]->IsSaveDisabled());
  std::string saved = SaveXml([&](PropertyBag& bag) { list.PersistItems(bag, u"item", true); });
  EXPECT_EQ(saved.find("<item"), std::string::npos);
}

TEST(PropertyArray, FactoryRefusalDisabledListAndReset) {
  std::string xml = "<options><item><id>keep</id></item><item><id>drop</id></item></options>";
  TPropertyArray<CEntry> list;
  LoadXml(xml, [&](PropertyBag& bag) {
    list.PersistItems(bag, u"item", false, [](PropertyBag& element) -> CEntry* {
      std::u16string id;
      element.GetValue(u"id", id);
      return id == u"drop" ? nullptr : new CEntry();
    });
  });
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(list[0]->id.GetValue(), u"keep");
  list.SetLoadDisabled(true);
  LoadXml(xml, [&](PropertyBag& bag) { list.PersistItems(bag, u"item", false); });
  EXPECT_EQ(list.GetCount(), 1u);
  int before = g_entriesAlive;
  list.Reset();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(g_entriesAlive, before - 1);
}

TEST(PropertyArray, BagWithoutNodeDoesNothing) {
  TPropertyArray<CEntry> list;
  list.Append(new CEntry());
  CXMLParser doc;
  CPropertyBag nowhere(doc, u"options", false);
  list.PersistItems(nowhere, u"item", true);
  list.PersistItems(nowhere, u"item", false);
  EXPECT_EQ(list.GetCount(), 1u);
}

TEST(PropertyArray, DestructionDeletesEveryElement) {
  int before = g_entriesAlive;
  {
    TPropertyArray<CEntry> list;
    list.Append(new CEntry());
    list.Append(new CEntry());
    EXPECT_EQ(g_entriesAlive, before + 2);
    TPropertyArray<CEntry> moved(std::move(list));
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(moved.GetCount(), 2u);
  }
  EXPECT_EQ(g_entriesAlive, before);
}

TEST(PropertyArray, VariantItemsAsJsonArray) {
  TPropertyArray<CPropertyVariant> params;
  params.Append(new CPropertyVariant(CVariant(u"text")));
  params.Append(new CPropertyVariant(CVariant(42)));
  params.Append(new CPropertyVariant(CVariant::FromBool(true)));
  params.Append(new CPropertyVariant(CVariant()));  // no JSON form: no element
  CJSONParser doc;
  std::istringstream empty("{}");
  ASSERT_TRUE(doc.Load(empty));
  CPropertyBag root(doc, false);
  params.PersistArray(root, u"params", true);
  std::ostringstream out;
  doc.Save(out);
  std::string compact;
  for (char c : out.str())
    if (c != ' ' && c != '\n') compact += c;
  EXPECT_EQ(compact, "{\"params\":[\"text\",42,true]}");
  CJSONParser again;
  std::istringstream in(out.str());
  ASSERT_TRUE(again.Load(in));
  CPropertyBag back(again, false);
  TPropertyArray<CPropertyVariant> loaded;
  loaded.PersistArray(back, u"params", false);
  ASSERT_EQ(loaded.GetCount(), 3u);
  EXPECT_EQ(loaded[0]->GetValue().GetText(), u"text");
  EXPECT_EQ(loaded[1]->GetValue().GetNumber(), 42u);
  EXPECT_EQ(loaded[2]->GetValue().GetType(), CVariant::BOOLEAN);
  CJSONParser notArray;
  std::istringstream scalar("{\"params\": 5}");
  ASSERT_TRUE(notArray.Load(scalar));
  CPropertyBag scalarBag(notArray, false);
  TPropertyArray<CPropertyVariant> none;
  none.PersistArray(scalarBag, u"params", false);
  EXPECT_EQ(none.GetCount(), 0u);
}

TEST(PhoneAwarePropertyArray, ItemsAreMadeWithThePhone) {
  CPhone phone;
  TPhoneAwarePropertyArray<CEntry> list(&phone);
  LoadXml("<options><action><id>1</id></action></options>",
          [&](PropertyBag& bag) { list.PersistItems(bag, u"action", false); });
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(list[0]->phone, &phone);
}

TEST(PersistentRefCountPtrVector, XmlRoundTripSkipsNoSaveAndLoadDisabledItems) {
  TPersistentRefCountPtrVector<CItem> list;
  list.Append(NewItem(u"one"));
  list.Append(NewItem(u"two"));
  list.GetAt(1)->SetSaveDisabled(true);
  std::string xml = SaveXml([&](PropertyBag& bag) { list.PersistItems(bag, u"account", true, nullptr); });
  EXPECT_NE(xml.find("one"), std::string::npos);
  EXPECT_EQ(xml.find("two"), std::string::npos);
  TPersistentRefCountPtrVector<CItem> loaded;
  auto factory = [](PropertyBag&) { return NewItem(u""); };
  LoadXml(xml + "", [&](PropertyBag& bag) { loaded.PersistItems(bag, u"account", false, factory); });
  ASSERT_EQ(loaded.GetCount(), 1u);
  EXPECT_EQ(loaded[0]->name.GetValue(), u"one");
  EXPECT_EQ(loaded[0]->GetRefCount(), 1);
  TPersistentRefCountPtrVector<CItem> partial;
  LoadXml("<options><account><name>a</name><skip>1</skip></account><account><name>b</name></account></options>",
          [&](PropertyBag& bag) { partial.PersistItems(bag, u"account", false, factory); }, true);
  ASSERT_EQ(partial.GetCount(), 1u);
  EXPECT_EQ(partial[0]->name.GetValue(), u"b");
  EXPECT_TRUE(partial[0]->IsSaveDisabled());
}

TEST(PersistentRefCountPtrVector, FactoryFindingExistingItemsUpdatesInPlace) {
  TPersistentRefCountPtrVector<CItem> list;
  list.Append(NewItem(u"a"));
  TRefCountPtr<CItem> existing(list.GetAt(0));
  // The factory answers the item already listed (as the feature list does) or nothing.
  auto find = [&](PropertyBag& element) -> TRefCountPtr<CItem> {
    std::u16string name;
    element.GetValue(u"name", name);
    return name == u"a" ? existing : TRefCountPtr<CItem>();
  };
  LoadXml("<options><f><name>a</name></f><f><name>unknown</name></f></options>",
          [&](PropertyBag& bag) { list.PersistItems(bag, u"f", false, find); });
  EXPECT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(list.GetAt(0), existing.Get());
}

TEST(PersistentRefCountPtrVector, ResetReleasesEveryItem) {
  TPersistentRefCountPtrVector<CItem> list;
  TRefCountPtr<CItem> watcher = NewItem(u"w");
  list.Append(watcher);
  EXPECT_EQ(watcher->GetRefCount(), 2);
  list.Append(NewItem(u"x"));
  list.Reset();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(watcher->GetRefCount(), 1);
  list.Append(watcher);
  list.Append(watcher);
  EXPECT_TRUE(list.Remove(watcher.Get()));
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_FALSE(list.Remove(watcher.Get()));
}

TEST(PhoneAwarePersistentRefCountPtrVector, DefaultFactoryHandsThePhone) {
  CPhone phone;
  TPhoneAwarePersistentRefCountPtrVector<CItem> accounts(&phone);
  LoadXml("<options><account><name>x</name></account><account><name>y</name></account></options>",
          [&](PropertyBag& bag) { accounts.PersistItems(bag, u"account", false, nullptr); });
  ASSERT_EQ(accounts.GetCount(), 2u);
  EXPECT_EQ(accounts[0]->phone, &phone);
  EXPECT_EQ(accounts[1]->name.GetValue(), u"y");
  EXPECT_EQ(accounts[1]->GetRefCount(), 1);
}

}  // namespace
