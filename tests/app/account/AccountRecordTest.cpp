// The account's Config.xml record: golden "accounts" sections loaded, saved and compared
// (every SIP key with nested codecs, STUN and ZRTP elements; IAX2 with stray SIP keys; rtsp
// and HTTP phone control; unnamed accounts, user name and password not to be saved, no
// registration on start-up, scrambled and hand-written clear passwords; a SIP account saved
// as IAX2), and the same record through JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "AccountFixture.h"
#include "BagDocuments.h"
#include "app/framework/Tools.h"

namespace accountstest {
namespace {

// The options root with its "accounts" section alone.
struct ConfigRoot : CPersistent {
  explicit ConfigRoot(CPhone* phone) : accounts(phone) {}
  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override { accounts.Persist(bag, u"accounts", save, false); }
  AccountsSection accounts;
};

std::string DataFile(const std::string& name) {
  const char* root = std::getenv("VORLAN_TEST_DATA");
  return std::string(root ? root : "tests/data") + "/accounts/" + name;
}

class AccountRecordTest : public AccountTest {
 protected:
  // Loads the fixture (from a copy), lets `change` act, saves and answers the saved file.
  std::string LoadAndSave(ConfigRoot& root, const std::string& fixture,
                          const std::function<void(ConfigRoot&)>& change = {}) {
    WriteBytes(dir_.File8("in.xml"), ReadBytes(DataFile(fixture)));
    EXPECT_TRUE(root.PersistXMLFile(dir_.File("in.xml"), u"options", false, false)) << fixture;
    if (change) change(root);
    EXPECT_TRUE(root.PersistXMLFile(dir_.File("out.xml"), u"options", true, true));
    return ReadBytes(dir_.File8("out.xml"));
  }
  // Compares with the golden file; a differing result is left beside the test's files.
  static void ExpectGolden(const std::string& saved, const std::string& golden) {
    const std::string expected = ReadBytes(DataFile(golden));
    if (saved != expected) {
      const char* tmp = std::getenv("TEST_TMPDIR");
      WriteBytes(std::string(tmp ? tmp : "/tmp") + "/" + golden, saved);
    }
    EXPECT_EQ(saved, expected) << golden;
  }
  static std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    size_t a = text.find(from);
    size_t b = text.find(to, a == std::string::npos ? 0 : a);
    return a == std::string::npos || b == std::string::npos ? "" : text.substr(a, b + to.size() - a);
  }

  TempDir dir_;
  // Accounts without a stored country take the locale's, so the fixtures fix the locale.
  ScopedEnv locale_{"LC_ALL", "sv_SE.UTF-8"};
};

TEST_F(AccountRecordTest, SipWithEveryKey) {
  ConfigRoot root(&core_);
  const std::string saved = LoadAndSave(root, "sip_every_key.xml");
  ASSERT_EQ(root.accounts.GetCount(), 1u);
  CAccount& a = *root.accounts.GetAt(0);
  EXPECT_EQ(a.name.GetValue(), u"Office & Co");
  EXPECT_EQ(a.password.GetValue(), u"s3cret");  // unscrambled in memory
  EXPECT_EQ(a.transportType.GetValue(), ETRANSPORT_TYPE_TLS);
  EXPECT_EQ(a.transportType.GetText(), u"TLS");  // written back as read
  EXPECT_EQ(a.DTMFMode.GetValue(), EACCOUNT_DTMF_MODE_MEDIA_OUTBAND);
  EXPECT_EQ(a.host.GetValue(), u"proxy.example.org:5061");
  EXPECT_EQ(a.context.GetValue(), u"example.org");
  EXPECT_EQ(a.optionsSTUN.mode.GetValue(), eSTUNModeCustom);
  EXPECT_EQ(a.optionsSTUN.port.GetValue(), 3479);
  EXPECT_EQ(a.rtpProfileType.GetValue(), ERTP_PROFILE_AVPF);
  EXPECT_TRUE(a.subscriptionSendTypingNotification.GetValue());
  EXPECT_EQ(a.registrationWish, CAccount::eWishRegister);
  EXPECT_FALSE(a.IsSaveDisabled());
  EXPECT_TRUE(a.optionsZRTP.enable.GetValue());
  EXPECT_EQ(a.optionsZRTP.hashAlgorithms.GetAt(1)->priority.GetValue(), 0);  // loading keeps the order
  EXPECT_FALSE(a.optionsZRTP.keyAgreementMethods.GetAt(3)->selected.GetValue());
  ExpectGolden(saved, "sip_every_key.saved.xml");

  // The ZRTP element goes back as it was written, and the password as it was scrambled.
  const std::string in = ReadBytes(DataFile("sip_every_key.xml"));
  EXPECT_EQ(Between(saved, "<zrtp", "</zrtp>"), Between(in, "<zrtp", "</zrtp>"));
  EXPECT_NE(Between(in, "<zrtp", "</zrtp>"), "");
  EXPECT_EQ(Between(saved, "<password>", "</password>"), Between(in, "<password>", "</password>"));
  EXPECT_EQ(saved.find("s3cret"), std::string::npos);
}

TEST_F(AccountRecordTest, SipAccountSwitchedToIax2) {
  ConfigRoot root(&core_);
  const std::string saved = LoadAndSave(root, "sip_every_key.xml", [](ConfigRoot& r) {
    r.accounts.GetAt(0)->protocolType.SetValue(EACCOUNT_PROTOCOL_IAX);
  });
  // One member per option: the proxy becomes the IAX2 host, the domain its context.
  EXPECT_NE(saved.find("<IAX2_host>proxy.example.org:5061</IAX2_host>"), std::string::npos);
  EXPECT_NE(saved.find("<IAX2_context>example.org</IAX2_context>"), std::string::npos);
  ExpectGolden(saved, "sip_to_iax2.saved.xml");
}

TEST_F(AccountRecordTest, Iax2WithStraySipKeys) {
  ConfigRoot root(&core_);
  const std::string saved = LoadAndSave(root, "iax2_stray_sip.xml");
  CAccount& a = *root.accounts.GetAt(0);
  EXPECT_EQ(a.host.GetValue(), u"pbx.example.org");
  EXPECT_EQ(a.context.GetValue(), u"from-internal");
  EXPECT_EQ(a.DTMFMode.GetValue(), EACCOUNT_DTMF_MODE_SIGNALLING_OUTBAND);
  EXPECT_EQ(a.transportType.GetValue(), ETRANSPORT_TYPE_UDP);  // the SIP block was not read
  EXPECT_EQ(a.optionsSTUN.mode.GetValue(), eSTUNModeDefault);  // nor the stun element
  EXPECT_EQ(saved.find("<SIP_"), std::string::npos);
  EXPECT_EQ(saved.find("<stun"), std::string::npos);
  EXPECT_EQ(saved.find("<zrtp"), std::string::npos);
  EXPECT_NE(saved.find("<codecs>"), std::string::npos);
  ExpectGolden(saved, "iax2_stray_sip.saved.xml");
}

TEST_F(AccountRecordTest, RtspAndHttpPhoneControl) {
  ConfigRoot root(&core_);
  const std::string saved = LoadAndSave(root, "other_protocols.xml");
  ASSERT_EQ(root.accounts.GetCount(), 2u);
  EXPECT_EQ(root.accounts.GetAt(0)->protocolType.GetValue(), EACCOUNT_PROTOCOL_RTSP);
  EXPECT_EQ(root.accounts.GetAt(0)->host.GetValue(), u"");
  EXPECT_EQ(root.accounts.GetAt(1)->host.GetValue(), u"192.0.2.10");
  EXPECT_EQ(root.accounts.GetAt(1)->httpPhoneControlParamHangup.GetValue(), u"key=CANCEL");
  EXPECT_EQ(saved.find("IAX2_"), std::string::npos);
  // rtsp: from protocol straight to the common tail.
  EXPECT_NE(saved.find("<protocol>rtsp</protocol>\n      <reregistration_mode>"), std::string::npos);
  ExpectGolden(saved, "other_protocols.saved.xml");
}

TEST_F(AccountRecordTest, NamesUserNamesPasswordsAndStartUp) {
  ConfigRoot root(&core_);
  const std::string saved = LoadAndSave(root, "names_and_flags.xml");
  ASSERT_EQ(root.accounts.GetCount(), 3u);
  EXPECT_TRUE(root.accounts.GetAt(0)->IsSaveDisabled());  // no name: not written
  CAccount& noUser = *root.accounts.GetAt(1);
  EXPECT_EQ(noUser.username.GetValue(), u"carol");  // loaded although not to be saved
  EXPECT_EQ(noUser.password.GetValue(), u"hand-written");
  EXPECT_EQ(noUser.registrationWish, CAccount::eWishNeverRegister);
  CAccount& clear = *root.accounts.GetAt(2);
  EXPECT_EQ(clear.password.GetValue(), u"plain");  // a clear password is accepted
  EXPECT_EQ(clear.registrationWish, CAccount::eWishRegister);

  EXPECT_EQ(saved.find("nobody"), std::string::npos);
  EXPECT_EQ(saved.find("carol"), std::string::npos);
  EXPECT_EQ(saved.find("hand-written"), std::string::npos);
  EXPECT_EQ(saved.find("plain"), std::string::npos);  // stored scrambled from now on
  const std::string scrambled = Between(saved, "<password>", "</password>");
  ASSERT_FALSE(scrambled.empty());
  const std::string text = scrambled.substr(10, scrambled.size() - 21);
  EXPECT_EQ(DecryptPassword(UTF8ToU16(text), u""), u"plain");
  ExpectGolden(saved, "names_and_flags.saved.xml");

  // The unnamed account is gone after the next load.
  ConfigRoot again(&core_);
  WriteBytes(dir_.File8("again.xml"), saved);
  EXPECT_TRUE(again.PersistXMLFile(dir_.File("again.xml"), u"options", false, false));
  EXPECT_EQ(again.accounts.GetCount(), 2u);
}

TEST_F(AccountRecordTest, MissingOrEmptyIdentGetsANewOne) {
  for (const char* element :
       {"<account><name>a</name></account>", "<account><ident></ident><name>a</name></account>"}) {
    SCOPED_TRACE(element);
    BagDocument doc(Format::kXML, std::string("<accounts>") + element + "</accounts>");
    ConfigRoot root(&core_);
    {
      CPropertyBag bag = doc.Root(false);
      root.Persist(bag, false);
    }
    ASSERT_EQ(root.accounts.GetCount(), 1u);
    const std::u16string ident = root.accounts.GetAt(0)->ident.GetValue();
    EXPECT_EQ(ident.substr(0, 1), u"V");
    EXPECT_GT(ident.size(), 3u);
    BagDocument out(Format::kXML, "");
    CPropertyBag bag = out.Root(false);
    root.Persist(bag, true);
    EXPECT_NE(out.Text().find("<ident>" + U16ToUTF8(ident) + "</ident>"), std::string::npos);
  }
}

TEST_F(AccountRecordTest, NoSaveSectionLeavesItsAccountsUnsaved) {
  BagDocument doc(Format::kXML, "<accounts><account><name>a</name><username>u</username></account></accounts>");
  ConfigRoot root(&core_);
  {
    CPropertyBag bag = doc.Root(true);
    root.Persist(bag, false);
  }
  ASSERT_EQ(root.accounts.GetCount(), 1u);
  CAccount& a = *root.accounts.GetAt(0);
  EXPECT_TRUE(a.IsSaveDisabled());
  EXPECT_FALSE(a.username.IsSaveDisabled());  // the element's own bag carries no mark
}

TEST_F(AccountRecordTest, JsonRoundTrip) {
  ConfigRoot root(&core_);
  LoadAndSave(root, "sip_every_key.xml");
  BagDocument json(Format::kJSON, "");
  {
    CPropertyBag bag = json.Root(false);
    root.Persist(bag, true);
  }
  const std::string text = json.Text();
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  BagDocument reread(Format::kJSON, text.substr(text.find('{') + 1, text.rfind('}') - text.find('{') - 1));
  ConfigRoot back(&core_);
  {
    CPropertyBag bag = reread.Root(false);
    back.Persist(bag, false);
  }
  ASSERT_EQ(back.accounts.GetCount(), 1u);
  CAccount& a = *back.accounts.GetAt(0);
  EXPECT_EQ(a.password.GetValue(), u"s3cret");
  EXPECT_EQ(a.host.GetValue(), u"proxy.example.org:5061");
  EXPECT_EQ(a.optionsSTUN.host.GetValue(), u"stun.example.org");
  EXPECT_EQ(a.keepAliveCustomInterval.GetValue(), 15);
  EXPECT_EQ(a.remoteCallsPickupMode.GetValue(), EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIRECT);
}

// The ZRTP lists, reordered and partly deselected, saved to JSON and loaded into a new
// account's options, come back the same and save to the same text.
TEST_F(AccountRecordTest, ZrtpListsThroughJson) {
  CZRTPOptions zrtp(&core_);
  zrtp.enable = CPropertyBoolean(true);
  zrtp.cipherAlgorithms.GetAt(0)->priority = CPropertyIntegerBase<int>(5);
  zrtp.cipherAlgorithms.GetAt(2)->selected = CPropertyBoolean(false);
  zrtp.sasEncodings.GetAt(1)->priority = CPropertyIntegerBase<int>(-1);
  BagDocument out(Format::kJSON, "");
  {
    CPropertyBag bag = out.Root(false);
    zrtp.Persist(bag, u"zrtp", true, false);
  }
  BagDocument in(Format::kJSON, out.Text().substr(1, out.Text().rfind('}') - 1));
  CZRTPOptions back(&core_);
  {
    CPropertyBag bag = in.Root(false);
    back.Persist(bag, u"zrtp", false, false);
  }
  EXPECT_TRUE(back.enable.GetValue()) << out.Text();
  EXPECT_EQ(back.cipherAlgorithms.GetAt(0)->priority.GetValue(), 5) << out.Text();
  EXPECT_FALSE(back.cipherAlgorithms.GetAt(2)->selected.GetValue());
  EXPECT_EQ(back.sasEncodings.GetAt(1)->priority.GetValue(), -1);
  BagDocument again(Format::kJSON, "");
  CPropertyBag bag = again.Root(false);
  back.Persist(bag, u"zrtp", true, false);
  EXPECT_EQ(again.Text(), out.Text());
  EXPECT_NE(out.Text().find("\"sas_encodings\""), std::string::npos) << out.Text();
}

}  // namespace
}  // namespace accountstest
