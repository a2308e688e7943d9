// The enum property templates on the account's instances: loading text enums and number
// enums from XML and JSON bags (missing key, same text, other case, unknown, empty, no-save
// mark, load disabled), saving, setting and resetting, with their flags.
#include <gtest/gtest.h>

#include "BagDocuments.h"
#include "app/account/AccountEnums.h"

namespace accountstest {
namespace {

struct TextLoadCase {
  const char* name;
  eUserTransport_tag initial;
  const char* child;  // null: the bag has no child "k"
  bool noSave;
  bool loadDisabled;
  eUserTransport_tag value;
  const char* text;
  bool modified;
  bool loadDisabledAfter;
  bool saveDisabledAfter;
};

// SIP_transport_type starting at "tcp" (1), marked unmodified, before each load.
const TextLoadCase kTextLoads[] = {
    {"missing", ETRANSPORT_TYPE_TCP, nullptr, false, false, ETRANSPORT_TYPE_TCP, "tcp", false, false, false},
    {"same text", ETRANSPORT_TYPE_TCP, "tcp", false, false, ETRANSPORT_TYPE_TCP, "tcp", false, false, false},
    {"other case kept as read", ETRANSPORT_TYPE_TCP, "UDP", false, false, ETRANSPORT_TYPE_UDP, "UDP", true, false,
     false},
    {"other text", ETRANSPORT_TYPE_TCP, "tls", false, false, ETRANSPORT_TYPE_TLS, "tls", true, false, false},
    {"unknown", ETRANSPORT_TYPE_TCP, "sctp", false, false, ETRANSPORT_TYPE_TCP, "tcp", true, false, false},
    {"no trimming", ETRANSPORT_TYPE_TCP, "udp ", false, false, ETRANSPORT_TYPE_TCP, "tcp", true, false, false},
    // The bag reads an empty stored text as no value, so it counts as a missing key.
    {"empty", ETRANSPORT_TYPE_TCP, "", false, false, ETRANSPORT_TYPE_TCP, "tcp", false, false, false},
    {"no-save mark, same text", ETRANSPORT_TYPE_TCP, "tcp", true, false, ETRANSPORT_TYPE_TCP, "tcp", false, false,
     true},
    // The unknown text puts the old text back, and with it clear flags.
    {"no-save mark, unknown", ETRANSPORT_TYPE_TCP, "bogus", true, false, ETRANSPORT_TYPE_TCP, "tcp", true, false,
     false},
    {"load disabled", ETRANSPORT_TYPE_TCP, "tls", false, true, ETRANSPORT_TYPE_TCP, "tcp", false, true, false},
};

class TextEnumLoad : public ::testing::TestWithParam<Format> {};

TEST_P(TextEnumLoad, Table) {
  const Format format = GetParam();
  for (const TextLoadCase& c : kTextLoads) {
    SCOPED_TRACE(std::string(FormatName(format)) + ": " + c.name);
    BagDocument doc(format, c.child ? Child(format, "k", c.child) : "");
    TPropertyTransportType p(c.initial);
    p.ResetModified();
    p.SetLoadDisabled(c.loadDisabled);
    CPropertyBag root = doc.Root(c.noSave);
    p.Persist(root, u"k", false, false);
    EXPECT_EQ(p.GetValue(), c.value);
    EXPECT_EQ(U16ToUTF8(p.GetText()), c.text);
    EXPECT_EQ(p.IsModified(), c.modified);
    EXPECT_EQ(p.IsLoadDisabled(), c.loadDisabledAfter);
    EXPECT_EQ(p.IsSaveDisabled(), c.saveDisabledAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, TextEnumLoad, ::testing::Values(Format::kXML, Format::kJSON));

TEST(TextEnum, ConstructionSetValueAndReset) {
  TPropertyTransportType transport(ETRANSPORT_TYPE_TLS);
  EXPECT_EQ(transport.GetText(), u"tls");
  EXPECT_TRUE(transport.IsModified());
  EXPECT_FALSE(transport.IsLoadDisabled());
  EXPECT_FALSE(transport.IsSaveDisabled());
  EXPECT_EQ(transport.GetType(), PropertyType::kTextEnum);

  // SetValue with the value held still marks, and clears both disabled flags.
  transport.ResetModified();
  transport.SetLoadDisabled(true);
  transport.SetSaveDisabled(true);
  transport.SetValue(ETRANSPORT_TYPE_TLS);
  EXPECT_TRUE(transport.IsModified());
  EXPECT_FALSE(transport.IsLoadDisabled());
  EXPECT_FALSE(transport.IsSaveDisabled());

  transport.SetSaveDisabled(true);
  transport.Reset();
  EXPECT_EQ(transport.GetValue(), ETRANSPORT_TYPE_UDP);
  EXPECT_EQ(transport.GetText(), u"udp");
  EXPECT_FALSE(transport.IsSaveDisabled());

  // Assignment makes the text anew from the table rather than copying the other's.
  TPropertyDTMFMode read(EACCOUNT_DTMF_MODE_MEDIA_INBAND);
  BagDocument doc(Format::kXML, "<d>RFC_2833</d>");
  CPropertyBag root = doc.Root(false);
  read.Persist(root, u"d", false, false);
  TPropertyDTMFMode copy(EACCOUNT_DTMF_MODE_MEDIA_DISABLED);
  copy = read;
  EXPECT_EQ(read.GetText(), u"RFC_2833");
  EXPECT_EQ(copy.GetValue(), EACCOUNT_DTMF_MODE_MEDIA_OUTBAND);
  EXPECT_EQ(copy.GetText(), u"outband");
}

TEST(TextEnum, DTMFAliasKeepsItsTextUntilReset) {
  for (Format format : {Format::kXML, Format::kJSON}) {
    SCOPED_TRACE(FormatName(format));
    BagDocument doc(format, Child(format, "SIP_dtmf_style", "rfc_2833"));
    TPropertyDTMFMode dtmf(EACCOUNT_DTMF_MODE_MEDIA_INBAND);
    CPropertyBag root = doc.Root(false);
    dtmf.Persist(root, u"SIP_dtmf_style", false, false);
    EXPECT_EQ(dtmf.GetValue(), EACCOUNT_DTMF_MODE_MEDIA_OUTBAND);
    EXPECT_EQ(dtmf.GetText(), u"rfc_2833");
    dtmf.Reset();
    EXPECT_EQ(dtmf.GetValue(), EACCOUNT_DTMF_MODE_MEDIA_OUTBAND);
    EXPECT_EQ(dtmf.GetText(), u"outband");
  }
}

TEST(TextEnum, CapitalsAreWrittenBackAsRead) {
  for (Format format : {Format::kXML, Format::kJSON}) {
    SCOPED_TRACE(FormatName(format));
    BagDocument in(format, Child(format, "SIP_transport_type", "UDP"));
    TPropertyTransportType transport(ETRANSPORT_TYPE_TLS);
    CPropertyBag inRoot = in.Root(false);
    transport.Persist(inRoot, u"SIP_transport_type", false, false);
    EXPECT_EQ(transport.GetValue(), ETRANSPORT_TYPE_UDP);

    BagDocument out(format, "");
    CPropertyBag outRoot = out.Root(false);
    transport.Persist(outRoot, u"SIP_transport_type", true, false);
    EXPECT_NE(out.Text().find(Child(format, "SIP_transport_type", "UDP")), std::string::npos) << out.Text();

    transport.SetValue(ETRANSPORT_TYPE_UDP);
    EXPECT_EQ(transport.GetText(), u"udp");
  }
}

TEST(TextEnum, ValueWithoutRow) {
  // An rtcp_profile_type of 0 has the empty text, which no row holds: every load marks it,
  // also without the key.
  for (Format format : {Format::kXML, Format::kJSON}) {
    SCOPED_TRACE(FormatName(format));
    TPropertyRTPProfileType profile((eRtpProfileType_tag)0);
    EXPECT_EQ(profile.GetText(), u"");
    for (const char* content : {"", "x"}) {
      BagDocument doc(format, *content ? Child(format, "rtcp_profile_type", "") : "");
      profile.ResetModified();
      CPropertyBag root = doc.Root(false);
      profile.Persist(root, u"rtcp_profile_type", false, false);
      EXPECT_TRUE(profile.IsModified());
      EXPECT_EQ(profile.GetValue(), (eRtpProfileType_tag)0);
    }

    // The protocol 5 (unknown) is saved as an empty text and stays 5 when that is loaded.
    TPropertyAccountProtocol protocol(EACCOUNT_PROTOCOL_SIP);
    protocol.SetValue(EACCOUNT_PROTOCOL_UNKNOWN);
    EXPECT_EQ(protocol.GetText(), u"");
    BagDocument saved(format, "");
    CPropertyBag savedRoot = saved.Root(false);
    protocol.Persist(savedRoot, u"protocol", true, false);
    const std::string text = saved.Text();
    EXPECT_TRUE(text.find("<protocol></protocol>") != std::string::npos ||
                text.find("\"protocol\": \"\"") != std::string::npos)
        << text;
    BagDocument back(format, format == Format::kXML ? "<protocol/>" : "\"protocol\": \"\"");
    CPropertyBag backRoot = back.Root(false);
    protocol.Persist(backRoot, u"protocol", false, false);
    EXPECT_EQ(protocol.GetValue(), EACCOUNT_PROTOCOL_UNKNOWN);
  }
}

TEST(EnumProperties, SkipSaveAndSaveDisabledWriteNothing) {
  for (Format format : {Format::kXML, Format::kJSON}) {
    SCOPED_TRACE(FormatName(format));
    BagDocument doc(format, "");
    CPropertyBag root = doc.Root(false);
    TPropertyTransportType text(ETRANSPORT_TYPE_TCP);
    TPropertyAccountState number(EACCOUNT_STATE_REGISTERED);
    text.Persist(root, u"a", true, true);
    number.Persist(root, u"b", true, true);
    text.SetSaveDisabled(true);
    number.SetSaveDisabled(true);
    text.Persist(root, u"c", true, false);
    number.Persist(root, u"d", true, false);
    const std::string saved = doc.Text();
    for (const char* key : {"\"a\"", "\"b\"", "\"c\"", "\"d\"", "<a", "<b", "<c", "<d"})
      EXPECT_EQ(saved.find(key), std::string::npos) << key << " in " << saved;
  }
}

struct NumberLoadCase {
  Format format;
  std::string content;  // the root's content
  eAccountState_tag value;
  bool modified;
};

TEST(NumberEnum, LoadTable) {
  const std::vector<NumberLoadCase> cases = {
      {Format::kXML, "<s>3</s>", EACCOUNT_STATE_REGISTERED, true},
      {Format::kXML, "<s>  3</s>", EACCOUNT_STATE_REGISTERED, true},
      {Format::kXML, "<s>3abc</s>", EACCOUNT_STATE_NOT_REGISTERED, false},  // no whole number: ignored
      {Format::kXML, "<s>+3</s>", EACCOUNT_STATE_REGISTERED, true},
      {Format::kXML, "<s>4294967299</s>", EACCOUNT_STATE_NOT_REGISTERED, false},  // past 32 bits: ignored
      {Format::kXML, "<s>abc</s>", EACCOUNT_STATE_NOT_REGISTERED, false},
      {Format::kXML, "<s>1</s>", EACCOUNT_STATE_NOT_REGISTERED, false},  // same value
      {Format::kXML, "", EACCOUNT_STATE_NOT_REGISTERED, false},
      {Format::kJSON, "\"s\": 3", EACCOUNT_STATE_REGISTERED, true},
      {Format::kJSON, "\"s\": 4294967299", EACCOUNT_STATE_NOT_REGISTERED, false},
      {Format::kJSON, "\"s\": \"3\"", EACCOUNT_STATE_NOT_REGISTERED, false},  // a string is no number
      {Format::kJSON, "\"s\": 3.0", EACCOUNT_STATE_NOT_REGISTERED, false},
      {Format::kJSON, "\"s\": true", EACCOUNT_STATE_NOT_REGISTERED, false},
      {Format::kJSON, "\"s\": null", EACCOUNT_STATE_NOT_REGISTERED, false},
  };
  for (const NumberLoadCase& c : cases) {
    for (bool noSave : {false, true}) {
      SCOPED_TRACE(std::string(FormatName(c.format)) + " " + c.content + (noSave ? " no-save" : ""));
      BagDocument doc(c.format, c.content);
      TPropertyAccountState state(EACCOUNT_STATE_NOT_REGISTERED);
      state.ResetModified();
      CPropertyBag root = doc.Root(noSave);
      state.Persist(root, u"s", false, false);
      EXPECT_EQ(state.GetValue(), c.value);
      EXPECT_EQ(state.IsModified(), c.modified);
      // A present child, number or not, hands on the no-save mark; a missing one nothing.
      EXPECT_EQ(state.IsSaveDisabled(), noSave && !c.content.empty());
    }
  }
}

TEST(NumberEnum, LoadDisabledReadsNothing) {
  BagDocument doc(Format::kXML, "<s>3</s>");
  TPropertyAccountState state(EACCOUNT_STATE_NOT_REGISTERED);
  state.ResetModified();
  state.SetLoadDisabled(true);
  CPropertyBag root = doc.Root(true);
  state.Persist(root, u"s", false, false);
  EXPECT_EQ(state.GetValue(), EACCOUNT_STATE_NOT_REGISTERED);
  EXPECT_FALSE(state.IsModified());
  EXPECT_FALSE(state.IsSaveDisabled());
}

TEST(NumberEnum, SavesTheNumber) {
  TPropertyAccountState state(EACCOUNT_STATE_REGISTERED);
  EXPECT_EQ(state.GetType(), PropertyType::kEnum);
  BagDocument xml(Format::kXML, "");
  CPropertyBag xmlRoot = xml.Root(false);
  state.Persist(xmlRoot, u"s", true, false);
  EXPECT_NE(xml.Text().find("<s>3</s>"), std::string::npos) << xml.Text();

  // The JSON member is an integer: it loads back as one, where a string would not.
  BagDocument json(Format::kJSON, "");
  CPropertyBag jsonRoot = json.Root(false);
  state.Persist(jsonRoot, u"s", true, false);
  EXPECT_EQ(json.Text().find("\"3\""), std::string::npos) << json.Text();
  BagDocument reread(Format::kJSON, json.Text().substr(1, json.Text().rfind('}') - 1));
  TPropertyAccountState back(EACCOUNT_STATE_UNKNOWN);
  CPropertyBag rereadRoot = reread.Root(false);
  back.Persist(rereadRoot, u"s", false, false);
  EXPECT_EQ(back.GetValue(), EACCOUNT_STATE_REGISTERED);

  TPropertyAccountState negative((eAccountState_tag)-2);
  BagDocument minus(Format::kXML, "");
  CPropertyBag minusRoot = minus.Root(false);
  negative.Persist(minusRoot, u"n", true, false);
  EXPECT_NE(minus.Text().find("<n>-2</n>"), std::string::npos);
}

TEST(NumberEnum, ResetAndAssignmentKeepTheDisabledFlags) {
  TPropertyAccountState state(EACCOUNT_STATE_REGISTERED);
  state.SetSaveDisabled(true);
  state.SetLoadDisabled(true);
  state.ResetModified();
  state.Reset();
  EXPECT_EQ(state.GetValue(), EACCOUNT_STATE_UNKNOWN);
  EXPECT_TRUE(state.IsModified());
  EXPECT_TRUE(state.IsSaveDisabled());
  EXPECT_TRUE(state.IsLoadDisabled());

  // The registration handler's way: a fresh property holding the new state.
  state.ResetModified();
  state = TPropertyAccountState(EACCOUNT_STATE_REGISTERED);
  EXPECT_EQ(state.GetValue(), EACCOUNT_STATE_REGISTERED);
  EXPECT_TRUE(state.IsModified());
  EXPECT_TRUE(state.IsSaveDisabled());
}

}  // namespace
}  // namespace accountstest
