// Control operations and glue functions: one table of (operation, arguments → engine calls in
// order, result) against the recording function table.
#include <gtest/gtest.h>

#include <functional>

#include <portaudio.h>

#include "app/glue/Binding.h"
#include "app/glue/Controls.h"
#include "app/glue/GlueFunctions.h"
#include "app/glue/RecordingHandlers.h"

namespace gluetest {
namespace {

using namespace XWrapperImp;

class ControlsTest : public RecordingEngineTest {
 protected:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    BindAndStart(&phone_);
  }
  IPhoneHandler phone_;
};

// A pending call (user 7, "sip:x", key 5) completed: slot 121 makes the call and writes its
// id, and the control moves from the pending map to the call map under it; or slot 121
// refuses, and the attempt is ended in the engine and the control is in neither map.
TEST_F(ControlsTest, APendingCallCompletesIntoTheCallMapOrEnds) {
  struct Case {
    const char* name;
    int64_t answer;
    const char* engine;
    uint64_t handle;
  };
  const Case cases[] = {
      {"the engine makes call 40", 0, "121(7,\"sip:x\",5,ptr)", 40},
      {"a refusal terminates and withdraws the attempt", -6, "121(7,\"sip:x\",5,ptr) 27(0) 123(5)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t answer = c.answer;
    TypedStub<121, qtx_result(qtx_id, const char*, uint64_t, qtx_id*)>() = [answer](qtx_id, const char*, uint64_t,
                                                                                    qtx_id* call) {
      if (answer == 0) *call = 40;
      return static_cast<qtx_result>(answer);
    };
    auto* control = new CCallControl(7, "sip:x", 5, nullptr);
    ASSERT_EQ(Registry()->pendingCalls.Find(5), control);
    Recorder::Clear();
    EXPECT_EQ(control->CompletePending(), c.answer);
    EXPECT_EQ(Recorder::Text(), c.engine);
    EXPECT_EQ(Registry()->pendingCalls.Find(5), nullptr);
    EXPECT_EQ(Registry()->calls.Find(40), c.handle != 0 ? control : nullptr);
    EXPECT_EQ(Registry()->calls.Size(), c.handle != 0 ? 1u : 0u);
    EXPECT_EQ(control->GetHandle(), c.handle);
    control->Release();
    EXPECT_EQ(Registry()->calls.Size(), 0u);
  }
}

// A pending control is entered under key 0 too, and must leave the map under it when it
// goes: an entry left behind would name a deleted control.
TEST_F(ControlsTest, APendingControlOfKeyZeroLeavesNoEntryBehind) {
  delete new CCallControl(7, "sip:x", 0, nullptr);
  EXPECT_EQ(Registry()->pendingCalls.Find(0), nullptr);
}

struct OperationCase {
  const char* name;
  std::map<int, int64_t> answers;
  std::function<int64_t()> act;
  const char* engine;
  int64_t result;
};

TEST_F(ControlsTest, OperationsCallTheirEntriesInOrder) {
  CUserControl user(7, nullptr);
  CCallControl call(7, 40, "sip:bob@x", nullptr);
  CSTUNControl stun(9, nullptr);
  CPeerControl peer("sip:carol@x", &user, nullptr);
  const OperationCase cases[] = {
      {"probe passes its texts in the engine's order", {},
       [] {
         IProbeControl* probe = nullptr;
         const int64_t r = ProbeSipTransport("t1", "t2", "t3", "t4", "t5", nullptr, &probe);
         if (probe != nullptr) probe->Release();
         return r;
       },
       "221(\"t3\",\"t4\",\"t1\",\"t5\",\"t2\",ptr)", 0},
      {"register with a refused expiry does not register", {{134, -1}}, [&] { return user.Register(10); },
       "134(7,10)", -1},
      {"register", {}, [&] { return user.Register(3600); }, "134(7,3600) 13(7)", 0},
      {"rport: a failed signalling flag leaves the media flag", {{162, -6}}, [&] { return user.SetRport(true, true); },
       "162(7,1)", -6},
      {"rport", {}, [&] { return user.SetRport(true, false); }, "162(7,1) 163(7,0)", 0},
      {"DTMF: the KPML failure is ignored, the band's answer returned", {{170, -1}, {129, -6}},
       [&] { return user.SetDtmf(2, true); }, "170(7,1) 129(7,2)", -6},
      {"STUN of null assigns -1", {}, [&] { return user.AssignStun(nullptr); }, "59(7,-1)", 0},
      {"STUN assigned by its handle", {}, [&] { return user.AssignStun(&stun); }, "59(7,9)", 0},
      {"TLS configuration with empty texts passes nulls", {}, [&] { return user.SetTlsConfig("", "", 2); },
       "227(7,2,null,null)", 0},
      {"DTMF autoplay: playing is 0, not playing 2", {},
       [&] { return user.SetDtmfAutoplay(true) + user.SetDtmfAutoplay(false); }, "406(7,0) 406(7,2)", 0},
      {"recording into a file whose start fails closes it", {{30, -2}},
       [&] { return call.RecordInFile("/tmp/r.wav", 1); }, "29(40,\"/tmp/r.wav\",1) 30(40) 32(40)", -2},
      {"stopping a recording that never ran", {}, [&] { return call.RecordInFile(nullptr, 0); }, "31(40) 32(40)", 0},
      {"accept with video enables it first; its failure does not stop the accept", {{143, -6}},
       [&] { return call.Accept(true); }, "143(40) 21(40)", 0},
      {"terminate uses the second hang-up slot", {}, [&] { return call.Terminate(); }, "27(40)", 0},
      {"an entry answering -6 passes -6 on", {{23, -6}}, [&] { return call.Hold(); }, "23(40)", -6},
      {"STUN enabled only for the engine's 1", {{71, -1}}, [&] { return int64_t{stun.IsEnabled()}; }, "71(9)", 0},
      {"STUN resolved for 1", {{72, 1}}, [&] { return int64_t{stun.IsResolved()}; }, "72(9)", 1},
      {"adding a contact twice with the same flags adds it once", {},
       [&] {
         Script<185>() = [](qtx_id, const char*, qtx_id* contact, int, int, int) {
           *contact = 300;
           return qtx_result{0};
         };
         peer.AddContact(1, 600);
         return peer.AddContact(1, 600);
       },
       "185(7,\"sip:carol@x\",ptr,600,-1,1)", 0},
      {"codec: the engine's refusal is answered", {{7, -2}}, [] { return AddCodec(99); }, "7(99)", -2},
      {"attended transfer to an unregistered call passes 0", {},
       [&] {
         CCallControl bare(41);
         return call.AttendedTransfer(&bare);
       },
       "26(40,0)", 0},
      {"pending calls and one-shot requests answer -6 and record nothing", {{122, -6}, {73, -6}},
       [&] {
         ICallControl* pending = nullptr;
         TraceCall handler;
         const int64_t r = user.CreatePendingCall("sip:x", 5, 1, nullptr, &pending) + user.RequestOnce(&handler, 1, 2);
         return pending == nullptr && Registry()->oneShot.empty() ? r : 0;
       },
       "122(5) 73(7)", -12},
      {"SMS with a null out pointer sends and makes no control", {},
       [&] { return user.SendSMS("+100", 1, "hi", 0, nullptr, nullptr) + int64_t(Registry()->messages.Size()); },
       "337(7,\"+100\",1,\"hi\",0,ptr)", 0},
      {"conference join with an unregistered call passes call id 0", {},
       [&] {
         CConferenceControl conference(0, nullptr);  // id 0: not started, not registered
         CCallControl bare(41);
         return conference.JoinCall(&bare) + conference.JoinCall(&call);
       },
       "93(0,0) 93(0,40)", 0},
      {"fax operations are not supported", {{120, -6}, {119, -6}},
       [] {
         CFaxControl fax(5);
         return fax.ReservedA() + fax.ReservedB();
       },
       "120(5) 119(5)", -12},
      {"taking a remote call over with no user control", {},
       [] {
         CRemoteCall remote(8, "sip:dave@x");
         ICallControl* taken = nullptr;
         const int64_t r = remote.TakeCall(nullptr, nullptr, &taken);
         return taken == nullptr ? r : 0;
       },
       "", -2},
      {"taking a remote call over makes a registered call with its target", {},
       [&] {
         Script<377>() = [](qtx_id, qtx_id, qtx_id* call) {
           *call = 90;
           return qtx_result{0};
         };
         CRemoteCall remote(8, "sip:dave@x");
         ICallControl* taken = nullptr;
         const int64_t r = remote.TakeCall(&user, nullptr, &taken);
         const bool ok = taken != nullptr && taken->GetHandle() == 90 && Registry()->calls.Find(90) == taken &&
                         static_cast<CCallControl*>(taken)->GetTarget() == "sip:dave@x" &&
                         Registry()->remoteCalls.Find(8) == &remote;
         if (taken != nullptr) taken->Release();
         return ok ? r : -100;
       },
       "377(7,8,ptr)", 0},
      {"an undecided subscription is rejected when its control goes; a rejected one only once", {},
       [] {
         { CSubsControl undecided(77); }
         CSubsControl rejected(78);
         return rejected.Reject(2, 0);
       },
       "145(77,1,0) 145(78,2,0)", 0},
      {"volumes in percent", {}, [] { return SetInputVolume(75); }, "80(0.75)", 0},
      {"device count hides -1", {{49, -1}}, [] { return GetAudioDeviceCount(); }, "49()", 0},
  };
  for (const OperationCase& c : cases) {
    Recorder::Clear();
    Recorder::Answers() = c.answers;
    EXPECT_EQ(c.act(), c.result) << c.name;
    EXPECT_EQ(Recorder::Text(), c.engine) << c.name;
  }
  Recorder::Answers().clear();
}

TEST_F(ControlsTest, CreateSipUserPassesEmptyTextsAndRegistersTheControl) {
  Recorder::Answers()[11] = 12;
  IUserControl* user = nullptr;
  ASSERT_EQ(CreateSIPUser("alice", nullptr, "127.0.0.1", "x", nullptr, nullptr, nullptr, &user), 0);
  EXPECT_EQ(Recorder::Text(), "11(0,\"alice\",\"\",\"127.0.0.1\",\"x\",\"\",\"\") 201(12,null,null)");
  EXPECT_EQ(Registry()->users.Find(12), user);
  Recorder::Clear();
  user->Release();
  EXPECT_EQ(Recorder::Text(), "12(12)");
  EXPECT_EQ(Registry()->users.Find(12), nullptr);
  Recorder::Answers()[11] = -1;
  user = nullptr;
  EXPECT_EQ(CreateSIPUser("alice", "p", "", "x", "", "", nullptr, &user), -2);
  EXPECT_EQ(user, nullptr);
}

TEST_F(ControlsTest, CreateRtspUserGivesTheHostAsProxyAndRealm) {
  Recorder::Answers()[11] = 13;
  IUserControl* user = nullptr;
  ASSERT_EQ(CreateRTSPUser("rtsp://cam.example/", "bob", "pw", nullptr, &user), 0);
  EXPECT_EQ(Recorder::Text(),
            "216(3,0) 11(3,\"bob\",\"pw\",\"rtsp://cam.example/\",\"rtsp://cam.example/\",\"\",\"\")");
  Recorder::Clear();
  user->Release();
  Recorder::Answers().clear();
}

TEST_F(ControlsTest, CreateStunRemovesTheServerWhenAStepFailsAndSetsTheDefaultLast) {
  Script<57>() = [](qtx_id* id) {
    *id = 4;
    return qtx_result{0};
  };
  Recorder::Answers()[64] = -1;
  ISTUNControl* stun = nullptr;
  EXPECT_EQ(CreateSTUN("stun.example.org", 3478, 60, true, nullptr, &stun), -2);
  EXPECT_EQ(stun, nullptr);
  EXPECT_EQ(Recorder::Text(), "57(ptr) 61(4,\"stun.example.org\") 62(4,3478) 63(4,60) 64(4) 58(4)");
  Recorder::Clear();
  Recorder::Answers()[64] = 0;
  ASSERT_EQ(CreateSTUN("stun.example.org", 3478, 60, true, nullptr, &stun), 0);
  EXPECT_EQ(Recorder::Text(), "57(ptr) 61(4,\"stun.example.org\") 62(4,3478) 63(4,60) 64(4) 60(4)");
  stun->Release();
}

TEST_F(ControlsTest, FindAudioDeviceCountsDevicesOfBothDirectionsForEither) {
  static PaDeviceInfo devices[3] = {};
  devices[0].name = "Mic";
  devices[1].name = "Headset";
  devices[2].name = "Speaker";
  Recorder::Answers()[49] = 3;
  Script<52>() = [](int device) -> const void* { return device >= 0 && device < 3 ? &devices[device] : nullptr; };
  // 0 input, 1 output, 2 both.
  Script<53>() = [](const void* info) {
    return qtx_result{info == &devices[0] ? 0 : info == &devices[1] ? 2 : 1};
  };
  EXPECT_EQ(FindAudioDevice("Headset", 0), 1);
  EXPECT_EQ(FindAudioDevice("Headset", 1), 1);
  EXPECT_EQ(FindAudioDevice("Mic", 1), -1);
  EXPECT_EQ(FindAudioDevice("", 0), -1);
  EXPECT_EQ(FindAudioDevice(nullptr, 0), -1);
  EXPECT_STREQ(GetAudioDeviceName(1, 1), "Speaker");  // the second output device
  EXPECT_EQ(GetAudioDeviceName(2, 1), nullptr);
  Recorder::Answers()[49] = -1;  // the engine's -1 counts as no device
  EXPECT_EQ(FindAudioDevice("Mic", 0), -1);
}

TEST_F(ControlsTest, MixedToneSoundIsAddedAtTheRateItWasMadeWith) {
  Recorder::Answers()[74] = 3;
  ISoundControl* sound = nullptr;
  ASSERT_EQ(CreateMixedToneSound(440, 350, 16000, 10, 0, 0, nullptr, &sound), 0);
  EXPECT_EQ(Recorder::Text(), "74(ptr,320,2,16000,0,0)");
  sound->Release();
}

}  // namespace
}  // namespace gluetest
