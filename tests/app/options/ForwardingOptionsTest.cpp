// The forwarding and auto-answer options: the mode's load rule and letter case, the switch
// saved only with keepSettings, the file-only video flag and the API class.
#include "app/options/ForwardingAndAutoAnswerOptions.h"
#include "app/options/NetworkMediaFixture.h"

namespace optionstest {
namespace {

std::string Element(const std::string& saved, const std::string& key) {
  const size_t from = saved.find("<" + key + ">");
  if (from == std::string::npos) return saved.find("<" + key + "/>") == std::string::npos ? "(missing)" : "";
  const size_t start = from + key.size() + 2;
  return saved.substr(start, saved.find("</" + key + ">") - start);
}

TEST(ForwardingOptionsTest, StoredModeLoadsByTheTableAndNoneBecomesAnswerInstant) {
  struct Row {
    const char* stored;
    int value;
    const char* saved;
  };
  const Row rows[] = {
      {"none", 2, "answer_instant"},
      {"NONE", 2, "answer_instant"},
      {"FORWARD_DELAY", 3, "FORWARD_DELAY"},
      {"answer_delay", 1, "answer_delay"},
      {"forward_instant", 4, "forward_instant"},
      {"forward later", 2, "answer_instant"},  // no entry: the default stays
      {"", 2, "answer_instant"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    CForwardingAndAutoAnswerOptions options;
    LoadSection(
        options, "forwarding_and_auto_answer",
        std::string("<forwarding_and_auto_answer><mode>") + row.stored + "</mode></forwarding_and_auto_answer>");
    EXPECT_EQ(Get(options, u"mode").GetType(), CVariant::LONG);
    EXPECT_EQ(Get(options, u"mode").GetLong(), row.value);
    EXPECT_EQ(Element(SaveSection(options, "forwarding_and_auto_answer"), "mode"), row.saved);
  }
}

// Through the API the mode takes the table's numbers only: one outside it is refused and the
// mode, and so what a save writes, stays.
TEST(ForwardingOptionsTest, APIModeOutsideTheTableIsRefused) {
  CForwardingAndAutoAnswerOptions options;
  for (const auto& [number, taken] : {std::pair<int, bool>{0, true}, {7, false}, {-1, false}}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(Set(options, u"mode", CVariant(number)), taken);
    EXPECT_EQ(Get(options, u"mode").GetLong(), 0);
    const std::string saved = SaveSection(options, "forwarding_and_auto_answer");
    EXPECT_EQ(Element(saved, "mode"), "none");
    CForwardingAndAutoAnswerOptions loaded;
    loaded.mode = EFORWARDING_AND_AUTO_ANSWER_FORWARD_DELAY;
    LoadSection(loaded, "forwarding_and_auto_answer", saved);
    EXPECT_EQ(loaded.mode.GetValue(), 2);  // "none" never survives a load
  }
}

TEST(ForwardingOptionsTest, EnabledIsSavedOnlyWithKeepSettingsAndAlwaysLoaded) {
  CForwardingAndAutoAnswerOptions options;
  EXPECT_TRUE(Set(options, u"enable", CVariant::FromBool(true)));
  EXPECT_EQ(Element(SaveSection(options, "forwarding_and_auto_answer"), "enabled"), "(missing)");
  EXPECT_TRUE(Set(options, u"keepSettings", CVariant::FromBool(true)));
  EXPECT_EQ(Element(SaveSection(options, "forwarding_and_auto_answer"), "enabled"), "true");

  CForwardingAndAutoAnswerOptions loaded;  // keepSettings false: "enabled" is read all the same
  LoadSection(loaded, "forwarding_and_auto_answer",
              "<forwarding_and_auto_answer><enabled>true</enabled><auto_answer_keep_setting>false"
              "</auto_answer_keep_setting><auto_answer_with_video>true</auto_answer_with_video>"
              "<forward_seconds>-5</forward_seconds><forward_extension> sip:1009@host </forward_extension>"
              "</forwarding_and_auto_answer>");
  EXPECT_TRUE(loaded.enable.GetValue());
  EXPECT_TRUE(loaded.autoAnswerWithVideo.GetValue());
  EXPECT_EQ(Get(loaded, u"forwardSeconds").GetLong(), -5);
  EXPECT_EQ(Get(loaded, u"forwardExtension").GetText(), u" sip:1009@host ");
  EXPECT_EQ(SaveSection(loaded, "forwarding_and_auto_answer"),
            "<forwarding_and_auto_answer>\n    <mode>answer_instant</mode>\n    <forward_seconds>-5</forward_seconds>\n"
            "    <forward_extension> sip:1009@host </forward_extension>\n"
            "    <autoanswer_seconds>30</autoanswer_seconds>\n"
            "    <play_sound_on_auto_answer>true</play_sound_on_auto_answer>\n"
            "    <auto_answer_keep_setting>false</auto_answer_keep_setting>\n"
            "    <auto_answer_with_video>true</auto_answer_with_video>\n"
            "    <accept_server_auto_answer>false</accept_server_auto_answer>\n  </forwarding_and_auto_answer>\n");

  loaded.Reset();
  EXPECT_FALSE(loaded.enable.GetValue());
  EXPECT_FALSE(loaded.autoAnswerWithVideo.GetValue());
  EXPECT_EQ(loaded.mode.GetText(), u"answer_instant");
}

TEST(ForwardingOptionsTest, APIClassHasEightPropertiesAndNoApply) {
  CForwardingAndAutoAnswerOptions options;
  std::vector<std::u16string> names;
  for (const auto& [name, accessor] : options.GetAPIClass()->GetProperties()) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::u16string>{u"acceptServerSideAutoAnswer", u"autoAnswerPlaySound", u"autoAnswerSeconds",
                                         u"enable", u"forwardExtension", u"forwardSeconds", u"keepSettings", u"mode"}));
  EXPECT_EQ(options.GetAPIClass()->FindMethod(u"apply"), nullptr);
  EXPECT_NE(options.GetAPIClass()->FindMethod(u"setChangeCallback"), nullptr);
  const struct {
    const char16_t* name;
    CVariant value;
  } defaults[] = {
      {u"enable", CVariant::FromBool(false)},         {u"mode", CVariant::FromLong(2)},
      {u"forwardSeconds", CVariant::FromLong(30)},    {u"forwardExtension", CVariant(u"")},
      {u"autoAnswerSeconds", CVariant::FromLong(30)}, {u"autoAnswerPlaySound", CVariant::FromBool(true)},
      {u"keepSettings", CVariant::FromBool(false)},   {u"acceptServerSideAutoAnswer", CVariant::FromBool(false)}};
  for (const auto& d : defaults) {
    SCOPED_TRACE(U16ToUTF8(d.name));
    const CVariant got = Get(options, d.name);
    EXPECT_EQ(got.GetType(), d.value.GetType());
    EXPECT_EQ(got.GetNumber(), d.value.GetNumber());
    EXPECT_EQ(got.GetText(), d.value.GetText());
  }
}

}  // namespace
}  // namespace optionstest
