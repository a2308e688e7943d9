// The account's defaults: a new account and a reset one hold every option's default, the
// values the reset leaves alone keep theirs, the nested codec, STUN and ZRTP settings are
// rebuilt, the default country follows the locale, and every option is marked (its
// listener told once) except the two emptied in place.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "AccountFixture.h"
#include "BagDocuments.h"

namespace accountstest {
namespace {

// Checks the defaults of every option; the country is checked by the callers.
void ExpectDefaults(const CAccount& a) {
  EXPECT_EQ(a.ident.GetValue().substr(0, 1), u"V");
  EXPECT_EQ(a.name.GetValue(), u"");
  EXPECT_TRUE(a.saveUser.GetValue());
  EXPECT_EQ(a.username.GetValue(), u"");
  EXPECT_TRUE(a.savePassword.GetValue());
  EXPECT_EQ(a.password.GetValue(), u"");
  EXPECT_TRUE(a.registerOnStartup.GetValue());
  EXPECT_EQ(a.registrationWish, CAccount::eWishRegister);
  EXPECT_FALSE(a.doNotPlayRingbackTone.GetValue());
  EXPECT_EQ(a.voicemailCheckExtension.GetValue(), u"");
  EXPECT_EQ(a.voicemailTransferExtension.GetValue(), u"");
  EXPECT_FALSE(a.forceRFC3264.GetValue());
  EXPECT_FALSE(a.useKPML.GetValue());
  EXPECT_FALSE(a.useOverlapDialing.GetValue());
  EXPECT_FALSE(a.useCustomRingTone.GetValue());
  EXPECT_EQ(a.customRingToneFile.GetValue(), u"");
  EXPECT_EQ(a.customCertificateUsage.GetText(), u"none");
  EXPECT_EQ(a.customCertificateFile.GetValue(), u"");
  EXPECT_EQ(a.customCertificate.GetValue(), u"");
  EXPECT_EQ(a.MWISubscriptionMode.GetValue(), EACCOUNT_MWI_SUBSCRIPTION_MODE_BOTH);
  EXPECT_EQ(a.MWISubscriptionMode.GetText(), u"both");
  EXPECT_FALSE(a.useNumberRewriting.GetValue());
  EXPECT_EQ(a.numberRewritingPrefix.GetValue(), u"");
  EXPECT_TRUE(a.useStripDialChars.GetValue());
  EXPECT_EQ(a.stripDialChars.GetValue(), u" .-()[]{}/");
  EXPECT_EQ(a.stripDialChars.GetValue().size(), 10u);
  EXPECT_EQ(a.protocolType.GetValue(), EACCOUNT_PROTOCOL_SIP);
  EXPECT_EQ(a.protocolType.GetText(), u"sip");
  EXPECT_EQ(a.context.GetValue(), u"");
  EXPECT_FALSE(a.useOutboundProxy.GetValue());
  EXPECT_EQ(a.host.GetValue(), u"");
  EXPECT_EQ(a.transportType.GetText(), u"udp");
  EXPECT_FALSE(a.useAuthenticationUsername.GetValue());
  EXPECT_EQ(a.authenticationUsername.GetValue(), u"");
  EXPECT_EQ(a.callerIDName.GetValue(), u"");
  EXPECT_EQ(a.callerIDPhone.GetValue(), u"");
  EXPECT_TRUE(a.useRport.GetValue());
  EXPECT_FALSE(a.useRportMedia.GetValue());
  EXPECT_EQ(a.srtpType.GetText(), u"none");
  EXPECT_EQ(a.DTMFMode.GetValue(), EACCOUNT_DTMF_MODE_MEDIA_OUTBAND);
  EXPECT_EQ(a.DTMFMode.GetText(), u"outband");
  EXPECT_FALSE(a.useBLF.GetValue());
  EXPECT_TRUE(a.publishPresence.GetValue());
  EXPECT_TRUE(a.subscribePresence.GetValue());
  EXPECT_EQ(a.keepAliveMode.GetValue(), EACCOUNT_KEEP_ALIVE_MODE_DEFAULT);
  EXPECT_EQ(a.keepAliveMode.GetText(), u"default");
  EXPECT_EQ(a.keepAliveCustomInterval.GetValue(), 30);
  EXPECT_FALSE(a.useCisco.GetValue());
  EXPECT_EQ(a.ciscoDeviceName.GetValue(), u"");
  EXPECT_TRUE(a.useVideoFMTP.GetValue());
  EXPECT_EQ(a.optionsSTUN.mode.GetValue(), eSTUNModeDefault);
  EXPECT_EQ(a.optionsSTUN.port.GetValue(), 3478);
  EXPECT_EQ(a.remoteCallsPickupMode.GetValue(), EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIALOG_INFO);
  EXPECT_EQ(a.remoteCallsPickupMode.GetText(), u"dialog_info");
  EXPECT_EQ(a.remoteCallsPickupDirectPrefix.GetValue(), u"");
  EXPECT_EQ(a.httpPhoneControlParamNumber.GetValue(), u"number=");
  EXPECT_EQ(a.httpPhoneControlParamOutgoingURI.GetValue(), u"outgoing_uri=");
  EXPECT_EQ(a.httpPhoneControlParamAnswer.GetValue(), u"key=F4");
  EXPECT_EQ(a.httpPhoneControlParamHangup.GetValue(), u"key=F4");
  EXPECT_EQ(a.registrationExpiryMode.GetText(), u"default");
  EXPECT_EQ(a.registrationExpiryTime.GetValue(), 60);
  EXPECT_EQ(a.subscriptionExpiryMode.GetText(), u"default");
  EXPECT_EQ(a.subscriptionExpiryTime.GetValue(), 60);
  EXPECT_EQ(a.rtpProfileType.GetValue(), ERTP_PROFILE_AVP);
  EXPECT_EQ(a.rtpProfileType.GetText(), u"avp");
  EXPECT_EQ(a.rtpCollisionResolution.GetText(), u"moderate");
  EXPECT_EQ(a.rejectCallOnTimeoutMode.GetText(), u"default");
  EXPECT_EQ(a.rejectCallOnTimeoutSeconds.GetValue(), 120);
}

// Every option away from its default, and an iax2 account over tcp.
void ChangeEverything(CAccount& a) {
  a.name = CPropertyString(u"n");
  a.saveUser = CPropertyBoolean(false);
  a.username = CPropertyString(u"u");
  a.savePassword = CPropertyBoolean(false);
  a.password = CPropertyPassword(u"p");
  a.registerOnStartup = CPropertyBoolean(false);
  a.registrationWish = CAccount::eWishNeverRegister;
  for (CPropertyBoolean* b : {&a.doNotPlayRingbackTone, &a.forceRFC3264, &a.useKPML, &a.useOverlapDialing,
                              &a.useCustomRingTone, &a.useNumberRewriting, &a.useOutboundProxy,
                              &a.useAuthenticationUsername, &a.useRportMedia, &a.useBLF, &a.useCisco})
    *b = CPropertyBoolean(true);
  for (CPropertyBoolean* b :
       {&a.useStripDialChars, &a.useRport, &a.publishPresence, &a.subscribePresence, &a.useVideoFMTP})
    *b = CPropertyBoolean(false);
  for (CPropertyString* s :
       {&a.voicemailCheckExtension, &a.voicemailTransferExtension, &a.customRingToneFile, &a.customCertificateFile,
        &a.customCertificate, &a.numberRewritingCountry, &a.numberRewritingPrefix, &a.stripDialChars, &a.context,
        &a.host, &a.authenticationUsername, &a.callerIDName, &a.callerIDPhone, &a.ciscoDeviceName,
        &a.remoteCallsPickupDirectPrefix, &a.httpPhoneControlParamNumber, &a.httpPhoneControlParamOutgoingURI,
        &a.httpPhoneControlParamAnswer, &a.httpPhoneControlParamHangup})
    *s = CPropertyString(u"x");
  a.customCertificateUsage.SetValue(EACCOUNT_CERTIFICATE_MODE_SELF_SIGNED);
  a.MWISubscriptionMode.SetValue(EACCOUNT_MWI_SUBSCRIPTION_MODE_DISABLED);
  a.protocolType.SetValue(EACCOUNT_PROTOCOL_IAX);
  a.transportType.SetValue(ETRANSPORT_TYPE_TCP);
  a.srtpType.SetValue(ESRTP_NEGOTIATION_TYPE_SDES);
  a.DTMFMode.SetValue(EACCOUNT_DTMF_MODE_MEDIA_INBAND);
  a.keepAliveMode.SetValue(EACCOUNT_KEEP_ALIVE_MODE_CUSTOM);
  a.keepAliveCustomInterval = CPropertyIntegerBase<int>(5);
  a.remoteCallsPickupMode.SetValue(EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIRECT);
  a.registrationExpiryMode.SetValue(EEXPIRY_MODE_CUSTOM);
  a.registrationExpiryTime = CPropertyIntegerBase<int>(900);
  a.subscriptionExpiryMode.SetValue(EEXPIRY_MODE_CUSTOM);
  a.subscriptionExpiryTime = CPropertyIntegerBase<int>(901);
  a.rtpProfileType.SetValue(ERTP_PROFILE_BOTH_REMOVED);
  a.rtpCollisionResolution.SetValue(eRTPCollisionLenient);
  a.rejectCallOnTimeoutMode.SetValue(eRejectCallOnTimeoutCustom);
  a.rejectCallOnTimeoutSeconds = CPropertyIntegerBase<int>(7);
  a.optionsSTUN.mode = eSTUNModeCustom;
  a.optionsSTUN.port = CPropertyIntegerBase<int>(1);
}

using AccountResetTest = AccountTest;

TEST_F(AccountResetTest, NewAccountHoldsTheDefaults) {
  ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", "de_DE.UTF-8");
  TRefCountPtr<CAccount> a = NewAccount();
  ExpectDefaults(*a);
  EXPECT_EQ(a->numberRewritingCountry.GetValue(), u"DE");
  EXPECT_EQ(a->state.GetValue(), EACCOUNT_STATE_NOT_REGISTERED);
  EXPECT_FALSE(a->subscriptionSendTypingNotification.GetValue());
  EXPECT_FALSE(a->AssignSTUNServer(nullptr));  // no engine user yet
  // The line names the account's name, still empty while the account is being made.
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{"5:Account () created."});
}

TEST_F(AccountResetTest, ResetGivesTheDefaultsAndLeavesTheRest) {
  ScopedEnv all("LC_ALL", "fr_CA.UTF-8"), lang("LANG", "de_DE.UTF-8");  // LC_ALL wins
  TRefCountPtr<CAccount> a = NewAccount();
  const std::u16string oldIdent = a->ident.GetValue();
  const size_t codecCount = a->codecs.GetCount();
  ASSERT_GT(codecCount, 1u);
  ChangeEverything(*a);
  a->codecs.Clear();
  BagDocument zrtp(Format::kXML,
                   "<zrtp><enabled>true</enabled><hash_algorithms><hash_algorithm><id>1</id><priority>7</priority>"
                   "<selected>false</selected></hash_algorithm></hash_algorithms></zrtp>");
  {
    CPropertyBag root = zrtp.Root(false);
    a->optionsZRTP.Persist(root, u"zrtp", false, false);
  }
  ASSERT_TRUE(a->optionsZRTP.enable.GetValue());
  ASSERT_EQ(a->optionsZRTP.hashAlgorithms.GetAt(1)->priority.GetValue(), 7);
  // Left alone by the reset: the typing switch, the state and the message-waiting data.
  a->subscriptionSendTypingNotification = CPropertyBoolean(true);
  a->state = TPropertyAccountState(EACCOUNT_STATE_REGISTERED);
  a->hasMessages = CPropertyBoolean(true);
  a->newMessages = CPropertyIntegerBase<int>(2);
  a->oldMessages = CPropertyIntegerBase<int>(3);
  a->newUrgentMessages = CPropertyIntegerBase<int>(4);
  a->oldUrgentMessages = CPropertyIntegerBase<int>(5);
  a->voicemailCheckExtensionServer = CPropertyString(u"*97");
  a->customCertificatePass = CPropertyString(u"pass");

  a->Reset();
  ExpectDefaults(*a);
  EXPECT_NE(a->ident.GetValue(), oldIdent);
  EXPECT_EQ(a->numberRewritingCountry.GetValue(), u"CA");
  EXPECT_EQ(a->codecs.GetCount(), codecCount);  // the list built again
  EXPECT_TRUE(a->subscriptionSendTypingNotification.GetValue());
  EXPECT_EQ(a->state.GetValue(), EACCOUNT_STATE_REGISTERED);
  EXPECT_TRUE(a->hasMessages.GetValue());
  EXPECT_EQ(a->newMessages.GetValue() * 1000 + a->oldMessages.GetValue() * 100 + a->newUrgentMessages.GetValue() * 10 +
                a->oldUrgentMessages.GetValue(),
            2345);
  EXPECT_EQ(a->voicemailCheckExtensionServer.GetValue(), u"*97");
  EXPECT_EQ(a->customCertificatePass.GetValue(), u"pass");

  // The ZRTP settings forgot what they loaded: off, and the default lists.
  ASSERT_TRUE(a->optionsZRTP.hashAlgorithms.GetAt(1) != nullptr);
  EXPECT_FALSE(a->optionsZRTP.enable.GetValue());
  EXPECT_TRUE(a->optionsZRTP.hashAlgorithms.GetAt(1)->selected.GetValue());
  EXPECT_EQ(a->optionsZRTP.hashAlgorithms.GetAt(1)->priority.GetValue(), 1);
  BagDocument saved(Format::kXML, "");
  CPropertyBag root = saved.Root(false);
  a->optionsZRTP.Persist(root, u"zrtp", true, false);
  EXPECT_NE(saved.Text().find("<enabled>false</enabled>"), std::string::npos) << saved.Text();
  EXPECT_EQ(saved.Text().find("<priority>7</priority>"), std::string::npos) << saved.Text();
}

TEST_F(AccountResetTest, RegistrationMarksGoBackToAutomatic) {
  TRefCountPtr<CAccount> a = NewAccount();
  for (int wish : {CAccount::eWishNeverRegister, CAccount::eWishUnregisteredByProfile}) {
    a->registrationWish = wish;
    a->Reset();
    EXPECT_EQ(a->registrationWish, CAccount::eWishRegister);
  }
}

TEST_F(AccountResetTest, ExpiryTimesFollowTheResetTransport) {
  TRefCountPtr<CAccount> a = NewAccount();
  for (eUserTransport_tag transport : {ETRANSPORT_TYPE_TCP, ETRANSPORT_TYPE_TLS}) {
    a->transportType.SetValue(transport);
    EXPECT_EQ(a->GetDefaultRegistrationExpiry(), 600);
    a->Reset();
    EXPECT_EQ(a->registrationExpiryTime.GetValue(), 60);
    EXPECT_EQ(a->subscriptionExpiryTime.GetValue(), 60);
  }
}

TEST_F(AccountResetTest, CountryComesBackEvenWhenEmptied) {
  ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", "pt_BR.UTF-8");
  TRefCountPtr<CAccount> a = NewAccount();
  a->numberRewritingCountry = CPropertyString(u"");
  a->Reset();
  EXPECT_EQ(a->numberRewritingCountry.GetValue(), u"BR");
}

TEST_F(AccountResetTest, EveryOptionIsMarkedAndToldOnce) {
  TRefCountPtr<CAccount> a = NewAccount();
  // Options already holding their defaults, not marked, with a listener each.
  std::vector<std::pair<const char*, CProperty*>> options = {
      {"name", &a->name},
      {"username", &a->username},
      {"password", &a->password},
      {"saveUser", &a->saveUser},
      {"useRport", &a->useRport},
      {"keepAliveCustomInterval", &a->keepAliveCustomInterval},
      {"registrationExpiryTime", &a->registrationExpiryTime},
      {"stripDialChars", &a->stripDialChars},
      {"host", &a->host},
      {"ident", &a->ident},
  };
  std::map<const CProperty*, int> told;
  for (auto& [label, p] : options) {
    p->ResetModified();
    p->SetListener([&told](IModifiable* m) { ++told[dynamic_cast<CProperty*>(m)]; });
  }
  // Emptied in place: neither marked nor told.
  for (CProperty* p :
       {static_cast<CProperty*>(&a->customRingToneFile), static_cast<CProperty*>(&a->remoteCallsPickupDirectPrefix)}) {
    p->ResetModified();
    p->SetListener([&told](IModifiable* m) { ++told[dynamic_cast<CProperty*>(m)]; });
  }
  a->name.SetModified(true);  // already marked: not told again by the reset
  told.clear();
  a->transportType.ResetModified();
  a->rtpProfileType.ResetModified();

  a->Reset();
  for (auto& [label, p] : options) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(p->IsModified());
    EXPECT_EQ(told[p], p == &a->name ? 0 : 1);
  }
  EXPECT_FALSE(a->customRingToneFile.IsModified());
  EXPECT_FALSE(a->remoteCallsPickupDirectPrefix.IsModified());
  EXPECT_EQ(told[&a->customRingToneFile] + told[&a->remoteCallsPickupDirectPrefix], 0);
  EXPECT_TRUE(a->transportType.IsModified());
  EXPECT_TRUE(a->rtpProfileType.IsModified());
}

}  // namespace
}  // namespace accountstest
