// The custom property tree: the API methods on a node and its children, the typed XML form
// it saves and loads, and names that cannot be element names (left out of the file, which
// stays readable).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../framework/RecordingProvider.h"
#include "../framework/TestSupport.h"
#include "app/base/CustomProperty.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/PropertyBag.h"

namespace {

class CustomPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CAPIProviderManager::GetInstance().AddProvider(&provider_);
    root_ = MakeCounted<CCustomProperty>(u"custom_properties");
    root_->SetSubtree();
  }
  void TearDown() override { CAPIProviderManager::GetInstance().RemoveProvider(&provider_); }

  CVariant Call(CCustomProperty& node, const char16_t* method, std::vector<CVariant> args = {}) {
    return provider_.Call(node, method, std::move(args));
  }
  // The section "gui" holding the tree, as saved.
  std::string Save(CCustomProperty& node) {
    std::istringstream in("<?xml version=\"1.0\"?>\n<gui/>\n");
    CXMLParser parser;
    EXPECT_TRUE(parser.Load(in));
    {
      CPropertyBag section(parser, u"gui", false);
      node.Persist(section, true);
    }
    std::ostringstream out;
    parser.Save(out);
    std::string text = out.str();
    const size_t from = text.find("<gui>");
    return from == std::string::npos ? "" : text.substr(from);
  }
  void Load(CCustomProperty& node, const std::string& inner) {
    std::istringstream in("<?xml version=\"1.0\"?>\n<gui>" + inner + "</gui>\n");
    CXMLParser parser;
    ASSERT_TRUE(parser.Load(in));
    CPropertyBag section(parser, u"gui", false);
    node.Persist(section, false);
  }
  CCustomProperty* Child(const char16_t* name) { return root_->FindChild(name); }

  RecordingProvider provider_;
  TRefCountPtr<CCustomProperty> root_;
};

TEST_F(CustomPropertyTest, MethodRows) {
  const CVariant callback = CVariant::ScriptHandle(77);
  struct Row {
    const char* what;
    const char16_t* method;
    std::vector<CVariant> args;
    const char16_t* on;  // the child the method is called on; null for the root
    CVariant result;
  };
  const Row rows[] = {
      {"a boolean child", u"addBoolean", {CVariant(u"flag"), CVariant::FromBool(true)}, nullptr, CVariant(0)},
      {"its value", u"getBoolean", {}, u"flag", CVariant::FromBool(true)},
      {"a grandchild under the boolean node",
       u"addLong",
       {CVariant(u"inner"), CVariant::FromLong(5)},
       u"flag",
       CVariant(0)},
      {"the boolean node turned into a string",
       u"addString",
       {CVariant(u"flag"), CVariant(u"text")},
       nullptr,
       CVariant(0)},
      {"its new type", u"getType", {}, u"flag", CVariant(2)},
      {"its text", u"getString", {}, u"flag", CVariant(u"text")},
      {"the highest 32-bit number", u"addLong", {CVariant(u"n"), CVariant::FromLong(2147483647)}, nullptr,
       CVariant(0)},
      {"read back", u"getLong", {}, u"n", CVariant::FromLong(2147483647)},
      {"the lowest 32-bit number", u"addLong", {CVariant(u"n"), CVariant::FromLong(-2147483648LL)}, nullptr,
       CVariant(0)},
      {"read back negative", u"getLong", {}, u"n", CVariant::FromLong(-2147483648LL)},
      {"getString on a long", u"getString", {}, u"n", CVariant(3)},
      {"getLong on a string", u"getLong", {}, u"flag", CVariant(1)},
      {"a subtree", u"addSubtree", {CVariant(u"panel")}, nullptr, CVariant(0)},
      {"getBoolean on a subtree", u"getBoolean", {}, u"panel", CVariant(1)},
      {"the empty name is a name", u"addString", {CVariant(u""), CVariant(u"empty")}, nullptr, CVariant(0)},
      {"too few arguments", u"addBoolean", {CVariant(u"x")}, nullptr, CVariant(2)},
      {"a number for a name", u"addString", {CVariant(1), CVariant(u"v")}, nullptr, CVariant(3)},
      {"remove of no child", u"remove", {CVariant(u"nobody")}, nullptr, CVariant(0)},
      {"findChild of no child", u"findChild", {CVariant(u"nobody"), callback}, nullptr, CVariant(1)},
      {"findChild with a text for the callback", u"findChild", {CVariant(u"n"), CVariant(u"cb")}, nullptr, CVariant(3)},
      {"findChild of a child", u"findChild", {CVariant(u"n"), callback}, nullptr, CVariant(0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CCustomProperty* node = row.on ? Child(row.on) : root_.Get();
    ASSERT_NE(node, nullptr);
    const CVariant got = Call(*node, row.method, row.args);
    EXPECT_EQ(got.GetType(), row.result.GetType());
    EXPECT_EQ(got.GetNumber(), row.result.GetNumber());
    EXPECT_EQ(got.GetText(), row.result.GetText());
  }
  // The callbacks: one for "not found" with (1, empty), one for the found child; the failed
  // argument check ran none.
  ASSERT_EQ(provider_.executed.size(), 2u);
  EXPECT_EQ(provider_.executed[0].first.GetNumber(), 77u);
  EXPECT_EQ(provider_.executed[0].second[0].GetLong(), 1);
  EXPECT_TRUE(provider_.executed[0].second[1].IsEmpty());
  EXPECT_EQ(provider_.executed[1].second[0].GetLong(), 0);
  EXPECT_EQ(provider_.executed[1].second[1].GetNumber(), Child(u"n")->GetIdentity());

  // A value past 32 bits is refused with the range, where its low bits were kept (4294967297
  // as 1, 2147483648 as -2147483648): the child keeps its value.
  for (const int64_t past : {int64_t{4294967297}, int64_t{2147483648}, int64_t{-2147483649}}) {
    TAPIMethodContext context(&provider_, {CVariant(u"n"), CVariant::FromLong(past)});
    EXPECT_FALSE(root_->CallMethod(u"addLong", context)) << past;
    EXPECT_EQ(U16ToUTF8(context.errorText), "argument 2 must be a whole number from -2147483648 to 2147483647");
  }
  EXPECT_EQ(Call(*Child(u"n"), u"getLong").GetLong(), -2147483648LL);

  // The string node kept the child it had as a boolean; the empty name is its own child.
  EXPECT_NE(Child(u"flag")->FindChild(u"inner"), nullptr);
  EXPECT_EQ(Call(*Child(u""), u"getString").GetText(), u"empty");
  EXPECT_EQ(Call(*root_, u"remove", {CVariant(u"n")}).GetLong(), 0);
  EXPECT_EQ(Child(u"n"), nullptr);
  EXPECT_FALSE(provider_.Set(*root_, u"name", CVariant(u"other")));
  EXPECT_EQ(provider_.Get(*root_, u"name").second.GetText(), u"custom_properties");
}

TEST_F(CustomPropertyTest, SavesTypedElementsNewestFirst) {
  Call(*root_, u"addString", {CVariant(u"greeting"), CVariant(u"hi <there>")});
  Call(*root_, u"addBoolean", {CVariant(u"compact"), CVariant::FromBool(true)});
  Call(*root_, u"addLong", {CVariant(u"count"), CVariant::FromLong(-3)});
  Call(*root_, u"addSubtree", {CVariant(u"panel")});
  Call(*Child(u"panel"), u"addSubtree", {CVariant(u"empty")});
  EXPECT_EQ(Save(*root_),
            "<gui>\n  <custom_properties type=\"subtree\">\n"
            "    <panel type=\"subtree\">\n      <empty type=\"subtree\"/>\n    </panel>\n"
            "    <count type=\"long\">-3</count>\n    <compact type=\"boolean\">true</compact>\n"
            "    <greeting type=\"string\">hi &lt;there&gt;</greeting>\n  </custom_properties>\n</gui>\n");

  // A node without a value and not a subtree writes nothing.
  auto plain = MakeCounted<CCustomProperty>(u"plain");
  EXPECT_EQ(Save(*plain), "");
}

// A name the page chose that XML cannot hold as an element name is left out of the file
// (one log line names it); the rest is saved and the file loads again.
TEST_F(CustomPropertyTest, NodesWhoseNamesAreNoElementNamesAreNotWritten) {
  LogCapture log;
  for (const char16_t* bad : {u"", u"a b", u"1st", u"x:y", u"<tag>"})
    Call(*root_, u"addString", {CVariant(bad), CVariant(u"lost")});
  Call(*root_, u"addSubtree", {CVariant(u"ok")});
  Call(*Child(u"ok"), u"addBoolean", {CVariant(u"a&b"), CVariant::FromBool(true)});
  Call(*Child(u"ok"), u"addLong", {CVariant(u"kept"), CVariant::FromLong(7)});
  const std::string saved = Save(*root_);
  EXPECT_EQ(saved,
            "<gui>\n  <custom_properties type=\"subtree\">\n    <ok type=\"subtree\">\n"
            "      <kept type=\"long\">7</kept>\n    </ok>\n  </custom_properties>\n</gui>\n");
  size_t named = 0;
  for (const auto& line : log.Lines()) named += line.text.find("a b") != std::string::npos;
  EXPECT_EQ(named, 1u);

  auto loaded = MakeCounted<CCustomProperty>(u"custom_properties");
  loaded->SetSubtree();
  std::istringstream in("<?xml version=\"1.0\"?>\n" + saved);
  CXMLParser parser;
  ASSERT_TRUE(parser.Load(in));
  CPropertyBag section(parser, u"gui", false);
  loaded->Persist(section, false);
  ASSERT_NE(loaded->FindChild(u"ok"), nullptr);
  EXPECT_NE(loaded->FindChild(u"ok")->FindChild(u"kept"), nullptr);
}

TEST_F(CustomPropertyTest, LoadRows) {
  struct Row {
    const char* element;  // one child of custom_properties
    const char16_t* name;
    int type;
    CVariant value;  // what the getter of that type gives
  };
  const Row rows[] = {
      {"<v type=\"Boolean\">true</v>", u"v", 2, CVariant(u"true")},  // the type is matched exactly
      {"<v type=\"boolean\">YES</v>", u"v", 3, CVariant::FromBool(true)},
      {"<v type=\"boolean\">maybe</v>", u"v", 3, CVariant::FromBool(false)},
      {"<v type=\"boolean\">Off</v>", u"v", 3, CVariant::FromBool(false)},
      {"<v type=\"long\">12abc</v>", u"v", 1, CVariant::FromLong(12)},
      {"<v type=\"long\">abc</v>", u"v", 1, CVariant::FromLong(0)},
      {"<v type=\"long\">4294967297</v>", u"v", 1, CVariant::FromLong(1)},
      {"<v type=\"long\">99999999999999999999</v>", u"v", 1, CVariant::FromLong(0)},
      {"<v type=\"datetime\">2026-01-01</v>", u"v", 2, CVariant(u"2026-01-01")},
      {"<v type=\"\">plain</v>", u"v", 2, CVariant(u"plain")},
      {"<v type=\"subtree\"><v type=\"long\">3</v></v>", u"v", 7, CVariant()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.element);
    auto root = MakeCounted<CCustomProperty>(u"custom_properties");
    root->SetSubtree();
    Load(*root, std::string("<custom_properties type=\"subtree\">") + row.element + "</custom_properties>");
    CCustomProperty* child = root->FindChild(row.name);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetType(), row.type);
    const char16_t* getter = row.type == 1 ? u"getLong" : row.type == 3 ? u"getBoolean" : u"getString";
    if (row.type == 7) {
      // A subtree reads its children from its own element: the inner v is its child.
      ASSERT_NE(child->FindChild(u"v"), nullptr);
      EXPECT_EQ(Call(*child->FindChild(u"v"), u"getLong").GetLong(), 3);
      continue;
    }
    const CVariant got = Call(*child, getter);
    EXPECT_EQ(got.GetType(), row.value.GetType());
    EXPECT_EQ(got.GetNumber(), row.value.GetNumber());
    EXPECT_EQ(got.GetText(), row.value.GetText());
  }
}

TEST_F(CustomPropertyTest, LoadKeepsUnmentionedChildrenSkipsUntypedAndReversesTheOrder) {
  Call(*root_, u"addString", {CVariant(u"mine"), CVariant(u"kept")});
  Load(*root_,
       "<custom_properties type=\"subtree\"><first type=\"long\">1</first><untyped>x</untyped>"
       "<second type=\"string\">a</second><second type=\"string\">b</second>"
       "<group type=\"subtree\"><x type=\"long\">1</x><y type=\"long\">2</y></group></custom_properties>");
  EXPECT_EQ(Call(*Child(u"mine"), u"getString").GetText(), u"kept");
  EXPECT_EQ(Call(*Child(u"second"), u"getString").GetText(), u"b");  // the later one wins
  EXPECT_EQ(Child(u"untyped"), nullptr);
  EXPECT_EQ(Save(*root_),
            "<gui>\n  <custom_properties type=\"subtree\">\n"
            "    <group type=\"subtree\">\n      <y type=\"long\">2</y>\n      <x type=\"long\">1</x>\n    </group>\n"
            "    <second type=\"string\">b</second>\n    <first type=\"long\">1</first>\n"
            "    <mine type=\"string\">kept</mine>\n  </custom_properties>\n</gui>\n");

  // A section without the root element loads nothing.
  Load(*root_, "<other/>");
  EXPECT_NE(Child(u"group"), nullptr);
  root_->Clear();
  EXPECT_EQ(root_->GetType(), 0);
  EXPECT_TRUE(root_->GetChildren().empty());
}

}  // namespace
