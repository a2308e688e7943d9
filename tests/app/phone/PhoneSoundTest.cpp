// The phone's ring and ringback control on the recording function table: which sound plays
// on which output for the calls, options and features of each row, the log line of every
// update, a playing sound never restarted, the account ringtone of the oldest call.
#include <gtest/gtest.h>

#include <algorithm>

#include "../call/ListedCall.h"
#include "PhoneTestHost.h"
#include "app/account/Account.h"
#include "app/glue/RecordingEngine.h"

namespace phonetest {
namespace {

using gluetest::Recorder;
using gluetest::Script;

TRefCountPtr<CCall> MakeCall(CPhone* phone, int state, int origin, CAccount* account, int secondsAgo,
                             bool ignored = false) {
  return calltest::MakeListedCall(phone, {state, origin, account, secondsAgo, ignored});
}

template <class T, typename... A>
TRefCountPtr<T> Make(A... a) {
  auto* object = new T(a...);
  object->AddRef();
  return TRefCountPtr<T>::Adopt(object);
}

constexpr int kTalking = ECALL_STATE_ESTABLISHED;  // a call in progress, not ringing
constexpr int kIn = EORIGIN_REMOTE;
constexpr int kOut = EORIGIN_LOCAL;
constexpr int kRinging = ECALL_STATE_RINGING;

class PhoneSoundTest : public gluetest::RecordingEngineTest, public PhoneHostFixture {
 protected:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    Script<74>() = [this](const int16_t*, int, int, int, int, unsigned) { return qtx_result{nextSound_++}; };
    ASSERT_NE(StartPhone(), nullptr);
    phone->ApplyOptions();
    nextSound_ = 21;  // the audio options' own tones took the numbers before
    CAudioOptions& audio = phone->GetAudioOptions();
    // The rows start from ringing while talking off (the options' default is on).
    audio.ring_when_talking = CPropertyBoolean(false);
    audio.ringSound = Tone(CSound::kRingtone);      // engine sound 21
    audio.ringbackSound = Tone(CSound::kRingback);  // engine sound 22
    for (const char16_t* feature : {u"ring_when_talking", u"disable_ringback", u"account_ringtone"})
      phone->GetPermissionsManager().FindByName(feature)->enabled = CPropertyBoolean(true);
  }
  void TearDown() override {
    phone->SetActiveCall(nullptr);
    phone->GetCalls().Clear();
    StopPhone();
    RecordingEngineTest::TearDown();
  }
  TRefCountPtr<CSound> Tone(int kind) {
    TRefCountPtr<CSound> sound = Make<CSound>(static_cast<CPhone*>(nullptr), kind, 8000, uint8_t{2}, 0.5, 0.4);
    EXPECT_EQ(sound->CreateControl(8000, true, 0), 0);
    return sound;
  }

 public:
  CCall* Add(int state, int direction, CAccount* account = nullptr, int secondsAgo = 0, bool ignored = false) {
    TRefCountPtr<CCall> call = MakeCall(phone, state, direction, account, secondsAgo, ignored);
    phone->GetCalls().Append(call);
    return call.Get();
  }

 protected:
  // The engine sound playing and its output: "21@1", or "none".
  std::string Playing() const {
    const TRefCountPtr<CSound>& sound = phone->GetCurrentSound();
    if (!sound) return "none";
    return std::to_string(sound->GetEngineSound()) + "@" + std::to_string(sound->GetOutput());
  }
  static int Starts() {
    const auto slots = Recorder::Slots();
    return static_cast<int>(std::count(slots.begin(), slots.end(), 75));
  }
  qtx_result nextSound_ = 21;
};

TEST_F(PhoneSoundTest, RingChoiceRows) {
  struct Row {
    const char* what;
    std::function<void(PhoneSoundTest&)> setUp;
    const char* playing;
    const char* line;
  };
  const Row rows[] = {
      {"one incoming ringing call", [](PhoneSoundTest& t) { t.Add(kRinging, kIn); }, "21@1",
       "Playing ringtone on ringing device."},
      {"the only ringing call is ignored", [](PhoneSoundTest& t) { t.Add(kRinging, kIn, nullptr, 0, true); }, "none",
       "Stopping sound on normal device."},
      {"outgoing call ringing at the far end wins",
       [](PhoneSoundTest& t) {
         t.Add(kRinging, kIn);
         t.phone->SetActiveCall(t.Add(kRinging, kOut));
       },
       "22@0", "Playing ringback tone on normal device."},
      {"talking, ring when talking off",
       [](PhoneSoundTest& t) {
         t.phone->SetActiveCall(t.Add(kTalking, kOut));
         t.Add(kRinging, kIn);
       },
       "none", "Stopping sound on normal device."},
      {"talking, ring when talking on",
       [](PhoneSoundTest& t) {
         t.phone->GetAudioOptions().ring_when_talking = CPropertyBoolean(true);
         t.phone->SetActiveCall(t.Add(kTalking, kOut));
         t.Add(kRinging, kIn);
       },
       "21@1", "Playing ringtone during a call on ringing device."},
      {"ringing sound disabled",
       [](PhoneSoundTest& t) {
         t.phone->GetAudioOptions().disable_ringing_sound = CPropertyBoolean(true);
         t.Add(kRinging, kIn);
       },
       "none", "Stopping sound on normal device."},
      {"ringing sound disabled, ringback still plays",
       [](PhoneSoundTest& t) {
         t.phone->GetAudioOptions().disable_ringing_sound = CPropertyBoolean(true);
         t.phone->SetActiveCall(t.Add(kRinging, kOut));
       },
       "22@0", "Playing ringback tone on normal device."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    phone->SetActiveCall(nullptr);
    phone->GetCalls().Clear();
    phone->UpdateSound();  // silence first
    phone->GetAudioOptions().ring_when_talking = CPropertyBoolean(false);
    phone->GetAudioOptions().disable_ringing_sound = CPropertyBoolean(false);
    row.setUp(*this);
    LogCapture log;
    phone->UpdateSound();
    EXPECT_EQ(Playing(), row.playing);
    EXPECT_TRUE(log.Contains(row.line));
  }
}

TEST_F(PhoneSoundTest, LogLineAndNoRestart) {
  Add(kRinging, kIn);
  Add(kRinging, kIn);
  LogCapture log;
  Recorder::Clear();
  phone->UpdateSound();
  EXPECT_TRUE(log.Contains("UpdateSound: Active call: 0; Ringing calls count: 2; Ring when talking (bool)false"));
  phone->UpdateSound();  // the same choice: the ringtone plays on without a restart
  EXPECT_EQ(Starts(), 1);
  EXPECT_EQ(Playing(), "21@1");
}

TEST_F(PhoneSoundTest, SuppressedRingbackLeavesWhatPlays) {
  auto account = Make<TestAccount>();
  account->doNotPlayRingbackTone = CPropertyBoolean(true);
  Add(kRinging, kIn);
  phone->UpdateSound();
  ASSERT_EQ(Playing(), "21@1");
  phone->SetActiveCall(Add(kRinging, kOut, account.Get()));
  LogCapture log;
  phone->UpdateSound();
  EXPECT_EQ(Playing(), "21@1");
  EXPECT_TRUE(log.Contains("Not playing ringback tone due to it being disabled"));
}

TEST_F(PhoneSoundTest, AccountRingtoneOfTheOldestCall) {
  auto first = Make<TestAccount>();
  auto second = Make<TestAccount>();
  auto none = Make<TestAccount>();
  first->useCustomRingTone = second->useCustomRingTone = none->useCustomRingTone = CPropertyBoolean(true);
  first->ringtoneSound = Tone(CSound::kRingtone);   // 23
  second->ringtoneSound = Tone(CSound::kRingtone);  // 24
  Add(kRinging, kIn, second.Get(), 1);
  CCall* oldest = Add(kRinging, kIn, first.Get(), 5);
  phone->UpdateSound();
  EXPECT_EQ(Playing(), "23@1");
  // The oldest call answered: the next update switches to the other account's ringtone.
  oldest->state = kTalking;
  phone->UpdateSound();
  EXPECT_EQ(Playing(), "24@1");
  // An account without a loaded ringtone rings with the phone's ringtone.
  phone->GetCalls().Clear();
  Add(kRinging, kIn, none.Get());
  phone->UpdateSound();
  EXPECT_EQ(Playing(), "21@1");
}

// A chat message's sound: on the ringing device, stopped first, over what rings; only with
// "play_sound" on and a sound loaded.
TEST_F(PhoneSoundTest, NewMessageSoundRows) {
  struct Row {
    const char* name;
    bool playSound;
    bool loaded;
    const char* expected;  // the calls of the message's sound (engine sound 31)
  };
  const Row rows[] = {
      {"no sound loaded yet", true, false, ""},
      {"play_sound off", false, true, ""},
      {"on, loaded", true, true, "76:31,0 75:31,1 "},
  };
  Script<279>() = [](const char*, int, unsigned, int, qtx_id* sound, int*) {
    *sound = 31;
    return qtx_result{0};
  };
  for (const Row& row : rows) {
    CChatOptions& chat = phone->GetOptions().chat;
    chat.playSound = CPropertyBoolean(row.playSound);
    if (row.loaded) {
      chat.newMessageSoundFile = CPropertyString(u"/nowhere/message.wav");
      ASSERT_TRUE(chat.LoadNewMessageSound()) << row.name;
    }
    Add(kRinging, kIn);
    phone->UpdateSound();
    ASSERT_EQ(Playing(), "21@1") << row.name;
    Recorder::Clear();
    phone->PlayNewMessageSound();
    std::string calls;
    for (const gluetest::Recorded& entry : Recorder::Log())
      if ((entry.slot == 75 || entry.slot == 76) && entry.args.rfind("31,", 0) == 0)
        calls += std::to_string(entry.slot) + ":" + entry.args + " ";
    EXPECT_EQ(calls, row.expected) << row.name;
    EXPECT_EQ(Playing(), "21@1") << row.name << ": the ringtone plays on";
    phone->GetCalls().Clear();
    phone->UpdateSound();
  }
}

TEST(FindOldestCall, EarliestStart) {
  CCalls calls(nullptr);
  auto a = MakeCall(nullptr, kRinging, kIn, nullptr, 1);
  auto b = MakeCall(nullptr, kRinging, kIn, nullptr, 9);
  EXPECT_FALSE(CPhone::FindOldestCall(calls));
  calls.Append(a);
  calls.Append(b);
  EXPECT_EQ(CPhone::FindOldestCall(calls).Get(), b.Get());
}

TEST_F(PhoneSoundTest, NoBuiltInTonesYet) {
  phone->GetAudioOptions().ringSound.Reset();
  Add(kRinging, kIn);
  LogCapture log;
  phone->UpdateSound();
  EXPECT_EQ(Playing(), "none");
  EXPECT_TRUE(log.Contains("No ringtone"));
}

}  // namespace
}  // namespace phonetest
