// The call base object: the event gate seen from the host's callback table (announcing
// event first, one ending event, conference left before the end, posts from several
// threads), the created status, conference membership, the base operations, ids and the
// settings taken from the account.
#include "engine/call/call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio_manager.h"
#include "engine/call/stub_user.h"
#include "engine/call/user.h"
#include "engine/codec/codec_list.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/conference_events.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/sip_events.h"
#include "engine/narvio/narvio_service.h"
#include "engine/video/video_endpoint_factory.h"
#include "engine/rtp/smart_rtp_session.h"
#include "utils/base/timer_queue.h"

namespace {

using qtx::Call;
using qtx::EventCallCreated;

// An account that only carries settings: the protocol operations are never reached here.
class SettingsUser : public qtx::test::StubUser {
 public:
  SettingsUser()
      : StubUser(qtx::PROTO_SIP, "alice", "secret", "proxy.example.org", "example.org", "Alice", "100", nullptr,
                 false, 0) {}
  SettingsUser(const sip::Data& name, const sip::Data& proxy, const sip::Data& realm)
      : StubUser(qtx::PROTO_SIP, name, "", proxy, realm, "", "", nullptr, false, 0) {}
};

// A protocol call that implements nothing but the mixer hook, which it counts together with
// the mixer it saw.
class BareCall : public Call {
 public:
  explicit BareCall(std::shared_ptr<qtx::User> user, int32_t direction = 1)
      : Call(qtx::PROTO_SIP, std::move(user), direction) {}
  void OnMixerChanged() override {
    ++mixerChanges;
    lastMixer = GetStreamMixer().get();
  }
  void onRecordingStarted() override {}
  void onRecordingStopped() override {}
  qtx::audio::DTMFCommand* DtmfSender() const { return GetDtmfSender(); }

  int mixerChanges = 0;
  qtx::audio::StreamMixer* lastMixer = nullptr;
};

// A mixer the conference would hand over; only its identity matters to the call.
class ConferenceMixer : public qtx::BaseObject, public qtx::audio::StreamMixer {
 public:
  int GetFrameSamples(int rate) override { return rate / 50; }
  int Register(qtx::audio::Source*, qtx::audio::Sink*, void*) override { return 0; }
  int Unregister(qtx::audio::Source*, qtx::audio::Sink*, qtx::audio::Command*) override { return 0; }
  int GetOutputThreadControl(qtx::AutoPtr<qtx::audio::ThreadControl>&) override { return -2; }
  int GetInputThreadControl(qtx::AutoPtr<qtx::audio::ThreadControl>&) override { return -2; }
  std::list<qtx::audio::StreamControl*> GetStreamControls() override { return {}; }
};

// A video conference's endpoint factory; only its identity matters to the call.
class ConferenceVideo : public qtx::BaseObject, public qtx::VideoEndpointFactory {};

// What the host's callback table received, in delivery order.
struct Delivered {
  int slot;
  qtx_id call;
  int64_t value;  // the error code, result or conference id; 0 for slots without one
  bool operator==(const Delivered&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Delivered& d) {
  return out << "{slot " << d.slot << ", call " << d.call << ", " << d.value << "}";
}

class Host {
 public:
  static std::vector<Delivered>& Got() {
    static std::vector<Delivered> got;
    return got;
  }
  static void Add(int slot, qtx_id call, int64_t value) { Got().push_back({slot, call, value}); }
  static void Ignore() {}
  static void Create(qtx_id, qtx_id call, const char*) { Add(qtx::kSlotCallCreate, call, 0); }
  static void Ringing(qtx_id call) { Add(qtx::kSlotCallRinging, call, 0); }
  static void Hold(qtx_id call) { Add(qtx::kSlotCallHold, call, 0); }
  static void Hangup(qtx_id call, int32_t code) { Add(qtx::kSlotCallHangup, call, code); }
  static void Rejected(qtx_id call, int32_t code) { Add(qtx::kSlotCallRejected, call, code); }
  static void Failure(qtx_id call, int32_t code) { Add(qtx::kSlotCallFailure, call, code); }
  static void DtmfResult(qtx_id call, int64_t result) { Add(qtx::kSlotCallDtmfResult, call, result); }
  static void DtmfReceived(qtx_id call, int32_t code) { Add(qtx::kSlotCallDtmfReceived, call, code); }
  static void LeftConference(int64_t conference, qtx_id call) {
    Add(qtx::kSlotCallLeftConference, call, conference);
  }
};

class CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& s : table_) s = reinterpret_cast<qtx_slot>(&Host::Ignore);
    table_[qtx::kSlotCallCreate] = reinterpret_cast<qtx_slot>(&Host::Create);
    table_[qtx::kSlotCallRinging] = reinterpret_cast<qtx_slot>(&Host::Ringing);
    table_[qtx::kSlotCallHold] = reinterpret_cast<qtx_slot>(&Host::Hold);
    table_[qtx::kSlotCallHangup] = reinterpret_cast<qtx_slot>(&Host::Hangup);
    table_[qtx::kSlotCallRejected] = reinterpret_cast<qtx_slot>(&Host::Rejected);
    table_[qtx::kSlotCallFailure] = reinterpret_cast<qtx_slot>(&Host::Failure);
    table_[qtx::kSlotCallDtmfResult] = reinterpret_cast<qtx_slot>(&Host::DtmfResult);
    table_[qtx::kSlotCallDtmfReceived] = reinterpret_cast<qtx_slot>(&Host::DtmfReceived);
    table_[qtx::kSlotCallLeftConference] = reinterpret_cast<qtx_slot>(&Host::LeftConference);
    Queue().SetCallbackTable(table_);
    Host::Got().clear();
  }
  void TearDown() override {
    Queue().SetCallbackTable(nullptr);
    Host::Got().clear();
  }

  static qtx::ApplEventQueue& Queue() { return qtx::ApplEventQueue::GetInstance(); }
  // Delivers everything posted so far and hands it over.
  static std::vector<Delivered> Take() {
    Queue().Poll();
    return std::move(Host::Got());
  }

  std::shared_ptr<SettingsUser> user_ = std::make_shared<SettingsUser>();
  qtx::hooktest::LogCapture log_;
  qtx_slot table_[qtx::kCallbackTableSlots] = {};
};

std::string Hex(qtx_id id) {
  std::ostringstream out;
  out << qtx::AsHandle(id);
  return out.str();
}

// ---- the gate, as a table of posting orders ----

enum class Step {
  kCreate,     // CCallCreate (announces)
  kRinging,    // CCallRinging (ordinary)
  kHold,       // CCallHold (ordinary)
  kDtmf,       // the DTMF sender's completion report (ordinary)
  kHangup,     // CCallHangup 16 (ends)
  kRejected,   // CCallRejected 21 (ends)
  kFailure,    // CCallFailure 34 (ends)
  kJoin7,      // JoinConference 7
  kLeave,      // LeaveConference
  kWaitsStun,  // SetEventCallCreatedStatus
  kWaitsPrecon,
  kSent,
  kDestroy,    // the last reference to the call goes
};

struct GateCase {
  const char* name;
  std::vector<Step> steps;
  // Expected slots with their value; the call id is the call's own throughout.
  std::vector<std::pair<int, int64_t>> delivered;
};

TEST_F(CallTest, GateDeliversEventsInTheOrderTheHostMayRelyOn) {
  using S = Step;
  const int kCreate = qtx::kSlotCallCreate, kRinging = qtx::kSlotCallRinging, kHold = qtx::kSlotCallHold,
            kDtmf = qtx::kSlotCallDtmfResult, kHangup = qtx::kSlotCallHangup,
            kRejected = qtx::kSlotCallRejected, kFailure = qtx::kSlotCallFailure,
            kLeft = qtx::kSlotCallLeftConference;
  const std::vector<GateCase> cases = {
      {"held before the announcement, then released in posting order",
       {S::kRinging, S::kDtmf, S::kHold, S::kCreate, S::kHold},
       {{kCreate, 0}, {kRinging, 0}, {kDtmf, 0}, {kHold, 0}, {kHold, 0}}},
      {"after the announcement events pass at once", {S::kCreate, S::kRinging, S::kHangup},
       {{kCreate, 0}, {kRinging, 0}, {kHangup, 16}}},
      {"only the first ending event reaches the host", {S::kCreate, S::kHangup, S::kHangup, S::kFailure},
       {{kCreate, 0}, {kHangup, 16}}},
      {"a rejection ends the call as well", {S::kCreate, S::kRejected, S::kHangup}, {{kCreate, 0}, {kRejected, 21}}},
      {"an ending event before the announcement is held like any other",
       {S::kRinging, S::kFailure, S::kHangup, S::kCreate}, {{kCreate, 0}, {kRinging, 0}, {kFailure, 34}}},
      {"a call in conference 7 reports leaving it before its end", {S::kCreate, S::kJoin7, S::kHangup, S::kHangup},
       {{kCreate, 0}, {kLeft, 7}, {kHangup, 16}}},
      {"conference left and end stay behind the announcement", {S::kJoin7, S::kRinging, S::kHangup, S::kCreate},
       {{kCreate, 0}, {kRinging, 0}, {kLeft, 7}, {kHangup, 16}}},
      {"a call that left its conference reports nothing more", {S::kCreate, S::kJoin7, S::kLeave, S::kHangup},
       {{kCreate, 0}, {kHangup, 16}}},
      {"waiting for STUN or preconditions keeps holding; Sent releases",
       {S::kWaitsStun, S::kRinging, S::kWaitsPrecon, S::kHold, S::kSent, S::kDtmf},
       {{kRinging, 0}, {kHold, 0}, {kDtmf, 0}}},
      {"Sent twice releases the held events once", {S::kRinging, S::kSent, S::kSent}, {{kRinging, 0}}},
      {"a call destroyed before its announcement still delivers what it held",
       {S::kRinging, S::kJoin7, S::kHangup, S::kDestroy}, {{kRinging, 0}, {kLeft, 7}, {kHangup, 16}}},
      {"a call destroyed after its end delivers nothing more", {S::kCreate, S::kHangup, S::kDestroy},
       {{kCreate, 0}, {kHangup, 16}}},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = std::make_shared<BareCall>(user_);
    const qtx_id id = call->GetCallId();
    for (Step step : c.steps) {
      switch (step) {
        case S::kCreate: call->PostEvent(new qtx::CCallCreate(user_->GetId(), id, "Bob")); break;
        case S::kRinging: call->PostEvent(new qtx::CCallRinging(id)); break;
        case S::kHold: call->PostEvent(new qtx::CCallHold(id)); break;
        case S::kDtmf: call->OnDtmfCommandCompleted(0); break;
        case S::kHangup: call->PostEvent(new qtx::CCallHangup(id, 16)); break;
        case S::kRejected: call->PostEvent(new qtx::CCallRejected(id, 21)); break;
        case S::kFailure: call->PostEvent(new qtx::CCallFailure(id, 34)); break;
        case S::kJoin7: call->JoinConference(7, call->GetStreamMixer(), call->GetVideoEndpointFactory()); break;
        case S::kLeave: call->LeaveConference(); break;
        case S::kWaitsStun: call->SetEventCallCreatedStatus(EventCallCreated::WaitsStun); break;
        case S::kWaitsPrecon: call->SetEventCallCreatedStatus(EventCallCreated::WaitsPrecon); break;
        case S::kSent: call->SetEventCallCreatedStatus(EventCallCreated::Sent); break;
        case S::kDestroy: call.reset(); break;
      }
    }
    std::vector<Delivered> expected;
    for (const auto& [slot, value] : c.delivered) expected.push_back({slot, id, value});
    EXPECT_EQ(Take(), expected);
    if (call) {
      EXPECT_EQ(call->GetConferenceId(), -1) << "an ended call is in no conference";
    }
  }
}

TEST_F(CallTest, AnnouncingEventSetsSentAndEndingEventsMarkTheCallEnded) {
  BareCall call(user_);
  EXPECT_EQ(call.GetEventCallCreatedStatus(), EventCallCreated::NotSent);
  call.PostEvent(new qtx::CCallRinging(call.GetCallId()));
  EXPECT_EQ(call.GetEventCallCreatedStatus(), EventCallCreated::NotSent);
  EXPECT_FALSE(call.IsEnded());
  call.PostEvent(new qtx::CCallCreate(user_->GetId(), call.GetCallId(), "Bob"));
  EXPECT_EQ(call.GetEventCallCreatedStatus(), EventCallCreated::Sent);
  EXPECT_TRUE(call.GetPendingEvents().CreateSent());
  call.PostEvent(new qtx::CCallHangup(call.GetCallId(), 16));
  EXPECT_TRUE(call.IsEnded());
  call.PostEvent(nullptr);  // nothing to take; nothing happens
  EXPECT_EQ(Take().size(), 3u);
}

// The call's media post into the gate's list directly; their events obey the same rule.
TEST_F(CallTest, MediaEventsPostedIntoThePendingListWaitForTheAnnouncement) {
  BareCall call(user_);
  call.GetPendingEvents().Post(new qtx::CCallHold(call.GetCallId()));
  EXPECT_TRUE(Take().empty());
  call.PostEvent(new qtx::CCallCreate(user_->GetId(), call.GetCallId(), "Bob"));
  EXPECT_EQ(Take(), (std::vector<Delivered>{{qtx::kSlotCallCreate, call.GetCallId(), 0},
                                            {qtx::kSlotCallHold, call.GetCallId(), 0}}));
}

TEST_F(CallTest, CreatedStatusChangesAreLoggedByName) {
  BareCall call(user_);
  const std::string prefix = "SetEventCallCreatedStatus: call= " + Hex(call.GetCallId()) + " status: ";
  call.SetEventCallCreatedStatus(EventCallCreated::WaitsStun);
  EXPECT_TRUE(log_.Has(prefix + "NotSent -> WaitsStun"));
  // A value outside the enumeration is stored and printed as nothing.
  call.SetEventCallCreatedStatus(static_cast<EventCallCreated>(9));
  EXPECT_TRUE(log_.Has(prefix + "WaitsStun -> "));
  EXPECT_EQ(static_cast<int>(call.GetEventCallCreatedStatus()), 9);
  call.SetEventCallCreatedStatus(EventCallCreated::Sent);
  EXPECT_TRUE(log_.Has(prefix + " -> Sent"));
  EXPECT_TRUE(log_.Has("SetCallCreateSent, cur= 0"));
  call.SetEventCallCreatedStatus(EventCallCreated::Sent);
  EXPECT_TRUE(log_.Has(prefix + "Sent -> Sent"));
  EXPECT_TRUE(log_.Has("SetCallCreateSent, cur= 1"));
}

// ---- several threads ----

// Media threads post ordinary events while the protocol side announces the call and several
// threads end it at once: the host sees the announcement first, every thread's events in
// that thread's order, one conference-left report and then exactly one end.
TEST_F(CallTest, PostsFromSeveralThreadsKeepTheGateRules) {
  constexpr int kPosters = 4;
  constexpr int kEach = 200;
  constexpr int kEnders = 4;
  auto call = std::make_shared<BareCall>(user_);
  const qtx_id id = call->GetCallId();
  call->JoinConference(5, call->GetStreamMixer(), call->GetVideoEndpointFactory());

  std::atomic<bool> go{false};
  std::atomic<int> posted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kPosters; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        // Its own number in the key code, which reaches the host as it is.
        call->GetPendingEvents().Post(new qtx::CCallDtmfReceived(id, t * kEach + i));
        if (posted.fetch_add(1) + 1 == kPosters * kEach / 2) {
          call->PostEvent(new qtx::CCallCreate(user_->GetId(), id, "Bob"));
        }
      }
    });
  }
  for (int t = 0; t < kEnders; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      call->PostEvent(new qtx::CCallHangup(id, 100 + t));
    });
  }
  go = true;
  for (auto& th : threads) th.join();

  const std::vector<Delivered> got = Take();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().slot, qtx::kSlotCallCreate);
  std::vector<int> last(kPosters, -1);
  int dtmf = 0, left = 0, hangups = 0;
  for (const Delivered& d : got) {
    EXPECT_EQ(d.call, id);
    if (d.slot == qtx::kSlotCallDtmfReceived) {
      const int t = static_cast<int>(d.value) / kEach;
      ASSERT_GE(t, 0);
      ASSERT_LT(t, kPosters);
      EXPECT_GT(d.value % kEach, last[t]);
      last[t] = static_cast<int>(d.value % kEach);
      ++dtmf;
    } else if (d.slot == qtx::kSlotCallLeftConference) {
      EXPECT_EQ(d.value, 5);
      EXPECT_EQ(hangups, 0) << "left the conference after the end";
      ++left;
    } else if (d.slot == qtx::kSlotCallHangup) {
      ++hangups;
    }
  }
  EXPECT_EQ(dtmf, kPosters * kEach);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(hangups, 1);
  EXPECT_EQ(call->GetConferenceId(), -1);
}

// ---- conference membership ----

TEST_F(CallTest, ConferenceMembershipSwapsTheMixerAndTellsTheProtocolCall) {
  BareCall call(user_);
  qtx::AutoPtr<qtx::audio::StreamMixer> mainMixer = qtx::audio::Manager::GetInstance().GetStreamMixer();
  EXPECT_EQ(call.GetStreamMixer().get(), mainMixer.get());
  EXPECT_EQ(call.GetConferenceId(), -1);
  EXPECT_FALSE(call.IsInConference(-1));
  EXPECT_FALSE(call.IsInConference(7));

  EXPECT_EQ(call.GetVideoEndpointFactory().get(), nullptr) << "the protocol call sets the first one";
  qtx::AutoPtr<ConferenceMixer> conference(new ConferenceMixer());
  qtx::AutoPtr<ConferenceVideo> video(new ConferenceVideo());
  EXPECT_EQ(call.JoinConference(7, qtx::AutoPtr<qtx::audio::StreamMixer>(conference.get()),
                                qtx::AutoPtr<qtx::VideoEndpointFactory>(video.get())),
            0);
  EXPECT_TRUE(log_.Has("JoinConference: callID= " + Hex(call.GetCallId()) + ", new mixer= " +
                       Hex(reinterpret_cast<qtx_id>(static_cast<qtx::audio::StreamMixer*>(conference.get())))));
  EXPECT_EQ(call.GetConferenceId(), 7);
  EXPECT_TRUE(call.IsInConference(7));
  EXPECT_FALSE(call.IsInConference(8));
  EXPECT_EQ(call.mixerChanges, 1);
  EXPECT_EQ(call.lastMixer, conference.get());
  EXPECT_EQ(conference->RefCount(), 2) << "the call holds one reference";
  EXPECT_EQ(call.GetVideoEndpointFactory().get(), static_cast<qtx::VideoEndpointFactory*>(video.get()));
  EXPECT_EQ(video->RefCount(), 2);

  EXPECT_EQ(call.LeaveConference(), 0);
  EXPECT_TRUE(log_.Has("LeaveConference: callID= " + Hex(call.GetCallId())));
  EXPECT_EQ(call.GetConferenceId(), -1);
  EXPECT_FALSE(call.IsInConference(7));
  EXPECT_EQ(call.mixerChanges, 2);
  EXPECT_EQ(call.lastMixer, mainMixer.get());
  EXPECT_EQ(conference->RefCount(), 1) << "the call let go of the conference's mixer";
  EXPECT_EQ(call.GetVideoEndpointFactory().get(),
            static_cast<qtx::VideoEndpointFactory*>(&qtx::VideoEndpointSingleFactory::Instance()));
  EXPECT_EQ(video->RefCount(), 1) << "and of the conference's video factory";
}

// The transcription client stays in its initial state in this build: a call's start,
// acceptance and end and its recording send no report (a report would log that the
// service cannot be reached).
TEST_F(CallTest, NoTranscriptionReportWhileTheServiceIsInitial) {
  ASSERT_EQ(qtx::narvio::Service::GetInstance().GetState(), qtx::narvio::Service::Initial);
  ASSERT_EQ(user_->AddCodec(0), 0);
  {
    BareCall call(user_);
    call.SetEventCallCreatedStatus(EventCallCreated::Sent);
    EXPECT_EQ(call.Accept(), 0);
    const std::string path = ::testing::TempDir() + "narvio.wav";
    EXPECT_EQ(call.OpenRecording(path, qtx::audio::E_RECORDING_MIXED), 0);
    EXPECT_EQ(call.CloseRecording(), 0);
    std::remove(path.c_str());
  }
  for (const auto& line : log_.Lines()) {
    EXPECT_EQ(line.text.find("no transcription service"), std::string::npos) << line.text;
  }
}

// ---- base operations ----

TEST_F(CallTest, OperationsAProtocolCallDoesNotImplementAnswerNotSupported) {
  BareCall call(user_);
  BareCall other(user_);
  auto otherRef = std::shared_ptr<Call>(&other, [](Call*) {});
  struct Op {
    const char* name;
    std::function<int()> run;
  };
  const std::vector<Op> ops = {
      {"Hold", [&] { return call.Hold(); }},
      {"Unhold", [&] { return call.Unhold(); }},
      {"Ring", [&] { return call.Ring(); }},
      {"Hangup", [&] { return call.Hangup(-1, 1); }},
      {"UnattendedTransfer", [&] { return call.UnattendedTransfer("200"); }},
      {"AttendedTransfer", [&] { return call.AttendedTransfer(otherRef); }},
      {"Refresh", [&] { return call.Refresh(0); }},
      {"MuteLocal", [&] { return call.MuteLocal(1); }},
      {"MuteRemote", [&] { return call.MuteRemote(1); }},
      {"SendDTMF", [&] { return call.SendDTMF(5); }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    log_.Clear();
    EXPECT_EQ(op.run(), -2);
    qtx::hooktest::LoggedLine line;
    ASSERT_TRUE(log_.Has(std::string(op.name) + ": callId= " + Hex(call.GetCallId()), &line));
    EXPECT_EQ(line.level, qtx::utils::logger::kError);
    EXPECT_EQ(line.category, "WRAPPER");
  }
  log_.Clear();
  EXPECT_EQ(call.Accept(), 0);
  qtx::hooktest::LoggedLine line;
  ASSERT_TRUE(log_.Has("Accept: callId= " + Hex(call.GetCallId()), &line));
  EXPECT_EQ(line.level, qtx::utils::logger::kInfo);
  EXPECT_FALSE(call.IsLocalMuted());
  EXPECT_FALSE(call.IsRemoteMuteRequested());
  EXPECT_TRUE(Take().empty()) << "no operation posted an event";
}

// ---- identity and settings ----

TEST_F(CallTest, IdsComeFromTheSharedCounterInCreationOrder) {
  BareCall first(user_);
  const uint64_t timer = qtx::utils::TimerQueue::GetInstance().Schedule([] {}, qtx::utils::kNoId, 0);
  BareCall second(user_);
  // Other threads may draw from the counter as well, so only the order is fixed.
  EXPECT_LT(first.GetCallId(), timer);
  EXPECT_LT(timer, second.GetCallId());
  EXPECT_NE(first.GetCallId(), 0u);
  EXPECT_TRUE(log_.Has("Call " + Hex(reinterpret_cast<qtx_id>(&first)) + ", callId= " + Hex(first.GetCallId())));
}

TEST_F(CallTest, SettingsAreCopiedFromTheAccountAtConstruction) {
  user_->SetRtpCollisionState(qtx::Some);
  user_->SetMixType(qtx::audio::E_STREAM_MIX_RIGHT);
  user_->SetMusicService(true);
  user_->SetDtmfAutoplay(1);
  ASSERT_EQ(user_->AddCodec(0), 0);
  BareCall call(user_, 0);
  user_->SetRtpCollisionState(qtx::Ignore);
  user_->SetMixType(qtx::audio::E_STREAM_MIX_LEFT);
  user_->SetMusicService(false);
  user_->ClearCodecList();

  EXPECT_EQ(call.GetProtocol(), qtx::PROTO_SIP);
  EXPECT_EQ(call.GetDirection(), 0);
  EXPECT_EQ(call.GetUser(), user_);
  EXPECT_EQ(call.GetUserId(), user_->GetId());
  EXPECT_EQ(call.GetRtpCollisionState(), qtx::Some);
  EXPECT_EQ(call.GetMixType(), qtx::audio::E_STREAM_MIX_RIGHT);
  EXPECT_TRUE(call.GetMusicService());
  EXPECT_TRUE(call.HasCodecList()) << "the call's list is a copy, not the account's";
  ASSERT_TRUE(call.GetCodecList());
  EXPECT_EQ(call.GetCodecList()->Profiles().front()->CodecId(), 0);
  // The autoplay value is asked for when a digit is played, not copied.
  user_->SetDtmfAutoplay(2);
  EXPECT_EQ(call.GetDtmfAutoplay(), 2);

  EXPECT_EQ(call.SetMixType(qtx::audio::E_STREAM_MIX_LEFT), 0);
  EXPECT_EQ(call.GetMixType(), qtx::audio::E_STREAM_MIX_LEFT);
  EXPECT_EQ(call.SetMusicService(false), 0);
  EXPECT_FALSE(call.GetMusicService());

  // A protocol call may put the negotiated list in place of the copy.
  call.GetCodecList() = qtx::AutoPtr<qtx::CodecList>(new qtx::CodecList());
  EXPECT_FALSE(call.HasCodecList());

  EXPECT_TRUE(call.GetRemoteName().empty());
  call.SetRemoteName("Bob");
  call.SetRemoteUser("bob");
  call.SetRemoteHost("bob@example.org:5070");
  call.SetCalledUser("alice");
  EXPECT_EQ(call.GetRemoteName(), "Bob");
  EXPECT_EQ(call.GetRemoteUser(), "bob");
  EXPECT_EQ(call.GetRemoteHost(), "bob@example.org:5070");
  EXPECT_EQ(call.GetCalledUser(), "alice");
}

// ---- the DTMF sender ----

// The audio side may still hold the sender when the call goes (a tone still playing); its
// completion must not reach the destroyed call.
TEST_F(CallTest, DtmfCompletionAfterTheCallIsGoneReachesNothing) {
  qtx::AutoPtr<qtx::audio::DTMFCommand> sender;
  qtx_id id = 0;
  {
    BareCall call(user_);
    id = call.GetCallId();
    sender = call.DtmfSender();
    ASSERT_TRUE(sender);
    call.PostEvent(new qtx::CCallCreate(user_->GetId(), id, "Bob"));
    sender->Final();  // one digit played while the call lives
  }
  sender->Final();
  EXPECT_EQ(Take(), (std::vector<Delivered>{{qtx::kSlotCallCreate, id, 0}, {qtx::kSlotCallDtmfResult, id, 0}}));
}

}  // namespace
