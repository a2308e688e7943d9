// The network options: the DSCP and IP-preference tables, what apply pushes (the DSCP flags
// are only read), the API's numbers and texts, and the section "network".
#include "app/options/NetworkOptions.h"
#include "app/options/NetworkMediaFixture.h"

namespace optionstest {
namespace {

using NetworkOptionsTest = OptionsTest;

TEST_F(NetworkOptionsTest, DSCPTableTextsAndNumbers) {
  EXPECT_EQ(CPropertyDSCPValueStrings::ENUMTuples().size(), 22u);
  struct Row {
    const char16_t* text;
    int number;
  } rows[] = {{u"none", -1}, {u"CS0", 0}, {u"CS7", 56}, {u"AF11", 10}, {u"AF43", 38}, {u"EF", 46}};
  for (const Row& r : rows) {
    EXPECT_EQ(TPropertyDSCP::ToString(static_cast<eDSCPValue_tag>(r.number)), r.text);
    EXPECT_EQ(TPropertyDSCP::FromString(U16ToLower(r.text)).value(), r.number);
  }
  EXPECT_EQ(TPropertyIPVersionPreference::ToString(eIPVersionIPv6), u"ipv6");
}

TEST_F(NetworkOptionsTest, ApplyTable) {
  CNetworkOptions network;
  network.Apply(false);  // a new object pushes all three
  EXPECT_EQ(TakeCalls(), "131(0) 132(0) 405(0)");
  EXPECT_EQ(TakeLogs(), (std::vector<std::string>{"5:Network options. Set media DSCP.",
                                                    "5:Network options. Set signalling DSCP. This should not work here!"}));
  Call(network, u"apply");  // the DSCP flags stay set; the preference was taken
  EXPECT_EQ(TakeCalls(), "131(0) 132(0)");
  network.signal_dscp.ResetModified();
  network.media_dscp.ResetModified();
  EXPECT_TRUE(Set(network, u"mediaDSCP", CVariant::FromLong(46)));
  EXPECT_EQ(network.media_dscp.GetText(), u"EF");
  // A number none of the table's is refused and changes nothing: the engine never gets it.
  EXPECT_FALSE(Set(network, u"IPVersionPreference", CVariant::FromLong(7)));
  EXPECT_EQ(network.ip_version_preference.GetText(), u"auto");
  EXPECT_TRUE(Set(network, u"IPVersionPreference", CVariant::FromLong(2)));
  EXPECT_EQ(network.ip_version_preference.GetText(), u"ipv6");
  Call(network, u"apply");
  EXPECT_EQ(TakeCalls(), "131(46) 405(2)");
  network.Apply(true);
  EXPECT_EQ(TakeCalls(), "131(46) 132(0) 405(2)");
  EXPECT_EQ(Get(network, u"mediaDSCP").GetNumber(), 46u);
  EXPECT_TRUE(Set(network, u"signalDSCP", CVariant::FromLong(-1)));
  EXPECT_EQ(network.signal_dscp.GetText(), u"none");
}

TEST_F(NetworkOptionsTest, ConfigSectionTable) {
  struct Case {
    const char* xml;
    int signal;
    int media;
    int preference;
    const char16_t* mediaText;
    bool mediaModified;
  } cases[] = {
      {"<network><media_dscp>ef</media_dscp><signal_dscp>AF31</signal_dscp></network>", 26, 46, 0, u"ef", true},
      {"<network><media_dscp>EF2</media_dscp><ip_version_preference>IPv4</ip_version_preference></network>", 0, 0, 1,
       u"CS0", true},
      {"<network><media_dscp>CS0</media_dscp></network>", 0, 0, 0, u"CS0", false},
      {"<network/>", 0, 0, 0, u"CS0", false},
  };
  for (const Case& c : cases) {
    CNetworkOptions network;
    network.media_dscp.ResetModified();
    LoadSection(network, "network", c.xml);
    EXPECT_EQ(network.signal_dscp.GetValue(), c.signal) << c.xml;
    EXPECT_EQ(network.media_dscp.GetValue(), c.media) << c.xml;
    EXPECT_EQ(network.ip_version_preference.GetValue(), c.preference) << c.xml;
    EXPECT_EQ(network.media_dscp.GetText(), c.mediaText) << c.xml;
    EXPECT_EQ(network.media_dscp.IsModified(), c.mediaModified) << c.xml;
  }
  CNetworkOptions network;
  Set(network, u"mediaDSCP", CVariant::FromLong(46));
  EXPECT_FALSE(Set(network, u"IPVersionPreference", CVariant::FromLong(7)));
  EXPECT_TRUE(Set(network, u"IPVersionPreference", CVariant::FromLong(1)));
  const std::string saved = SaveSection(network, "network");
  EXPECT_EQ(saved,
            "<network>\n    <signal_dscp>CS0</signal_dscp>\n    <media_dscp>EF</media_dscp>\n"
            "    <ip_version_preference>ipv4</ip_version_preference>\n  </network>\n");
  // What a save writes reads back as the same value.
  CNetworkOptions reloaded;
  reloaded.ip_version_preference = eIPVersionIPv6;
  LoadSection(reloaded, "network", saved);
  EXPECT_EQ(reloaded.ip_version_preference.GetValue(), eIPVersionIPv4);
  EXPECT_FALSE(reloaded.ip_version_preference.WasRefused());
  EXPECT_EQ(reloaded.media_dscp.GetValue(), eDSCPEF);
  // An empty element matches no row: the load keeps what the member held and marks it refused,
  // so that the apply says so.
  CNetworkOptions emptied;
  emptied.ip_version_preference = eIPVersionIPv6;
  LoadSection(emptied, "network", "<network><ip_version_preference></ip_version_preference></network>");
  EXPECT_EQ(emptied.ip_version_preference.GetValue(), eIPVersionIPv6);
  EXPECT_TRUE(emptied.ip_version_preference.WasRefused());
  EXPECT_EQ(emptied.ip_version_preference.RefusedText(), u"");
}

}  // namespace
}  // namespace optionstest
