// The feature tree through its manager: the catalogue's shape, "check" and "find" driven by
// name through a provider, argument codes, loaded documents that disable entries, mode
// texts, and the saved document.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../framework/RecordingProvider.h"
#include "../framework/TestSupport.h"
#include "app/features/FeaturePermissionsManager.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/PersistentParser.h"

namespace {

class FeatureTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { manager_ = std::make_unique<CFeaturePermissionsManager>(); }

  // Loads an XML document whose root is "feature" into the tree.
  void Load(const std::string& xml) {
    TempDir dir;
    WriteBytes(dir.File8("f.xml"), xml);
    ASSERT_TRUE(manager_->PersistXMLFile(dir.File("f.xml"), u"feature", false, false));
  }
  CFeaturePermission* Entry(const std::u16string& name) { return manager_->FindByName(name).Get(); }

  std::unique_ptr<CFeaturePermissionsManager> manager_;  // a phone member, not counted
  RecordingProvider provider_;
};

int CountAll(const CFeaturePermissions& list) {
  int n = 0;
  for (const auto& e : list) n += 1 + CountAll(e->GetChildren());
  return n;
}

TEST_F(FeatureTreeTest, CatalogueShape) {
  EXPECT_EQ(manager_->GetCount(), 19u);
  EXPECT_EQ(CountAll(*manager_), 118);
  EXPECT_EQ(manager_->GetAt(0)->GetName(), u"rpc_api_server");
  EXPECT_EQ(manager_->GetAt(18)->GetName(), u"codec");

  // The codec walk in pre-order, every codec entry whatever its state.
  std::vector<int> ids;
  std::function<void(const CFeaturePermissions&)> walk = [&](const CFeaturePermissions& list) {
    for (const auto& e : list) {
      if (e->GetCodecId() != -1) ids.push_back(e->GetCodecId());
      walk(e->GetChildren());
    }
  };
  walk(*manager_);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 6, 16, 24, 28, 34, 38, 31, 32, 7, 25, 26, 29, 35, 36, 37, 39}));

  CFeaturePermission* g722 = Entry(u"codec_g722");
  ASSERT_NE(g722, nullptr);
  EXPECT_EQ(g722->GetPriority(), 2);
  EXPECT_TRUE(g722->IsCodecDefaultEnabled());
  EXPECT_EQ(g722->GetParent(), Entry(u"codec_wideband"));
  EXPECT_EQ(Entry(u"codec")->FindByCodecID(ECODEC_H264).Get(), Entry(u"codec_h264"));
  CFeaturePermission* sip = Entry(u"sip");
  EXPECT_EQ(sip->GetCodecId(), -1);
  EXPECT_EQ(sip->GetPriority(), INT_MAX);
  EXPECT_FALSE(sip->IsCodecDefaultEnabled());
}

TEST_F(FeatureTreeTest, CheckAndAvailableTable) {
  Load(R"(<feature>
    <feature><name>call</name><enabled>false</enabled><mode>normal</mode></feature>
    <feature><name>codec</name><enabled>true</enabled><mode>normal</mode>
      <feature><name>codec_wideband</name><enabled>false</enabled><mode>normal</mode></feature>
    </feature>
  </feature>)");
  struct Row {
    std::u16string name;
    bool check;
  } rows[] = {
      {u"sip", true},
      {u"SIP", false},
      {u"", false},
      {u"no_such_feature", false},
      {u"call", false},
      {u"call_recording", false},       // its parent was disabled by the document
      {u"call_recording_mode", false},  // and so is a grandchild
      {u"codec_wideband", false},
      {u"codec_g722", false},
      {u"codec_opus_full", false},
      {u"codec_pcmu", true},
      {u"codec_video", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.name));
    CVariant r = provider_.Call(*manager_, u"check", {CVariant(row.name)});
    ASSERT_EQ(r.GetType(), CVariant::BOOLEAN);
    EXPECT_EQ(r.GetBool(), row.check);
    EXPECT_EQ(manager_->IsFeatureEnabled(row.name), row.check);
    if (CFeaturePermission* e = Entry(row.name)) {
      auto available = provider_.Get(*e, u"available");
      EXPECT_TRUE(available.first);
      EXPECT_EQ(available.second.GetBool(), row.check);
    }
  }
  // Its own flag still reads true.
  EXPECT_TRUE(provider_.Get(*Entry(u"codec_g722"), u"enabled").second.GetBool());
}

TEST_F(FeatureTreeTest, ArgumentCodes) {
  struct Row {
    const char16_t* method;
    std::vector<CVariant> args;
    int code;
  } rows[] = {
      {u"check", {}, 2},
      {u"check", {CVariant(5)}, 3},
      {u"find", {CVariant(u"sip")}, 2},
      {u"find", {CVariant(5), CVariant::ScriptHandle(9)}, 3},
      {u"find", {CVariant(u"sip"), CVariant(u"not a callback")}, 3},
      {u"saveToFile", {}, 2},
      {u"saveToFile", {CVariant::FromBool(true)}, 3},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.method));
    CVariant r = provider_.Call(*manager_, row.method, row.args);
    EXPECT_EQ(r.GetType(), CVariant::LONG);
    EXPECT_EQ(r.GetLong(), row.code);
  }
  EXPECT_TRUE(provider_.executed.empty());
}

TEST_F(FeatureTreeTest, FindRunsTheCallback) {
  CVariant callback = CVariant::ScriptHandle(77);
  CVariant found = provider_.Call(*manager_, u"find", {CVariant(u"codec_g722"), callback});
  EXPECT_EQ(found.GetLong(), 0);
  ASSERT_EQ(provider_.executed.size(), 1u);
  EXPECT_EQ(provider_.executed[0].first.GetNumber(), 77u);
  const std::vector<CVariant>& args = provider_.executed[0].second;
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].GetLong(), 0);
  ASSERT_EQ(args[1].GetType(), CVariant::SCRIPTOBJECT);
  CFeaturePermission* g722 = Entry(u"codec_g722");
  EXPECT_EQ(args[1].GetNumber(), g722->GetIdentity());
  auto parent = provider_.Get(*g722, u"parent");
  EXPECT_EQ(parent.second.GetNumber(), Entry(u"codec_wideband")->GetIdentity());
  EXPECT_EQ(provider_.Get(*g722, u"codecID").second.GetLong(), 7);
  EXPECT_EQ(provider_.Get(*g722, u"priority").second.GetLong(), 2);
  EXPECT_EQ(provider_.Get(*g722, u"name").second.GetText(), u"codec_g722");
  // A top-level entry has no parent value; mode reads as its number.
  EXPECT_TRUE(provider_.Get(*Entry(u"sip"), u"parent").second.IsEmpty());
  EXPECT_EQ(provider_.Get(*Entry(u"sip_tcp_tls"), u"mode").second.GetLong(), ePermissionModeAdvertize);
  // Every property is read-only.
  EXPECT_FALSE(provider_.Set(*g722, u"enabled", CVariant::FromBool(false)));
  EXPECT_FALSE(provider_.Set(*g722, u"name", CVariant(u"x")));
  EXPECT_TRUE(g722->enabled.GetValue());

  CVariant missing = provider_.Call(*manager_, u"find", {CVariant(u"nothing"), callback});
  EXPECT_EQ(missing.GetLong(), 1);
  ASSERT_EQ(provider_.executed.size(), 2u);
  EXPECT_EQ(provider_.executed[1].second[0].GetLong(), 1);
  EXPECT_TRUE(provider_.executed[1].second[1].IsEmpty());
}

TEST_F(FeatureTreeTest, LoadedModesAndUnknownEntries) {
  Load(R"(<feature>
    <feature><name>sip</name><enabled>true</enabled><mode>HIDE</mode>
      <feature><name>kpml</name><enabled>true</enabled><mode>sometimes</mode></feature>
    </feature>
    <feature><name>invented</name><enabled>false</enabled><mode>hide</mode>
      <feature><name>chat</name><enabled>false</enabled><mode>hide</mode></feature>
    </feature>
    <feature><name>codec_pcmu</name><enabled>false</enabled><mode>hide</mode></feature>
    <feature><name>codec</name><enabled>true</enabled><mode>normal</mode>
      <feature><name>codec_gsm</name><enabled>true</enabled><mode>normal</mode>
        <priority>40</priority><codec_id>1</codec_id></feature>
    </feature>
  </feature>)");
  CFeaturePermission* sip = Entry(u"sip");
  EXPECT_EQ(sip->mode.GetValue(), ePermissionModeHide);
  EXPECT_EQ(sip->mode.GetText(), u"HIDE");  // kept as written
  CFeaturePermission* kpml = Entry(u"kpml");
  EXPECT_EQ(kpml->mode.GetValue(), ePermissionModeAdvertize);
  EXPECT_EQ(kpml->mode.GetText(), u"advertize");
  // Nothing is created for an unknown name, and what is nested in it is skipped.
  EXPECT_EQ(CountAll(*manager_), 118);
  EXPECT_TRUE(manager_->IsFeatureEnabled(u"chat"));
  // An element at another level than its entry is ignored.
  EXPECT_TRUE(manager_->IsFeatureEnabled(u"codec_pcmu"));
  EXPECT_EQ(manager_->GetCount(), 19u);
  EXPECT_EQ(Entry(u"codec_gsm")->GetPriority(), 40);
}

TEST_F(FeatureTreeTest, ResetKeepsMode) {
  CFeaturePermission* e = Entry(u"codec_g722");
  e->Reset();
  EXPECT_EQ(e->GetName(), u"");
  EXPECT_FALSE(e->present.GetValue());
  EXPECT_FALSE(e->enabled.GetValue());
  EXPECT_EQ(e->GetCodecId(), -1);
  EXPECT_EQ(e->GetPriority(), INT_MAX);
  EXPECT_EQ(e->mode.GetValue(), ePermissionModeNormal);
  Entry(u"sip")->Reset();
  EXPECT_EQ(CountAll(*manager_), 118 - 11);  // its eleven descendants are released
}

TEST_F(FeatureTreeTest, SaveToFileWritesTheTreeInOrder) {
  TempDir dir;
  std::u16string path = dir.File("tree.xml");
  // Twice: the second save replaces the first.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(provider_.Call(*manager_, u"saveToFile", {CVariant(path)}).GetLong(), 0);

  xmlDocPtr doc = xmlReadFile(dir.File8("tree.xml").c_str(), nullptr, 0);
  ASSERT_NE(doc, nullptr);
  xmlNodePtr root = xmlDocGetRootElement(doc);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "feature");
  std::vector<std::string> names;
  for (xmlNodePtr n = root->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    EXPECT_STREQ(reinterpret_cast<const char*>(n->name), "feature");
    for (xmlNodePtr c = n->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(c->name)) == "name") {
        xmlChar* text = xmlNodeGetContent(c);
        names.emplace_back(reinterpret_cast<const char*>(text));
        xmlFree(text);
      }
      // Entries without a codec have neither priority nor codec_id.
      EXPECT_STRNE(reinterpret_cast<const char*>(c->name), "codec_id");
    }
  }
  xmlFreeDoc(doc);
  EXPECT_EQ(names, (std::vector<std::string>{"rpc_api_server", "sip", "iax", "http_phone_control", "msrp",
                                             "conference", "general", "gui_features", "command_line", "call",
                                             "account", "automation", "chat", "contacts", "sms",
                                             "external_devices", "integration", "narvio", "codec"}));

  // What was saved loads back into the same positions.
  std::string saved = ReadBytes(dir.File8("tree.xml"));
  EXPECT_NE(saved.find("<codec_id>39</codec_id>"), std::string::npos);
  Load(saved);
  EXPECT_EQ(CountAll(*manager_), 118);
}

TEST_F(FeatureTreeTest, SaveToFileReportsAFailedWrite) {
  LogCapture log;
  CVariant r = provider_.Call(*manager_, u"saveToFile", {CVariant(u"/nonexistent-dir/sub/tree.xml")});
  EXPECT_EQ(r.GetType(), CVariant::LONG);
  EXPECT_EQ(r.GetLong(), 1);
  bool logged = false;
  for (const auto& line : log.Lines()) logged |= line.level == eLogLevelError && line.text.find("tree.xml") != std::string::npos;
  EXPECT_TRUE(logged);
}

}  // namespace
