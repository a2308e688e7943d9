// The chat options on the recording function table: the defaults and the section "chat",
// the new-message sound made at an apply that finds the file text changed or is forced, the
// empty text that keeps the sound, and the program's own "NewMessage.wav" found beside the
// test binary (the build writes it there).
#include <unistd.h>

#include <filesystem>

#include "app/base/CommonPaths.h"
#include "app/options/ChatOptions.h"
#include "app/options/NetworkMediaFixture.h"

namespace optionstest {
namespace {

using gluetest::Script;

class ChatOptionsTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    Script<279>() = [this](const char*, int, unsigned, int, qtx_id* sound, int*) {
      *sound = nextSound_++;
      return qtx_result{0};
    };
  }
  // The create call of the WAV file at path, with the options' fixed arguments.
  static std::string Create(const std::string& path) { return "279(\"" + path + "\",0,0,1,ptr,ptr)"; }
  qtx_id nextSound_ = 31;
};

const char kSetLine[] = "5:Audio options. Set new message sound file.";

TEST_F(ChatOptionsTest, DefaultsAndTheSection) {
  CChatOptions chat(nullptr);
  const struct {
    const char16_t* name;
    CVariant value;
  } defaults[] = {{u"playSound", CVariant::FromBool(true)},
                  {u"hideOffline", CVariant::FromBool(false)},
                  {u"newMessageAutoPopup", CVariant::FromBool(false)},
                  {u"newMessageBlink", CVariant::FromBool(true)},
                  {u"newMessageSoundFile", CVariant(u"NewMessage.wav")}};
  for (const auto& d : defaults) {
    SCOPED_TRACE(U16ToUTF8(d.name));
    const CVariant got = Get(chat, d.name);
    EXPECT_EQ(got.GetType(), d.value.GetType());
    EXPECT_EQ(got.GetNumber(), d.value.GetNumber());
    EXPECT_EQ(got.GetText(), d.value.GetText());
  }
  LoadSection(chat, "chat",
              "<chat><hide_offline>true</hide_offline><new_message_sound_file>/a/b.wav"
              "</new_message_sound_file></chat>");
  EXPECT_EQ(SaveSection(chat, "chat"),
            "<chat>\n    <play_sound>true</play_sound>\n    <hide_offline>true</hide_offline>\n"
            "    <new_message_auto_popup>false</new_message_auto_popup>\n"
            "    <new_message_blink>true</new_message_blink>\n"
            "    <new_message_sound_file>/a/b.wav</new_message_sound_file>\n  </chat>\n");
  chat.Reset();
  EXPECT_FALSE(chat.hideOffline.GetValue());
  EXPECT_EQ(chat.newMessageSoundFile.GetValue(), u"NewMessage.wav");
}

TEST_F(ChatOptionsTest, ApplyRemakesTheSoundOnlyForAChangedTextOrForce) {
  CChatOptions chat(nullptr);
  const std::string resource = U16ToUTF8(GetApplicationFolder()) + "/NewMessage.wav";
  ASSERT_TRUE(std::filesystem::is_regular_file(resource)) << "the build writes it beside the test";

  chat.Apply(false);  // the first apply: the default resource
  EXPECT_EQ(TakeCalls(), Create(resource));
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{kSetLine});
  const CSound* first = chat.GetNewMessageSound().Get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetEngineSound(), 31u);

  Call(chat, u"apply");  // nothing changed
  EXPECT_EQ(TakeCalls(), "");
  EXPECT_TRUE(TakeLogs().empty());
  EXPECT_EQ(chat.GetNewMessageSound().Get(), first);

  Set(chat, u"playSound", CVariant::FromBool(false));  // acts where it is read
  Set(chat, u"newMessageBlink", CVariant::FromBool(false));
  Call(chat, u"apply");
  EXPECT_EQ(TakeCalls(), "");

  Set(chat, u"newMessageSoundFile", CVariant(u""));
  Call(chat, u"apply");
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{kSetLine});
  EXPECT_EQ(TakeCalls(), "");
  EXPECT_EQ(chat.GetNewMessageSound().Get(), first);

  // Another letter case is a path, not the resource; the old sound is stopped and goes.
  Set(chat, u"newMessageSoundFile", CVariant(u"newmessage.wav"));
  Call(chat, u"apply");
  EXPECT_EQ(TakeCalls(), Create("newmessage.wav") + " 76(31,0) 77(31)");
  EXPECT_EQ(chat.GetNewMessageSound()->GetEngineSound(), 32u);

  chat.Apply(true);  // forced: made again from the same text
  EXPECT_EQ(TakeCalls(), Create("newmessage.wav") + " 76(32,0) 77(32)");
  EXPECT_EQ(TakeLogs(), (std::vector<std::string>{kSetLine, kSetLine}));
}

}  // namespace
}  // namespace optionstest
