// Vendor headset plug-ins: the acceptance check against certificates and signed libraries the
// test makes with the openssl program (a CA pair standing in for the build's, an intermediate,
// leaves, a self-signed one and a foreign root), a description's manifest form, and the
// container's discovery, lists, Config.xml form and API codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "../framework/RecordingProvider.h"
#include "CompactXml.h"
#include "PluginPKI.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/TextConvert.h"
#include "app/options/ThirdPartyPlugins.h"
#include "peer/temp_folder.h"

namespace {

using hid::thirdParty::CPluginConfig;
using hid::thirdParty::CPlugins;
namespace fs = std::filesystem;
using namespace plugintest;

PluginPKI* pki = nullptr;

class ThirdPartyPluginsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki = new PluginPKI;
    // The test's CA pair stands in for the build's: the first fill holds for the process.
    hid::thirdParty::FillBuiltInCAList(UTF8ToU16(pki->Pem("root") + pki->Pem("ca2")));
  }
  static void TearDownTestSuite() {
    delete pki;
    pki = nullptr;
  }
  void SetUp() override {
    CAPIProviderManager::GetInstance().AddProvider(&provider_);
    folder_ = peertest::MakeTempFolder("vorlan-plugin-folder");
  }
  void TearDown() override {
    CAPIProviderManager::GetInstance().RemoveProvider(&provider_);
    fs::remove_all(folder_);
  }

  // An acceptable description: the leaf issued by the second built-in CA signed lib.so.
  static TRefCountPtr<CPluginConfig> Good(const std::string& name = "Acme") {
    auto c = MakeCounted<CPluginConfig>();
    c->name = CPropertyString(UTF8ToU16(name));
    c->version = CPropertyIntegerBase<int>(3);
    c->vendorName = CPropertyString(u"Acme Co");
    c->description = CPropertyString(u"Acme headsets");
    c->pluginPath = CPropertyString(UTF8ToU16(pki->Path("lib.so")));
    c->certificatePEM = CPropertyString(UTF8ToU16(pki->Pem("leaf")));
    c->signature = CPropertyString(UTF8ToU16(pki->Sign(pki->Path("lib.so"), "leaf")));
    return c;
  }
  static std::string Manifest(CPluginConfig& c) {
    CXMLParser xml;
    c.PersistXML(xml, u"vorlan_plugin", true);
    std::ostringstream out;
    xml.Save(out);
    return out.str();
  }
  void AddManifest(const std::string& file, CPluginConfig& c) { WriteText(folder_ + "/" + file, Manifest(c)); }
  static std::vector<std::string> Names(const std::vector<TRefCountPtr<CPluginConfig>>& list) {
    std::vector<std::string> names;
    for (const auto& p : list) names.push_back(U16ToUTF8(p->name.GetValue()));
    return names;
  }
  static std::vector<std::string> Names(const hid::thirdParty::CAPIPersistentPluginConfigList& list) {
    std::vector<std::string> names;
    for (const auto& p : list) names.push_back(U16ToUTF8(p->name.GetValue()));
    return names;
  }
  CVariant Code(CAPIObject& o, const std::u16string& method, std::vector<CVariant> args) {
    return provider_.Call(o, method, std::move(args));
  }

  RecordingProvider provider_;
  std::string folder_;
};

TEST_F(ThirdPartyPluginsTest, AcceptanceCheck) {
  const std::u16string leafI = UTF8ToU16(pki->Pem("leafI"));
  const std::u16string inter = UTF8ToU16(pki->Pem("inter"));
  const std::string sigI = pki->Sign(pki->Path("lib.so"), "leafI");
  const struct {
    const char* what;
    std::function<void(CPluginConfig&)> change;
    bool accepted;
  } rows[] = {
      {"as made", [](CPluginConfig&) {}, true},
      {"no name", [](CPluginConfig& c) { c.name = CPropertyString(); }, false},
      {"no description", [](CPluginConfig& c) { c.description = CPropertyString(); }, false},
      {"no vendor name", [](CPluginConfig& c) { c.vendorName = CPropertyString(); }, false},
      {"version 0", [](CPluginConfig& c) { c.version = CPropertyIntegerBase<int>(0); }, false},
      {"x86", [](CPluginConfig& c) { c.architecture = hid::thirdParty::ePluginArchitectureX86; }, false},
      {"a folder as library", [](CPluginConfig& c) { c.pluginPath = UTF8ToU16(pki->Path("folder.so")); }, false},
      {"an empty library", [](CPluginConfig& c) { c.pluginPath = UTF8ToU16(pki->Path("empty.so")); }, false},
      {"a missing library", [](CPluginConfig& c) { c.pluginPath = UTF8ToU16(pki->Path("none.so")); }, false},
      {"a link to the library", [](CPluginConfig& c) { c.pluginPath = UTF8ToU16(pki->Path("link.so")); }, true},
      {"no signature", [](CPluginConfig& c) { c.signature = CPropertyString(); }, false},
      {"two certificates",
       [](CPluginConfig& c) { c.certificatePEM = c.certificatePEM.GetValue() + UTF8ToU16(pki->Pem("leaf")); }, false},
      {"no certificate in the text", [](CPluginConfig& c) { c.certificatePEM = CPropertyString(u"not a PEM"); }, false},
      {"self-signed",
       [](CPluginConfig& c) {
         c.certificatePEM = UTF8ToU16(pki->Pem("self"));
         c.signature = UTF8ToU16(pki->Sign(pki->Path("lib.so"), "self"));
       },
       false},
      {"a foreign root given only as intermediate",
       [](CPluginConfig& c) {
         c.certificatePEM = UTF8ToU16(pki->Pem("leafO"));
         c.signature = UTF8ToU16(pki->Sign(pki->Path("lib.so"), "leafO"));
         c.intermediatePEMs = {CPropertyString(UTF8ToU16(pki->Pem("other")))};
       },
       false},
      {"through the intermediate",
       [&](CPluginConfig& c) {
         c.certificatePEM = leafI;
         c.signature = UTF8ToU16(sigI);
         c.intermediatePEMs = {CPropertyString(u"no certificate here"), CPropertyString(inter)};
       },
       true},
      {"an intermediate text of two certificates",
       [&](CPluginConfig& c) {
         c.certificatePEM = leafI;
         c.signature = UTF8ToU16(sigI);
         c.intermediatePEMs = {CPropertyString(UTF8ToU16(pki->Pem("self")) + inter)};
       },
       true},
      {"without the intermediate",
       [&](CPluginConfig& c) {
         c.certificatePEM = leafI;
         c.signature = UTF8ToU16(sigI);
       },
       false},
      {"another key's signature", [&](CPluginConfig& c) { c.signature = UTF8ToU16(sigI); }, false},
      // A digit added, not one taken away: a lone last digit reads as a byte of its own, so
      // cutting the "0" off a signature ending in byte 00 (one in 256) left the same bytes.
      {"the odd-length signature", [](CPluginConfig& c) { c.signature = c.signature.GetValue() + u"0"; }, false},
      {"a non-hex pair in the signature",
       [](CPluginConfig& c) { c.signature = u"zz" + c.signature.GetValue().substr(2); }, false},
      {"a library replaced after signing",
       [](CPluginConfig& c) {
         WriteText(pki->Path("other.so"), "ELF other library bytes!");
         c.pluginPath = UTF8ToU16(pki->Path("other.so"));
       },
       false},
  };
  for (const auto& row : rows) {
    TRefCountPtr<CPluginConfig> c = Good();
    row.change(*c);
    EXPECT_EQ(c->Verify(), row.accepted) << row.what;
  }
}

TEST_F(ThirdPartyPluginsTest, ManifestFieldsArchitectureAndIntermediates) {
  const struct {
    const char* architecture;  // null: no element
    int value;
    const char* saved;
  } rows[] = {{nullptr, 1, "x86_64"}, {"X86_64", 1, "X86_64"}, {"x86", 0, "x86"}, {"arm64", 1, "x86_64"}};
  for (const auto& row : rows) {
    std::string xml =
        "<vorlan_plugin><name>Acme</name><version>7</version><vendor_name>Co</vendor_name><signature>ab</signature>"
        "<intermediate_PEM>one</intermediate_PEM><intermediate_PEM>two</intermediate_PEM>"
        "<intermediate_PEM>three</intermediate_PEM><PEM>pem</PEM><description>d</description>"
        "<plugin_path>/p.so</plugin_path>";
    if (row.architecture) xml += std::string("<architecture>") + row.architecture + "</architecture>";
    xml += "</vorlan_plugin>";
    std::istringstream in(xml);
    CXMLParser document;
    ASSERT_TRUE(document.Load(in));
    auto c = MakeCounted<CPluginConfig>();
    c->PersistXML(document, u"vorlan_plugin", false);
    EXPECT_EQ(c->architecture.GetValue(), row.value) << xml;
    ASSERT_EQ(c->intermediatePEMs.size(), 3u);
    EXPECT_EQ(c->intermediatePEMs[2].GetValue(), u"three");
    EXPECT_EQ(c->version.GetValue(), 7);
    CXMLParser saved;
    c->PersistXML(saved, u"vorlan_plugin", true);
    EXPECT_EQ(CompactXml(saved),
              "<?xml version=\"1.0\"?><vorlan_plugin><name>Acme</name><version>7</version><vendor_name>Co"
              "</vendor_name><signature>ab</signature><intermediate_PEM>one</intermediate_PEM><intermediate_PEM>two"
              "</intermediate_PEM><intermediate_PEM>three</intermediate_PEM><PEM>pem</PEM><description>d"
              "</description><plugin_path>/p.so</plugin_path><architecture>" +
                  std::string(row.saved) + "</architecture></vorlan_plugin>");
  }
  // The API shows five fields, none writable.
  auto c = Good();
  EXPECT_EQ(provider_.Get(*c, u"vendorName").second.GetText(), u"Acme Co");
  EXPECT_EQ(provider_.Get(*c, u"version").second.GetNumber(), 3u);
  EXPECT_FALSE(provider_.Set(*c, u"pluginPath", CVariant(u"/tmp/evil.so")));
  EXPECT_FALSE(provider_.Get(*c, u"signature").first);
}

TEST_F(ThirdPartyPluginsTest, DiscoveryOffersAcceptableManifestsOnNeitherList) {
  CPlugins plugins(folder_);
  auto beta = Good("Beta");
  auto alpha = Good("Alpha");
  auto versionless = Good("Epsilon");
  versionless->version = CPropertyIntegerBase<int>(0);
  AddManifest("b.xml", *beta);
  AddManifest("a.xml", *alpha);
  AddManifest("a-again.xml", *Good("Alpha"));
  AddManifest("e.xml", *versionless);
  AddManifest("g.xml", *Good("Gamma"));
  AddManifest("d.xml", *Good("Delta"));
  WriteText(folder_ + "/readme.txt", "not XML");
  WriteText(folder_ + "/other-root.xml", "<other><name>Zeta</name></other>");
  // Whitelisted: Gamma, and Omega whose library was replaced after it was accepted.
  plugins.GetWhitelist().Append(Good("Gamma"));
  auto omega = Good("Omega");
  WriteText(pki->Path("omega.so"), "ELF pretend library bytes");
  omega->pluginPath = UTF8ToU16(pki->Path("omega.so"));
  omega->signature = UTF8ToU16(pki->Sign(pki->Path("omega.so"), "leaf"));
  plugins.GetWhitelist().Append(omega);
  plugins.GetBlacklist().Append(Good("Delta"));
  WriteText(pki->Path("omega.so"), "ELF replaced library bytes");
  provider_.Call(plugins, u"setChangeCallback", {CVariant::ScriptHandle(9)});

  plugins.Apply();
  EXPECT_EQ(Names(plugins.GetPending()), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(Names(plugins.GetWhitelist()), std::vector<std::string>{"Gamma"});
  EXPECT_EQ(Names(plugins.GetBlacklist()), std::vector<std::string>{"Delta"});
  ASSERT_EQ(provider_.fired.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(provider_.fired[i].first, eAPICallbackHidPlugin);
    EXPECT_EQ(provider_.fired[i].second[0].GetNumber(), plugins.GetPending()[i]->GetIdentity());
    EXPECT_EQ(provider_.fired[i].second[1].GetText(), u"plugged_in");
  }
  ASSERT_EQ(provider_.executed.size(), 1u);  // one change report of the container
  EXPECT_EQ(provider_.executed[0].second[0].GetNumber(), plugins.GetIdentity());

  // A missing folder: nothing pending, no report, no offer; the whitelist is still checked.
  provider_.fired.clear();
  provider_.executed.clear();
  CPlugins missing(folder_ + "/gone");
  missing.GetWhitelist().Append(omega);
  missing.Apply();
  EXPECT_TRUE(missing.GetPending().empty());
  EXPECT_TRUE(missing.GetWhitelist().IsEmpty());
  EXPECT_TRUE(provider_.fired.empty());
  EXPECT_TRUE(provider_.executed.empty());
}

TEST_F(ThirdPartyPluginsTest, ApplyPluginActionAndMovePluginCodes) {
  for (const char* name : {"Alpha", "Beta", "Gamma"}) AddManifest(std::string(name) + ".xml", *Good(name));
  CPlugins plugins(folder_);
  plugins.Apply();
  ASSERT_EQ(plugins.GetPending().size(), 3u);
  TRefCountPtr<CPluginConfig> alpha = plugins.GetPending()[0], beta = plugins.GetPending()[1],
                              gamma = plugins.GetPending()[2];
  auto stranger = Good("Stranger");
  auto obj = [](CAPIObject& o) { return CVariant::ScriptHandle(o.GetIdentity()); };
  const struct {
    const char* what;
    std::vector<CVariant> args;
    int code;
  } actions[] = {
      {"one argument", {obj(*alpha)}, 2},
      {"action as text", {obj(*alpha), CVariant(u"0")}, 3},
      {"not a description", {obj(plugins), CVariant::FromLong(0)}, 3},
      {"not pending", {obj(*stranger), CVariant::FromLong(0)}, 3},
      {"action 5", {obj(*alpha), CVariant::FromLong(5)}, 3},
      {"accept Alpha", {obj(*alpha), CVariant::FromLong(0)}, 0},
      {"Alpha no longer pending", {obj(*alpha), CVariant::FromLong(1)}, 3},
      {"reject Beta", {obj(*beta), CVariant::FromLong(1)}, 0},
      {"ignore Gamma", {obj(*gamma), CVariant::FromLong(2)}, 0},
  };
  for (const auto& row : actions)
    EXPECT_EQ(Code(plugins, u"applyPluginAction", row.args).GetNumber(), static_cast<uint64_t>(row.code)) << row.what;
  EXPECT_TRUE(plugins.GetPending().empty());
  EXPECT_EQ(Names(plugins.GetWhitelist()), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(Names(plugins.GetBlacklist()), std::vector<std::string>{"Beta"});

  CPlugins another(folder_);
  const struct {
    const char* what;
    std::vector<CVariant> args;
    int code;
  } moves[] = {
      {"one argument", {obj(plugins.GetWhitelist())}, 2},
      {"another container's list", {obj(another.GetWhitelist()), obj(*alpha)}, 3},
      {"not a list", {obj(plugins), obj(*alpha)}, 3},
      {"not in that list", {obj(plugins.GetBlacklist()), obj(*alpha)}, 3},
      {"Alpha to the blacklist", {obj(plugins.GetWhitelist()), obj(*alpha)}, 0},
  };
  for (const auto& row : moves)
    EXPECT_EQ(Code(plugins, u"movePlugin", row.args).GetNumber(), static_cast<uint64_t>(row.code)) << row.what;
  EXPECT_TRUE(plugins.GetWhitelist().IsEmpty());
  EXPECT_EQ(Names(plugins.GetBlacklist()), (std::vector<std::string>{"Alpha", "Beta"}));
}

TEST_F(ThirdPartyPluginsTest, ListsInConfigXmlAndTheirApi) {
  CPlugins plugins(folder_);
  std::istringstream in(
      "<third_party_hid><whitelist><plugin><name>Zed</name><version>1</version></plugin>"
      "<plugin><name>Abe</name><version>2</version></plugin></whitelist>"
      "<blacklist><plugin><name>Mo</name><intermediate_PEM>i1</intermediate_PEM></plugin></blacklist>"
      "</third_party_hid>");
  CXMLParser document;
  ASSERT_TRUE(document.Load(in));
  plugins.PersistXML(document, u"third_party_hid", false);
  EXPECT_EQ(Names(plugins.GetWhitelist()), (std::vector<std::string>{"Abe", "Zed"}));  // sorted on load
  CXMLParser saved;
  plugins.PersistXML(saved, u"third_party_hid", true);
  const std::string xml = CompactXml(saved);
  EXPECT_NE(xml.find("<whitelist><plugin><name>Abe</name><version>2</version>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<blacklist><plugin><name>Mo</name><version>0</version><vendor_name></vendor_name>"
                     "<signature></signature><intermediate_PEM>i1</intermediate_PEM><PEM></PEM>"),
            std::string::npos)
      << xml;

  hid::thirdParty::CAPIPersistentPluginConfigList& white = plugins.GetWhitelist();
  EXPECT_EQ(provider_.Get(white, u"count").second.GetNumber(), 2u);
  const struct {
    int64_t index;
    int code;
  } items[] = {{0, 0}, {1, 0}, {2, 12}, {-1, 12}, {(int64_t{1} << 32) + 1, 12}};
  for (const auto& row : items) {
    provider_.executed.clear();
    EXPECT_EQ(Code(white, u"itemAt", {CVariant::FromLong(row.index), CVariant::ScriptHandle(5)}).GetNumber(),
              static_cast<uint64_t>(row.code));
    ASSERT_EQ(provider_.executed.size(), 1u);
    EXPECT_EQ(provider_.executed[0].second[0].GetNumber(), static_cast<uint64_t>(row.code)) << row.index;
  }
  EXPECT_EQ(Code(white, u"itemAt", {CVariant(u"0"), CVariant::ScriptHandle(5)}).GetNumber(), 3u);

  // "removeItem" compares all but the certificates and the architecture.
  auto twin = MakeCounted<CPluginConfig>();
  twin->name = CPropertyString(u"Zed");
  twin->version = CPropertyIntegerBase<int>(1);
  twin->certificatePEM = CPropertyString(u"another certificate");
  EXPECT_EQ(Code(white, u"removeItem", {CVariant::ScriptHandle(twin->GetIdentity())}).GetNumber(), 0u);
  EXPECT_EQ(Names(white), std::vector<std::string>{"Abe"});
  twin->version = CPropertyIntegerBase<int>(9);
  twin->name = CPropertyString(u"Abe");
  EXPECT_EQ(Code(white, u"removeItem", {CVariant::ScriptHandle(twin->GetIdentity())}).GetNumber(), 0u);
  EXPECT_EQ(Names(white), std::vector<std::string>{"Abe"});
  EXPECT_EQ(Code(white, u"removeItem", {}).GetNumber(), 2u);
  EXPECT_EQ(Code(white, u"removeItem", {CVariant::ScriptHandle(plugins.GetIdentity())}).GetNumber(), 3u);
}

}  // namespace
