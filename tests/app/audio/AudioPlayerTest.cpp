// The audio players and their list on the recording function table: numbering, "itemAt",
// the tone on a named output device, recording and playback, "stop" handing the devices back
// to the configured ones, the events of each step, and a removed player's identity refused.
#include <gtest/gtest.h>

#include "AudioFixture.h"
#include "app/audio/AudioOptions.h"
#include "app/audio/AudioPlayer.h"

namespace audiotest {
namespace {

using gluetest::Recorder;
using gluetest::Script;

class AudioPlayerTest : public AudioTest, public IAudioPlayerPhone {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    Script<154>() = [this](int, qtx_id* recording) {
      *recording = nextRecording_++;
      return refuseRecording_ ? qtx_result{-1} : qtx_result{0};
    };
    Script<155>() = [this](qtx_id) { return refuseStart_ ? qtx_result{-5} : qtx_result{0}; };
    Script<158>() = [](qtx_id, qtx_id* sound) {
      *sound = 90;
      return qtx_result{0};
    };
    Script<74>() = [this](const int16_t*, int, int, int, int, unsigned) { return qtx_result{nextSound_++}; };
  }
  CAudioOptions& GetAudioOptions() override { return options_; }

  // The "audio-player" states fired since the last call, with the player's id.
  std::vector<std::string> TakeStates() {
    std::vector<std::string> out;
    auto& fired = provider_.fired;
    for (auto it = fired.begin(); it != fired.end();) {
      if (it->first != eAPICallbackAudioPlayer) {
        ++it;
        continue;
      }
      const auto& args = it->second;
      auto* player =
          dynamic_cast<CAudioPlayer*>(CAPIProviderManager::GetInstance().FindLiveObject(args[1].GetNumber()));
      out.push_back(U16ToUTF8(args[0].GetText()) + "#" + (player ? std::to_string(player->id.GetValue()) : "?"));
      it = fired.erase(it);
    }
    return out;
  }
  // The engine's device switches and sound starts/stops since the last call.
  std::string TakeDeviceCalls() {
    std::string out;
    for (const auto& r : Recorder::Log())
      if (r.slot == 43 || r.slot == 44 || r.slot == 75 || r.slot == 76 || r.slot == 399 || r.slot == 155 ||
          r.slot == 156 || r.slot == 158 || r.slot == 159)
        out += (out.empty() ? "" : " ") + std::to_string(r.slot) + "(" + r.args + ")";
    Recorder::Clear();
    return out;
  }
  void Clear() {
    TakeDeviceCalls();
    provider_.fired.clear();
  }
  CVariant Identity(CAPIObject& o) { return CVariant::ScriptHandle(o.GetIdentity()); }

  CAudioOptions options_{nullptr};
  CAudioPlayers list_{nullptr, this};
  qtx_id nextRecording_ = 60;
  qtx_result nextSound_ = 30;
  bool refuseRecording_ = false;
  bool refuseStart_ = false;
};

TEST_F(AudioPlayerTest, ListNumbersAndIndexes) {
  const CVariant callback = CVariant::ScriptHandle(5);
  EXPECT_EQ(provider_.Get(list_, u"count").second.GetNumber(), 0u);
  EXPECT_EQ(provider_.Call(list_, u"itemAt", {CVariant(0), callback}).GetLong(), 12);
  EXPECT_EQ(provider_.executed.back().second[0].GetLong(), 12);
  EXPECT_TRUE(provider_.executed.back().second[1].IsEmpty());
  // Numbers run on through the process; a number set into "id" does not move them.
  const int first = list_.Add()->id.GetValue();
  EXPECT_TRUE(provider_.Set(*list_.GetAt(0), u"id", CVariant(500)));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(provider_.Call(list_, u"addPlayer").GetLong(), 0);
  EXPECT_EQ(list_.GetAt(1)->id.GetValue(), first + 1);
  EXPECT_EQ(list_.GetAt(2)->id.GetValue(), first + 2);
  const struct {
    const char* name;
    std::vector<CVariant> args;
    int64_t result;
    int64_t id;  // of the player the callback got; 0 none
  } rows[] = {
      {"index 1", {CVariant(1), callback}, 0, first + 1},
      {"-1", {CVariant(-1), callback}, 12, 0},
      {"count", {CVariant(3), callback}, 12, 0},
      {"a text index", {CVariant(u"0"), callback}, 3, -1},
      {"a number as callback", {CVariant(0), CVariant(1)}, 3, -1},
      {"one argument", {CVariant(0)}, 2, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    provider_.executed.clear();
    EXPECT_EQ(provider_.Call(list_, u"itemAt", r.args).GetLong(), r.result);
    if (r.id < 0) {
      EXPECT_TRUE(provider_.executed.empty());
      continue;
    }
    ASSERT_EQ(provider_.executed.size(), 1u);
    const CVariant& item = provider_.executed[0].second[1];
    if (r.id == 0) {
      EXPECT_TRUE(item.IsEmpty());
    } else {
      EXPECT_EQ(item.GetNumber(), list_.GetAt(1)->GetIdentity());
      EXPECT_FALSE(item.GetObject()) << "players are handed out without a reference";
    }
  }
  // Removing the second: index 1 holds the third.
  CAudioPlayer* third = list_.GetAt(2);
  EXPECT_EQ(provider_.Call(list_, u"removePlayer", {Identity(*list_.GetAt(1))}).GetLong(), 0);
  EXPECT_EQ(list_.GetCount(), 2u);
  EXPECT_EQ(list_.GetAt(1), third);
  EXPECT_EQ(provider_.Call(list_, u"removePlayer", {Identity(list_)}).GetLong(), 3) << "not a player";
  EXPECT_EQ(provider_.Call(list_, u"removePlayer", {}).GetLong(), 2);
  EXPECT_EQ(list_.GetCount(), 2u);
}

TEST_F(AudioPlayerTest, ToneOnANamedDeviceAndStop) {
  CAudioPlayer* player = list_.Add();
  const int id = player->id.GetValue();
  const std::string n = "#" + std::to_string(id);
  options_.Apply(false);
  nextSound_ = 30;  // the options' ring tone took a number
  Clear();
  // Nothing held: "stopped" only, no device selected again.
  provider_.Call(*player, u"stop");
  EXPECT_EQ(TakeStates(), std::vector<std::string>{"stopped" + n});
  EXPECT_EQ(TakeDeviceCalls(), "");
  EXPECT_TRUE(TakeSelectionEvents().empty());

  // The tone goes to the named output device (Speaker, index 2), on the normal output.
  EXPECT_EQ(provider_.Call(*player, u"playSound", {CVariant(u"Speaker"), CVariant(u"")}).GetLong(), 0);
  EXPECT_EQ(TakeDeviceCalls(), "44(2) 75(30,0)");
  EXPECT_EQ(player->device.GetValue(), u"Speaker");
  // A second one: the first stops as it begins.
  EXPECT_EQ(provider_.Call(*player, u"playSound", {CVariant(u"Nowhere"), CVariant(u"")}).GetLong(), 0);
  EXPECT_EQ(TakeDeviceCalls(), "76(30,0) 75(31,0)") << "an unknown name keeps the engine's device";
  EXPECT_EQ(TakeStates(), (std::vector<std::string>{"sound_playing" + n, "sound_playing" + n}));
  // A sound text: the tone stops, no "stopped", result 1.
  EXPECT_EQ(provider_.Call(*player, u"playSound", {CVariant(u"Speaker"), CVariant(u"ring.wav")}).GetLong(), 1);
  EXPECT_FALSE(player->HoldsTone());
  EXPECT_EQ(player->device.GetValue(), u"Nowhere");
  EXPECT_TRUE(TakeStates().empty());
  // Argument rows.
  EXPECT_EQ(provider_.Call(*player, u"playSound", {CVariant(u"Speaker")}).GetLong(), 2);
  EXPECT_EQ(provider_.Call(*player, u"playSound", {CVariant(u"Speaker"), CVariant(1)}).GetLong(), 3);

  // Tone and recording at once: one stop ends both, output first, then input.
  provider_.Call(*player, u"playSound", {CVariant(u"Speaker"), CVariant(u"")});
  EXPECT_EQ(provider_.Call(*player, u"recordSound", {CVariant(u"Mic"), CVariant(3000)}).GetLong(), 0);
  Clear();
  provider_.Call(*player, u"stop");
  EXPECT_EQ(TakeSelectionEvents(),
            (std::vector<std::string>{"audio_output_selected:null", "audio_input_selected:null"}));
  EXPECT_EQ(TakeStates(), std::vector<std::string>{"stopped" + n});
  EXPECT_FALSE(player->HoldsTone() || player->HoldsRecording());
}

TEST_F(AudioPlayerTest, RecordAndPlayBack) {
  CAudioPlayer* player = list_.Add();
  const std::string n = "#" + std::to_string(player->id.GetValue());
  Clear();
  EXPECT_EQ(provider_.Call(*player, u"playRecording", {CVariant(u"Speaker")}).GetLong(), 1) << "nothing recorded";
  EXPECT_TRUE(TakeStates().empty());
  // The engine refuses the recording: 1, nothing held, no event.
  refuseRecording_ = true;
  EXPECT_EQ(provider_.Call(*player, u"recordSound", {CVariant(u"Mic"), CVariant(3000)}).GetLong(), 1);
  EXPECT_FALSE(player->HoldsRecording());
  EXPECT_TRUE(TakeStates().empty());
  refuseRecording_ = false;
  // The start refused: 1, yet "record_started" and the recording kept.
  refuseStart_ = true;
  EXPECT_EQ(provider_.Call(*player, u"recordSound", {CVariant(u"Mic"), CVariant(3000)}).GetLong(), 1);
  EXPECT_TRUE(player->HoldsRecording());
  EXPECT_EQ(TakeStates(), std::vector<std::string>{"record_started" + n});
  refuseStart_ = false;
  Clear();
  EXPECT_EQ(provider_.Call(*player, u"recordSound", {CVariant(u"Mic"), CVariant(3000)}).GetLong(), 0);
  EXPECT_EQ(TakeDeviceCalls(), "159(61) 43(1) 155(62)") << "the old recording goes, the microphone is chosen";
  Raise<29>(qtx_id{62});
  Raise<29>(qtx_id{61});  // of the recording it no longer holds: dropped
  EXPECT_EQ(TakeStates(), (std::vector<std::string>{"record_started" + n, "record_finished" + n}));
  // Played twice: the playable sound is made once.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(provider_.Call(*player, u"playRecording", {CVariant(u"null")}).GetLong(), 0);
  EXPECT_EQ(TakeDeviceCalls(), "44(0) 158(62,ptr) 75(90,0) 44(0) 75(90,0)");
  EXPECT_EQ(TakeStates(), (std::vector<std::string>{"record_playing" + n, "record_playing" + n}));
}

TEST_F(AudioPlayerTest, RemovedWhileRecordingAndItsIdentityAfterwards) {
  CAudioPlayer* player = list_.Add();
  const CVariant stale = Identity(*player);
  const std::string n = "#" + std::to_string(player->id.GetValue());
  EXPECT_EQ(provider_.Call(*player, u"recordSound", {CVariant(u"Mic"), CVariant(1000)}).GetLong(), 0);
  Clear();
  TakeSelectionEvents();
  EXPECT_EQ(provider_.Call(list_, u"removePlayer", {stale}).GetLong(), 0);
  EXPECT_EQ(TakeSelectionEvents(), std::vector<std::string>{"audio_input_selected:null"});
  ASSERT_EQ(provider_.fired.size(), 1u);
  EXPECT_EQ(U16ToUTF8(provider_.fired[0].second[0].GetText()), "stopped");
  provider_.fired.clear();
  EXPECT_NE(TakeDeviceCalls().find("159("), std::string::npos) << "the engine recording is removed";
  // The identity no longer names a live object: refused, never the freed player.
  EXPECT_EQ(CAPIProviderManager::GetInstance().FindLiveObject(stale.GetNumber()), nullptr);
  EXPECT_EQ(provider_.Call(list_, u"removePlayer", {stale}).GetLong(), 3);
  RecordingProvider second;
  CAPIProviderManager::GetInstance().AddProvider(&second);
  EXPECT_EQ(second.Call(list_, u"removePlayer", {stale}).GetLong(), 3);
  CAPIProviderManager::GetInstance().RemoveProvider(&second);
  // A late end of its recording finds no handler.
  Raise<29>(qtx_id{60});
  provider_.fired.clear();
  EXPECT_EQ(list_.GetCount(), 0u);
}

}  // namespace
}  // namespace audiotest
