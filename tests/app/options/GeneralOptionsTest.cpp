// General options: the apply steps to the shell and the session (with the autostart entry
// in a temporary XDG_CONFIG_HOME), rejection by presence, the error-message list, and the
// "general" section of Config.xml.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "OptionsTestSupport.h"
#include "app/base/CommonPaths.h"
#include "app/options/GeneralOptions.h"
#include "app/options/RecordingFolder.h"

namespace optionstest {
namespace {


class GeneralOptionsTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv data{"XDG_DATA_HOME", home.path.c_str()};
  ScopedEnv config{"XDG_CONFIG_HOME", home.path.c_str()};
  RecordingMessageSender shell;  // the phone's host records the process messages it is sent
  CPhone phone{&shell};
  EventProvider api;
  LogCapture log;
  bool Autostart() const { return std::filesystem::exists(home.path + "/autostart/vorlan5.desktop"); }
};

TEST_F(GeneralOptionsTest, Defaults) {
  CGeneralOptions o(&phone);
  EXPECT_EQ(o.autoAway.GetValue(), 180);
  EXPECT_TRUE(o.newCallBlink.GetValue() && o.checkForUpdates.GetValue() && o.catchProtocolRequest.GetValue() &&
              o.startWithOS.GetValue());
  EXPECT_EQ(api.Get(o, u"onTransferRequestMode").second.GetLong(), 1);
  EXPECT_EQ(o.onTransferRequestMode.GetText(), u"reject");
  EXPECT_EQ(api.Get(o, u"recordFormat").second.GetLong(), 0);
  EXPECT_EQ(api.Get(o, u"recordMode").second.GetLong(), 0);
  EXPECT_EQ(o.recordFilename.GetValue(), u"recorded_conversation_{YYYY}-{MM}-{DD}-{HH}_{NN}_{SS}_part{recording_part}");
  EXPECT_EQ(U16ToUTF8(o.recordPath.GetValue()), home.path + "/Vorlan5");
  EXPECT_FALSE(o.alwaysOnTop.GetValue() || o.minimizeToTray.GetValue() || o.autoRejectCalls.GetValue() ||
               o.startMinimize.GetValue() || o.recordCalls.GetValue());
  EXPECT_EQ(o.customBrowser.GetValue(), u"");
}

struct ApplyCase {
  const char* name;
  std::function<void(CGeneralOptions&, CPhone&)> between;  // after a first unforced apply
  bool force;
  std::vector<std::string> sent;
  bool autostart;  // the entry exists afterwards
};

TEST_F(GeneralOptionsTest, ApplyTable) {
  const std::string all[] = {"setalwaysontop((BOOLEAN)0)", "minonclose((BOOLEAN)0)",
                             "mintotray((BOOLEAN)0)", "setautoawaytime((LONG)180)",
                             "registerProtocolHandler((BOOLEAN)1)"};
  std::vector<ApplyCase> cases = {
      {"second unforced apply", nullptr, false, {"registerProtocolHandler((BOOLEAN)1)"}, true},
      {"forced apply sends everything", nullptr, true, {all[0], all[1], all[2], all[3], all[4]}, true},
      {"a changed value",
       [](CGeneralOptions& o, CPhone&) {
         o.autoAway = CPropertyIntegerBase<int>(60);
         o.catchProtocolRequest = CPropertyBoolean(false);
       },
       false, {"setautoawaytime((LONG)60)", "registerProtocolHandler((BOOLEAN)0)"}, true},
      {"start with OS switched off removes the entry",
       [](CGeneralOptions& o, CPhone&) { o.startWithOS = CPropertyBoolean(false); }, false,
       {"registerProtocolHandler((BOOLEAN)1)"}, false},
      {"features off: no login item change, no protocol handler",
       [](CGeneralOptions& o, CPhone& p) {
         p.GetPermissionsManager().FindByName(u"start_with_os")->enabled = CPropertyBoolean(false);
         p.GetPermissionsManager().FindByName(u"integration")->enabled = CPropertyBoolean(false);
         o.startWithOS = CPropertyBoolean(false);
       },
       true, {all[0], all[1], all[2], all[3]}, true},
  };
  for (ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.path + "/autostart");
    // The fixture's phone: a second one would take the process's one engine binding over.
    RecordingMessageSender& host = shell;
    host.sent.clear();
    CGeneralOptions o(&phone);
    o.Apply(false);  // the first apply of a start sends everything and adds the entry
    EXPECT_EQ(host.sent.size(), 5u);
    EXPECT_TRUE(Autostart());
    host.sent.clear();
    if (c.between) c.between(o, phone);
    o.Apply(c.force);
    EXPECT_EQ(host.sent, c.sent);
    EXPECT_EQ(Autostart(), c.autostart);
  }
}

TEST_F(GeneralOptionsTest, PendingStartWithOSWaitsForTheFeature) {
  CGeneralOptions o(&phone);
  CFeaturePermission* feature = phone.GetPermissionsManager().FindByName(u"start_with_os").Get();
  feature->enabled = CPropertyBoolean(false);
  o.Apply(true);
  EXPECT_FALSE(Autostart());
  EXPECT_TRUE(o.startWithOS.IsModified());
  feature->enabled = CPropertyBoolean(true);
  o.Apply(false);
  EXPECT_TRUE(Autostart());
}

// "start with the session" switched on through the API where a folder the entry relies on
// lets others choose what runs at the user's login (the autostart folder open to them, or a
// link) is refused with the reason, logged, and the setting stays off; nothing is written and
// the folder keeps its mode. Switching it off is always taken.
TEST_F(GeneralOptionsTest, StartWithTheSessionIsRefusedWhereOthersCouldReplaceTheEntry) {
  struct Row {
    const char* name;
    bool linked;  // the autostart folder a link to a folder elsewhere (0700)
    int mode;     // the autostart folder's (or the linked folder's)
    const char* why;  // the reason's end; nullptr: taken
  };
  const Row rows[] = {
      {"the autostart folder the user's", false, 0700, nullptr},
      {"the autostart folder 0777", false, 0777,
       "/autostart may be written by others (mode 0777): the entry is written only into a folder of the user's own "
       "that no one else can write"},
      {"the autostart folder a link", true, 0700,
       "/autostart is a link: the entry is written only into a folder of the user's own that no one else can write"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = home.path + "/autostart", elsewhere = home.path + "/elsewhere";
    ASSERT_EQ(::mkdir(row.linked ? elsewhere.c_str() : folder.c_str(), 0700), 0);
    if (row.linked) {
      ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
    }
    ASSERT_EQ(::chmod((row.linked ? elsewhere : folder).c_str(), static_cast<mode_t>(row.mode)), 0);
    CGeneralOptions o(&phone);
    o.startWithOS = CPropertyBoolean(false);
    o.Apply(true);
    log.Clear();
    TAPISetterContext context(&api, CVariant::FromBool(true));
    const bool taken = o.GetAPIClass()->FindProperty(u"startWithOS")->Set(&o, context);
    EXPECT_EQ(taken, row.why == nullptr);
    EXPECT_EQ(o.startWithOS.GetValue(), row.why == nullptr);
    if (row.why) {
      const std::string why = "the autostart folder " + home.path + row.why;
      EXPECT_EQ(U16ToUTF8(context.errorText), why);
      EXPECT_TRUE(log.Contains("Start with the session is refused: " + why + "."));
    }
    o.Apply(false);
    EXPECT_EQ(std::filesystem::exists((row.linked ? elsewhere : folder) + "/vorlan5.desktop"), row.why == nullptr);
    struct stat status {};
    ASSERT_EQ(::stat((row.linked ? elsewhere : folder).c_str(), &status), 0);
    EXPECT_EQ(static_cast<int>(status.st_mode & 07777), row.mode);
    EXPECT_TRUE(api.Set(o, u"startWithOS", CVariant::FromBool(false)));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove_all(elsewhere, ignored);
  }
}

// Where recordings go for each "recordPath", or why it is refused: through the API a refused
// text is error 5's reason and the setting keeps its value.
TEST_F(GeneralOptionsTest, TheRecordingFolderOfEachPathOrWhyItIsRefused) {
  struct Row {
    const char16_t* path;
    const char* folder;  // "{data}", "{home}" stand for those folders; nullptr: refused
    const char* why;
  };
  const Row rows[] = {
      {u"~/rec", "{home}/rec", nullptr},
      {u"~", "{home}", nullptr},
      {u"~/", "{home}", nullptr},
      {u"/abs", "/abs", nullptr},
      {u"rec", "{data}/rec", nullptr},
      {u"../rec", nullptr,
       R"(the recording folder "../rec" is refused: it holds a ".." component; name the folder without one (an )"
       R"(absolute path, one under "~/" or one in the data folder))"},
      {u"/abs/../rec", nullptr,
       R"(the recording folder "/abs/../rec" is refused: it holds a ".." component; name the folder without one )"
       R"((an absolute path, one under "~/" or one in the data folder))"},
      {u"~/..", nullptr,
       R"(the recording folder "~/.." is refused: it holds a ".." component; name the folder without one (an )"
       R"(absolute path, one under "~/" or one in the data folder))"},
      {u"~bob/rec", nullptr,
       R"(the recording folder "~bob/rec" is refused: only "~" and "~/..." name a home folder, the user's own)"},
      {u"rec\nx", nullptr, "the recording folder is refused: it holds a control character"},
  };
  const std::string data = "/d/Vorlan5", homeFolder = "/h";
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.path));
    const TRecordingFolder found = ResolveRecordingFolder(row.path, u"/d/Vorlan5/", u"/h/");
    std::string folder = row.folder ? row.folder : "";
    if (folder.rfind("{data}", 0) == 0) folder.replace(0, 6, data);
    if (folder.rfind("{home}", 0) == 0) folder.replace(0, 6, homeFolder);
    EXPECT_EQ(U16ToUTF8(found.folder), folder);
    EXPECT_EQ(U16ToUTF8(found.refusal), row.why ? row.why : "");
    CGeneralOptions o(&phone);
    o.recordPath = CPropertyString(u"kept");
    TAPISetterContext context(&api, CVariant(std::u16string(row.path)));
    EXPECT_EQ(o.GetAPIClass()->FindProperty(u"recordPath")->Set(&o, context), row.why == nullptr);
    EXPECT_EQ(U16ToUTF8(context.errorText), row.why ? row.why : "");
    EXPECT_EQ(o.recordPath.GetValue(), row.why ? u"kept" : row.path);
  }
}

// With HOME empty or not set no folder is the home folder: "~" and "~/rec" are refused with the
// reason, as "set" and as a recording resolves them ("~" was the root folder), while a path
// that names no home is taken as before.
TEST_F(GeneralOptionsTest, ATildeIsRefusedWhileTheHomeFolderIsNotKnown) {
  const std::string why = " is refused: the home folder is not known (HOME is empty or not set)";
  for (const char* home : {"", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(home ? "HOME empty" : "HOME not set");
    ScopedEnv unknown{"HOME", home};
    for (const char16_t* path : {u"~", u"~/rec", u"~/"}) {
      SCOPED_TRACE(U16ToUTF8(path));
      const TRecordingFolder found = ResolveRecordingFolder(path, u"/d/Vorlan5", GetKnownHomeFolder());
      EXPECT_EQ(U16ToUTF8(found.folder), "");
      EXPECT_EQ(U16ToUTF8(found.refusal), "the recording folder \"" + U16ToUTF8(path) + "\"" + why);
      CGeneralOptions o(&phone);
      o.recordPath = CPropertyString(u"kept");
      TAPISetterContext context(&api, CVariant(std::u16string(path)));
      EXPECT_FALSE(o.GetAPIClass()->FindProperty(u"recordPath")->Set(&o, context));
      EXPECT_EQ(U16ToUTF8(context.errorText), "the recording folder \"" + U16ToUTF8(path) + "\"" + why);
      EXPECT_EQ(o.recordPath.GetValue(), u"kept");
    }
    EXPECT_EQ(U16ToUTF8(ResolveRecordingFolder(u"/abs", u"/d/Vorlan5", GetKnownHomeFolder()).folder), "/abs");
    EXPECT_EQ(U16ToUTF8(ResolveRecordingFolder(u"rec", u"/d/Vorlan5", GetKnownHomeFolder()).folder), "/d/Vorlan5/rec");
  }
}

TEST_F(GeneralOptionsTest, RejectOnStatus) {
  CGeneralOptions o(&phone);
  for (CPropertyBoolean* flag : {&o.rejectCallOnInvisible, &o.rejectCallOnAway, &o.rejectCallOnBusy,
                                 &o.rejectCallOnPhone, &o.rejectCallOnLunch, &o.rejectCallOnBRB})
    *flag = CPropertyBoolean(true);
  for (int state = 0; state <= 10; ++state)
    EXPECT_FALSE(o.IsRejectCallOnStatus(static_cast<ePresenceState_tag>(state))) << state;
  o.autoRejectCalls = CPropertyBoolean(true);
  for (int state = 0; state <= 10; ++state)
    EXPECT_EQ(o.IsRejectCallOnStatus(static_cast<ePresenceState_tag>(state)), state == 2 || (state >= 4 && state <= 8))
        << state;
  o.rejectCallOnBusy = CPropertyBoolean(false);
  EXPECT_FALSE(o.IsRejectCallOnStatus(PRESENCE_BUSY));
  EXPECT_TRUE(o.IsRejectCallOnStatus(PRESENCE_AWAY));
}

TEST_F(GeneralOptionsTest, ConfigSection) {
  struct Case {
    const char* name;
    std::string stored;
    std::function<void(CGeneralOptions&)> prepare;
    std::function<void(CGeneralOptions&)> check;
    std::vector<std::string> saved;
  } cases[] = {
      {"MP3 in capitals", "<general><record_format>MP3</record_format></general>", nullptr,
       [](CGeneralOptions& o) { EXPECT_EQ(o.recordFormat.GetValue(), eCallRecordingFormatMp3); },
       {"<record_format>MP3</record_format>"}},
      {"mp3 set through the API", "<general/>",
       [this](CGeneralOptions& o) { api.Set(o, u"recordFormat", CVariant(1)); },
       [](CGeneralOptions& o) { EXPECT_EQ(o.recordFormat.GetValue(), eCallRecordingFormatMp3); },
       {"<record_format>mp3</record_format>"}},
      {"an unknown mode text keeps the value", "<general><record_mode>surround</record_mode></general>", nullptr,
       [](CGeneralOptions& o) { EXPECT_EQ(o.recordMode.GetValue(), eCallRecordingMixed); },
       {"<record_mode>mixed</record_mode>"}},
      {"transfer style outside the table is refused, the style kept", "<general/>",
       [this](CGeneralOptions& o) {
         EXPECT_TRUE(api.Set(o, u"onTransferRequestMode", CVariant(0)));
         EXPECT_FALSE(api.Set(o, u"onTransferRequestMode", CVariant(5)));
       },
       [this](CGeneralOptions& o) { EXPECT_EQ(api.Get(o, u"onTransferRequestMode").second.GetLong(), 0); },
       {"<on_transfer_request_style>accept</on_transfer_request_style>"}},
      {"a format and a mode outside their tables are refused", "<general/>",
       [this](CGeneralOptions& o) {
         EXPECT_TRUE(api.Set(o, u"recordFormat", CVariant(1)) && api.Set(o, u"recordMode", CVariant(3)));
         for (const CVariant& value : {CVariant(99), CVariant(-1), CVariant::FromLong((int64_t{1} << 32) + 1),
                                       CVariant(u"0"), CVariant::FromBool(false)}) {
           EXPECT_FALSE(api.Set(o, u"recordFormat", value));
           EXPECT_FALSE(api.Set(o, u"recordMode", value));
         }
       },
       [this](CGeneralOptions& o) {
         EXPECT_EQ(api.Get(o, u"recordFormat").second.GetLong(), 1);
         EXPECT_EQ(api.Get(o, u"recordMode").second.GetLong(), 3);
       },
       {"<record_format>mp3</record_format>", "<record_mode>stereo</record_mode>"}},
      {"missing start_with_os stays true", "<general><auto_away>30</auto_away><account>V1</account></general>",
       nullptr,
       [](CGeneralOptions& o) {
         EXPECT_TRUE(o.startWithOS.GetValue());
         EXPECT_EQ(o.autoAway.GetValue(), 30);
         EXPECT_EQ(o.defaultAccount.GetValue(), u"V1");
       },
       {"<start_with_os>true</start_with_os>", "<auto_away>30</auto_away>", "<account>V1</account>",
        "<catch_protocol_requests>true</catch_protocol_requests>", "<record_path_bookmark></record_path_bookmark>"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGeneralOptions o(&phone);
    if (c.prepare) c.prepare(o);
    std::string saved = LoadAndSave(o, u"general", c.stored);
    c.check(o);
    for (const std::string& text : c.saved) EXPECT_NE(saved.find(text), std::string::npos) << text << "\n" << saved;
  }
}

TEST_F(GeneralOptionsTest, ErrorMessagesLoadedTwiceHoldOneList) {
  const std::string stored =
      "<general><error_message_options>"
      "<error_message><id>E1</id></error_message><error_message><id>E2</id></error_message>"
      "<error_message/>"
      "</error_message_options></general>";
  TempDir dir;
  WriteBytes(dir.File8("g.xml"), stored);
  CGeneralOptions o(&phone);
  for (int load = 0; load < 2; ++load) ASSERT_TRUE(o.PersistXMLFile(dir.File("g.xml"), u"general", false, false));
  ASSERT_EQ(o.errorMessageOptions.GetCount(), 3u);
  EXPECT_EQ(o.errorMessageOptions.GetAt(2)->id.GetValue(), u"");
  // A section without the list leaves it as it was.
  WriteBytes(dir.File8("h.xml"), "<general/>");
  ASSERT_TRUE(o.PersistXMLFile(dir.File("h.xml"), u"general", false, false));
  EXPECT_EQ(o.errorMessageOptions.GetCount(), 3u);

  EXPECT_TRUE(o.IsErrorMessageListed(u"E2"));
  EXPECT_FALSE(o.IsErrorMessageListed(u"e2"));
  o.AddErrorMessage(u"E2");
  EXPECT_EQ(o.errorMessageOptions.GetCount(), 3u);
  o.AddErrorMessage(u"ALL_MESSAGES");
  EXPECT_TRUE(o.IsErrorMessageListed(u"anything"));
  o.AddErrorMessage(u"E9");
  EXPECT_EQ(o.errorMessageOptions.GetCount(), 4u);
  o.Reset();
  EXPECT_EQ(o.errorMessageOptions.GetCount(), 0u);
}

}  // namespace
}  // namespace optionstest
