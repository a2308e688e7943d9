// The chat options where the program's "NewMessage.wav" is missing (no tone beside this test
// binary): the apply says so and makes the sound of the bare name all the same.
#include "app/options/ChatOptions.h"
#include "app/options/NetworkMediaFixture.h"

namespace optionstest {
namespace {

using ChatSoundMissingTest = OptionsTest;

TEST_F(ChatSoundMissingTest, MissingDefaultResourceIsLogged) {
  CChatOptions chat(nullptr);
  chat.Apply(false);
  EXPECT_EQ(TakeLogs(),
            (std::vector<std::string>{"5:Audio options. Set new message sound file.",
                                      "2:Audio options. Failed to find the default new message sound file."}));
  EXPECT_EQ(TakeCalls().rfind("279(\"NewMessage.wav\",0,0,1,ptr,ptr)", 0), 0u);
  EXPECT_TRUE(chat.GetNewMessageSound());
}

}  // namespace
}  // namespace optionstest
