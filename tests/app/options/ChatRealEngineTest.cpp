// The chat options on the real engine, bound by the glue in the test process: the program's
// own NewMessage.wav (written beside this test by the build) loads as the new-message sound
// and reports its load with status 0.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/framework/AppLog.h"
#include "app/glue/Binding.h"
#include "app/glue/EngineTable.h"
#include "app/glue/EventPump.h"
#include "app/glue/HandleRegistry.h"
#include "app/glue/LibraryWrapper.h"
#include "app/options/ChatOptions.h"
#include "peer/peer_port.h"

namespace {

constexpr int kVirtualAudio = 2;  // the engine's driver number of its virtual endpoint

TEST(ChatRealEngineTest, DefaultNewMessageSoundLoads) {
  std::vector<std::string> logs;
  auto target = std::make_shared<AppLogTarget>();
  target->level = eLogLevelDebug;
  target->sink = [&logs](const char*, int, int, const std::u16string& text, const std::u16string&) {
    logs.push_back(U16ToUTF8(text));
  };
  SetAppLogTarget(target);
  XWrapperImp::IPhoneHandler phone;
  auto wrapper = std::make_unique<CLibraryWrapper>(phone, nullptr);
  ASSERT_EQ(XWrapperImp::CreateHandleRegistry(static_cast<uint16_t>(peertest::FreeLoopbackPort()), nullptr, 0), 0);
  ASSERT_EQ(XWrapperImp::Engine().SetAudioConfiguration(kVirtualAudio, 8000, 160), 0);
  const auto logged = [&logs](const std::string& start) {
    for (const std::string& l : logs)
      if (l.rfind(start, 0) == 0) return true;
    return false;
  };
  {
    CChatOptions chat(nullptr);
    chat.Apply(false);
    ASSERT_TRUE(chat.GetNewMessageSound());
    EXPECT_TRUE(chat.GetNewMessageSound()->HasControl());
    EXPECT_TRUE(gluetest::PumpUntil([&] { return logged("OnSoundLoadCompleted: status = 0, causeCode = "); }));
    EXPECT_FALSE(logged("Audio options. Failed to find the default new message sound file."));
  }
  XWrapperImp::DeleteHandleRegistry();
  wrapper.reset();
  SetAppLogTarget(nullptr);
}

}  // namespace
