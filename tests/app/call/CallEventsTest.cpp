// The call's engine events on the recording function table: a real incoming CCall over engine
// call 40, each row raising one callback slot as the engine would, then reading the call's
// state, origins and flags, the phone notifications in order and the engine entries the call
// used. Then the server's automatic answer, the Call-ID, the IAX2 URL options and the
// channels' figures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "../framework/RecordingProvider.h"
#include "../framework/TestSupport.h"
#include "app/framework/APIProviderManager.h"
#include "app/glue/Controls.h"
#include "app/glue/RecordingEngine.h"
#include "app/glue/RecordingHandlers.h"
#include "app/call/CallTestPhone.h"
#include "app/media/VideoDevices.h"
#include "app/media/VideoOptions.h"
#include "app/media/VideoServer.h"
#include "../camera/TestCamera.h"

namespace calltest {
namespace {

using gluetest::Recorder;
using gluetest::Script;

// The calls made by MakeCall carry this engine ID in their control, and Raise passes the same ID,
// which is how an event finds its call.
constexpr qtx_id kCall = 40;

// The test phone with the notifications and the members the call's events use.
class EventsPhone : public CallTestPhone {
 public:
  // The overrides record one word and do nothing else, so the text of a row is the exact order in
  // which the call told the phone. Words that are not pushed here, such as "recording_started" or
  // "url_actions", come from the base class.
  void OnCallAccepted(CCall*) override { events.push_back("accepted"); }
  void OnCallRemoteHold(CCall*) override { events.push_back("remote_hold"); }
  void OnCallRemoteUnhold(CCall*) override { events.push_back("remote_unhold"); }
  void OnCallTransferSucceeded(CCall*) override { events.push_back("transfer_success"); }
  void OnCallTransferFailed(CCall*) override { events.push_back("transfer_failed"); }
  void OnCallRemoteTransferSucceeded(CCall*, CCall*) override { events.push_back("remote_transfer_success"); }
  void OnCallRemoteTransferFailed(CCall*, CCall*) override { events.push_back("remote_transfer_failed"); }
  void OnCallReplaced(CCall*) override { events.push_back("replaced"); }
  void OnCallTerminated(CCall*) override { events.push_back("terminated"); }
  void UpdateSound() override { events.push_back("sound"); }
  // The answer comes from a flag and not from the calls that exist, so a row can pretend that
  // another call is active without making one.
  bool HasActiveCall() const override { return activeCall; }
  bool GetAcceptServerAutoAnswer() override { return acceptServerAutoAnswer; }
  CVideoServer* GetVideoServer() override { return videoServer; }
  const CVideoOptions* GetVideoOptions() override { return &video; }

  // "a b c": the notifications since the last call.
  std::string TakeText() {
    std::string out;
    for (const std::string& e : Take()) out += (out.empty() ? "" : " ") + e;
    return out;
  }

  bool activeCall = false;
  bool acceptServerAutoAnswer = false;
  // Not owned. Left null, a video stream that should start is reported as failed with
  // "no_video_server".
  CVideoServer* videoServer = nullptr;
  CVideoOptions video;
};

class CallEventsTest : public gluetest::RecordingEngineTest {
 public:
  // The table tests call TearDown and SetUp again for each row on the same fixture object. Members
  // are not constructed anew by that, so whatever a row may change must be reset here or set by
  // the row itself.
  void SetUp() override {
    RecordingEngineTest::SetUp();
    BindAndStart(&handler_);
    CAPIProviderManager::GetInstance().AddProvider(&provider_);
    phone_.general = std::make_unique<CGeneralOptions>(phone_.Key());  // fresh options for each row
    call_ = MakeCall();
    // Making the call may already tell the phone something or use the engine. Both records are
    // emptied so that a test sees just what its own event causes.
    phone_.TakeText();
    Recorder::Clear();
  }
  void TearDown() override {
    provider_.fired.clear();  // the events hold references to the call
    // The call goes while the provider and the recording engine are still in place, because a call
    // that ends may still use them.
    call_ = TRefCountPtr<CCall>();
    CAPIProviderManager::GetInstance().RemoveProvider(&provider_);
    RecordingEngineTest::TearDown();
  }
  TRefCountPtr<CCall> MakeCall(qtx_id engineCall = kCall) {
    // The control is handed over as a raw pointer and nothing in the fixture releases it: from
    // here on it belongs to the call.
    auto* control = new XWrapperImp::CCallControl(1, engineCall, "sip:100@x", nullptr);
    auto* call = new CCall(phone_.Key(), nullptr, nullptr, control, u"100", u"Bob", u"x", u"alice");
    // Adopt takes over the reference added here and adds none, so the returned pointer holds the
    // one count. ACallDestroyedWithItsVideoRunning relies on this when it drops call_ to destroy
    // the call.
    call->AddRef();
    return TRefCountPtr<CCall>::Adopt(call);
  }
  // The engine slots the call used since the last Clear, as "slot slot ...".
  static std::string EngineSlots() {
    std::string out;
    for (int slot : Recorder::Slots()) {
      if (slot == 211 || slot == 212 || slot == 214) continue;  // the error map's look-ups
      out += (out.empty() ? "" : " ") + std::to_string(slot);
    }
    return out;
  }
  // A value as the clients read it, without its type.
  static std::string Plain(const CVariant& v) {
    // ToString puts the type in front: "(LONG)10" is cut after the first ")" and gives "10". A
    // text that does not start with "(" comes back unchanged, even when it has brackets further
    // on.
    const std::string text = U16ToUTF8(v.ToString());
    const size_t close = text.find(')');
    return text.rfind('(', 0) == 0 && close != std::string::npos ? text.substr(close + 1) : text;
  }
  // The "video-stream" and "phone" callbacks fired since the last call, "text|text".
  std::vector<std::string> TakeCallbacks(uint32_t kind, bool typed = false) {
    // Callbacks of another kind are skipped but are cleared as well at the end, so a test that
    // wants two kinds cannot get them by calling this twice.
    std::vector<std::string> out;
    for (const auto& [k, args] : provider_.fired) {
      if (k != kind || args.empty()) continue;
      std::string line;
      for (const CVariant& a : args) {
        // Object arguments are left out because their text would depend on the object and could
        // not be written into an expected line.
        if (a.GetType() == CVariant::SCRIPTOBJECT) continue;
        line += (line.empty() ? "" : "|") + (typed ? U16ToUTF8(a.ToString()) : Plain(a));
      }
      out.push_back(line);
    }
    provider_.fired.clear();
    return out;
  }

  gluetest::TracePhone handler_;
  RecordingProvider provider_;
  TempDir folder_;
  EventsPhone phone_;
  TRefCountPtr<CCall> call_;
};

// Sets the fields directly instead of raising the accepted event, so no recording, notification or
// engine entry comes with it.
void Established(CCall& c) {
  c.state = ECALL_STATE_ESTABLISHED;
  c.wasEstablished = true;
}

// A recording part running, each part in a file of its own after a hold.
void RecordingParts(CCall& c) {
  // The part number starts at 1, so a row can tell a newly started part (2) from the old one that
  // is merely still open (1).
  Established(c);
  c.recordNewFileAfterUnhold = true;
  c.recordSingleFile = false;
  c.isRecording = true;
  c.recordingActive = true;
  c.recordingPart = 1;
}

// One event and its expected result. "before" brings the call into the starting state, "raise"
// fires the event, and "check" looks at whatever the common columns do not cover; it may be null.
struct EventRow {
  const char* name;
  std::function<void(CallEventsTest&, CCall&)> before;
  std::function<void(CallEventsTest&)> raise;
  int state;
  int terminationOrigin;
  const char* events;  // phone notifications in order
  // An empty text is an expectation too: the call must not have used the engine at all, apart from
  // the look-ups EngineSlots leaves out.
  const char* engine;  // engine slots the call used, in order
  std::function<void(CCall&)> check;
};

TEST_F(CallEventsTest, EngineEventsChangeTheCallAndTellThePhone) {
  const EventRow rows[] = {
      {"ringing", [](CallEventsTest&, CCall& c) { c.state = ECALL_STATE_DIALING; },
       [](CallEventsTest& t) { t.Raise<11>(kCall); }, ECALL_STATE_RINGING, EORIGIN_UNKNOWN, "ringing sound url_actions", "",
       nullptr},
      {"accepted with record_calls on starts a part named by the template",
       [](CallEventsTest& t, CCall&) {
         t.phone_.general->recordCalls = CPropertyBoolean(true);
         t.phone_.general->recordFilename = CPropertyString(u"{number}-{name}");
         t.phone_.general->recordPath = CPropertyString(UTF8ToU16(t.folder_.path));
       },
       [](CallEventsTest& t) { t.Raise<8>(kCall, 0, 0); }, ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN,
       "accepted recording_started url_actions", "384 29 30",
       [](CCall& c) {
         EXPECT_TRUE(c.wasEstablished);
         EXPECT_TRUE(c.isRecording);
         EXPECT_TRUE(c.recordingActive);
         EXPECT_EQ(c.recordingPart, 1);
         // The template "{number}-{name}" gives "100-Bob" for this call. The slash in the searched
         // text makes sure that the file name starts with it.
         EXPECT_NE(U16ToUTF8(c.recordingFilename).find("/100-Bob"), std::string::npos) << U16ToUTF8(c.recordingFilename);
       }},
      {"accepted with a forward target transfers and fires no accepted",
       [](CallEventsTest&, CCall& c) { c.forwardTarget = u"200"; },
       [](CallEventsTest& t) { t.Raise<8>(kCall, 0, 0); }, ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN,
       "hold blind_transfer_started p200 url_actions", "25", nullptr},
      {"remote hold closes the part and renames it (new file after unhold)",
       [](CallEventsTest& t, CCall& c) {
         RecordingParts(c);
         // The part's file as the engine left it, named when the peer was still Bob.
         t.phone_.general->recordFilename = CPropertyString(u"{name}-{recording_part}");
         t.phone_.general->recordPath = CPropertyString(UTF8ToU16(t.folder_.path));
         // The name is built while the party is still Bob and a file is put there, so closing the
         // part has something to rename. The party then becomes Dave, and the name built at the
         // hold has to start with "Dave-".
         c.recordingFilename = c.BuildRecordingFilename();
         WriteBytes(U16ToUTF8(c.recordingFilename), "RIFF");
         c.name = u"Dave";
       },
       [](CallEventsTest& t) { t.Raise<13>(kCall); }, ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN,
       "recording_paused remote_hold", "31 32",
       [](CCall& c) {
         EXPECT_TRUE(c.isRemoteHold);
         EXPECT_TRUE(c.isRecordingPaused);
         EXPECT_FALSE(c.recordingActive);
         const std::string renamed = U16ToUTF8(c.recordingFilename);
         EXPECT_NE(renamed.find("/Dave-"), std::string::npos) << renamed;
         // The four bytes written before the event are found under the new name, so the file was
         // moved and not created afresh.
         EXPECT_EQ(ReadBytes(renamed), "RIFF");
       }},
      {"remote unhold starts the next part",
       [](CallEventsTest&, CCall& c) {
         RecordingParts(c);
         // RecordingParts leaves a running part, so these lines must follow it: they turn that
         // into a part closed by the other side's hold, with the recording still wanted.
         c.recordingActive = false;
         c.isRecordingPaused = true;
         c.isRemoteHold = true;
       },
       [](CallEventsTest& t) { t.Raise<14>(kCall); }, ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN,
       "recording_unpaused remote_unhold", "384 29 30",
       [](CCall& c) {
         EXPECT_FALSE(c.isRemoteHold);
         EXPECT_FALSE(c.isRecordingPaused);
         EXPECT_TRUE(c.recordingActive);
         EXPECT_EQ(c.recordingPart, 2);
       }},
      {"remote unhold while held here starts no part",
       [](CallEventsTest&, CCall& c) {
         RecordingParts(c);
         c.recordingActive = false;
         c.isRecordingPaused = true;
         c.isRemoteHold = true;
         // This is the one difference from the row before. With the own hold still on, the other
         // side's resume must leave the recording paused and the part number at 1.
         c.isHold = true;
       },
       [](CallEventsTest& t) { t.Raise<14>(kCall); }, ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN, "remote_unhold", "",
       [](CCall& c) {
         EXPECT_TRUE(c.isRecordingPaused);
         EXPECT_EQ(c.recordingPart, 1);
       }},
      {"hangup after the API's hang-up keeps origin 1",
       [](CallEventsTest&, CCall& c) {
         Established(c);
         // What the hang-up itself tells and sends is cleared before the event is raised, so the
         // row's columns show the event alone. The origin set here must survive it, where the next
         // row, without a local hang-up, gets EORIGIN_REMOTE.
         ASSERT_TRUE(c.Hangup());
       },
       [](CallEventsTest& t) { t.Raise<15>(kCall, 0); }, ECALL_STATE_DISCONNECTED, EORIGIN_LOCAL, "url_actions terminated",
       "263", nullptr},
      {"hangup from the peer gives origin 2", [](CallEventsTest&, CCall& c) { Established(c); },
       [](CallEventsTest& t) { t.Raise<15>(kCall, 0); }, ECALL_STATE_DISCONNECTED, EORIGIN_REMOTE, "url_actions terminated",
       "263", nullptr},
      {"failure gives origin 3 even after a local hang-up",
       [](CallEventsTest&, CCall& c) { c.terminationOrigin = EORIGIN_LOCAL; },
       [](CallEventsTest& t) { t.Raise<22>(kCall, 0); }, ECALL_STATE_DISCONNECTED, EORIGIN_FAILURE, "url_actions terminated",
       "263", nullptr},
      {"transfer request, style reject",
       [](CallEventsTest& t, CCall& c) {
         Established(c);
         t.phone_.general->onTransferRequestMode = CPropertyTransferRequestStyle(eOnTransferRequestReject);
       },
       [](CallEventsTest& t) { t.Raise<16>(kCall, "200", "200", "200@x"); }, ECALL_STATE_ESTABLISHED,
       EORIGIN_UNKNOWN, "remote_transfer rejected", "126", nullptr},
      {"transfer request, style accept",
       [](CallEventsTest& t, CCall& c) {
         Established(c);
         t.phone_.general->onTransferRequestMode = CPropertyTransferRequestStyle(eOnTransferRequestAccept);
         // Stands in for the engine's accept entry: it hands out 41 as the engine ID of the new
         // leg and returns 0, which the call takes as success. Without an ID there would be no
         // second call to check.
         Script<125>() = [](qtx_id, qtx_id* next) {
           *next = 41;
           return qtx_result{0};
         };
       },
       [](CallEventsTest& t) { t.Raise<16>(kCall, "Carol", "200", "200@x"); }, ECALL_STATE_ESTABLISHED,
       EORIGIN_UNKNOWN, "transfer_created create_all -1 remote_transfer accepted new", "125",
       [](CCall& c) {
         // The lines below follow this pointer, so a missing new leg must stop the check. ASSERT
         // leaves just this lambda, and the loop goes on with its next row.
         ASSERT_TRUE(c.transferCall);
         // The event's first text becomes the name and the second the number; "Carol" and "200"
         // differ so that a swap is seen.
         EXPECT_EQ(c.transferCall->number, u"200");
         EXPECT_EQ(c.transferCall->name, u"Carol");
         EXPECT_EQ(c.transferExtension, u"200");
         // The new leg ends unanswered: both links go (and the two calls no longer hold
         // each other).
         c.transferCall->Terminate(0);
         EXPECT_FALSE(c.transferCall);
       }},
      {"peer information swaps the party",
       [](CallEventsTest&, CCall& c) { Established(c); },
       [](CallEventsTest& t) { t.Raise<68>(kCall, "Dave", "400", "z"); }, ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN,
       "", "",
       [](CCall& c) {
         EXPECT_EQ(c.name, u"Dave");
         EXPECT_EQ(c.number, u"400");
         EXPECT_EQ(c.remoteHost, u"z");
       }},
      {"own hold completed while a conference asked for the call back resumes it",
       [](CallEventsTest&, CCall& c) {
         Established(c);
         c.isHold = true;
         // The call is held and a resume is already waiting. The completed hold must therefore
         // trigger the resume through the engine and clear both flags, not report a hold.
         c.unholdPending = true;
       },
       [](CallEventsTest& t) { t.Raise<98>(kCall, int64_t{0}); }, ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN,
       "unhold", "24", [](CCall& c) { EXPECT_FALSE(c.unholdPending || c.isHold); }},
      // A hold is told once the other party took it, not when asked.
      {"own hold completed after it was asked for",
       [](CallEventsTest&, CCall& c) {
         Established(c);
         // Hold() only asks: holdAsked is set, while isHold stays false until the completion event
         // arrives.
         c.Hold();
         EXPECT_FALSE(c.isHold);
       },
       [](CallEventsTest& t) { t.Raise<98>(kCall, int64_t{0}); }, ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN, "hold", "",
       [](CCall& c) { EXPECT_TRUE(c.isHold && !c.holdAsked); }},
      // Taken back before the other party answered: neither its completion nor the resume's
      // tells anything, the call never held.
      {"own hold completed after it was taken back",
       [](CallEventsTest&, CCall& c) {
         Established(c);
         // Both requests are made before either is answered, so the two completions arrive
         // afterwards in the same order. The first must not set isHold, since holdAsked was
         // already withdrawn.
         c.Hold();
         c.Unhold();
       },
       [](CallEventsTest& t) {
         t.Raise<98>(kCall, int64_t{0});
         t.Raise<99>(kCall, int64_t{0});
       },
       ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN, "", "", [](CCall& c) { EXPECT_FALSE(c.isHold || c.holdAsked); }},
      {"own unhold completed after it was asked for",
       [](CallEventsTest&, CCall& c) {
         Established(c);
         c.isHold = true;
         // What Unhold() tells at this point is discarded before the event is raised, so the empty
         // column means that the completion adds no second "unhold". The next row has no request
         // before it, and there the completion does tell it.
         c.Unhold();
       },
       [](CallEventsTest& t) { t.Raise<99>(kCall, int64_t{0}); }, ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN, "", "",
       [](CCall& c) { EXPECT_FALSE(c.isHold); }},
      {"own unhold completed", [](CallEventsTest&, CCall& c) { Established(c); },
       [](CallEventsTest& t) { t.Raise<99>(kCall, int64_t{0}); }, ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN, "unhold",
       "", nullptr},
      {"transfer succeeded", [](CallEventsTest&, CCall& c) { Established(c); },
       [](CallEventsTest& t) { t.Raise<17>(kCall); }, ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN, "transfer_success", "",
       nullptr},
      {"replacement while a hold is asked asks it of the new engine call",
       [](CallEventsTest&, CCall& c) {
         Established(c);
         // The hold was asked of engine call 40, which the replacement takes away before it
         // answered. The request has to be repeated for call 41, and holdAsked stays set because
         // that one has not answered yet either.
         c.Hold();
       },
       [](CallEventsTest& t) { t.Raise<27>(int64_t{0}, kCall, qtx_id{41}, "Carol", "300", "y"); },
       ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN, "replaced", "23", [](CCall& c) { EXPECT_TRUE(c.holdAsked); }},
      {"replacement during local hold holds the new engine call",
       [](CallEventsTest&, CCall& c) {
         Established(c);
         // The call stays held from the user's point of view, so the engine call that takes over
         // must be put on hold as well; otherwise isHold and the engine would disagree.
         c.isHold = true;
       },
       [](CallEventsTest& t) { t.Raise<27>(int64_t{0}, kCall, qtx_id{41}, "Carol", "300", "y"); },
       ECALL_STATE_ESTABLISHED, EORIGIN_UNKNOWN, "replaced", "23",
       [](CCall& c) {
         EXPECT_EQ(c.name, u"Carol");
         EXPECT_EQ(c.number, u"300");
         EXPECT_EQ(c.remoteHost, u"y");
       }},
  };
  for (const EventRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The first pass undoes the SetUp that gtest has already run, and the SetUp of the last pass
    // is undone by gtest's own TearDown, so the two stay paired.
    TearDown();
    SetUp();
    row.before(*this, *call_);
    // The order matters: the preparation may itself notify the phone or use the engine, so the
    // records are emptied after it and directly before the event.
    phone_.TakeText();
    Recorder::Clear();
    row.raise(*this);
    EXPECT_EQ(call_->state, row.state);
    // The call is an incoming one in every row, and no event may change who started it, whoever
    // ends it.
    EXPECT_EQ(call_->origin, EORIGIN_REMOTE);
    EXPECT_EQ(call_->terminationOrigin, row.terminationOrigin);
    EXPECT_EQ(phone_.TakeText(), row.events);
    EXPECT_EQ(EngineSlots(), row.engine) << Recorder::Text();
    if (row.check) row.check(*call_);
  }
}

TEST_F(CallEventsTest, TheControlOfATransferRequestIsReleased) {
  // Under ASan a control kept by nobody shows as a leak at exit.
  phone_.general->onTransferRequestMode = CPropertyTransferRequestStyle(static_cast<eOnTransferRequestMode_tag>(7));
  Raise<16>(kCall, "200", "200", "200@x");
  EXPECT_EQ(phone_.TakeText(), "");
  EXPECT_EQ(EngineSlots(), "");
}

TEST_F(CallEventsTest, AFailedTransferResumesTheCallWithoutAskingTheEngine) {
  Established(*call_);
  // These three fields are the state after a blind transfer was started: the call is held, marked
  // as the source, and remembers the target. The failure has to undo them together.
  call_->isHold = true;
  call_->isTransferSource = true;
  call_->transferExtension = u"200";
  Raise<18>(kCall, 0);
  // The failure is told before the resume, so a listener learns first why the call comes back.
  EXPECT_EQ(phone_.TakeText(), "transfer_failed unhold");
  EXPECT_FALSE(call_->isHold);
  EXPECT_FALSE(call_->isTransferSource);
  EXPECT_TRUE(call_->transferExtension.empty());
  EXPECT_EQ(EngineSlots(), "");
}

struct AutoAnswerRow {
  const char* name;
  int delay;
  bool decidedAtCreation;  // the incoming-call event already carried the delay
  bool option;
  bool otherCall;
  const char* events;
  const char* engine;
  // Whether a job for this call must be waiting in the scheduler after the request.
  bool jobAdded;
};

TEST_F(CallEventsTest, ServerAutoAnswerOncePerCall) {
  const AutoAnswerRow rows[] = {
      {"delay 0 answers at once", 0, false, true, false, "event auto_answering_header", "144 21", false},
      {"delay 5 schedules one answer", 5, false, true, false, "", "", true},
      {"delay 0 after the creation answered: nothing", 0, true, true, false, "", "", false},
      {"delay 5 after the creation scheduled: nothing", 5, true, true, false, "", "", false},
      {"option off", 0, false, false, false, "", "", false},
      {"another call is active", 0, false, true, true, "", "", false},
  };
  for (const AutoAnswerRow& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    // The options of the phone object outlive TearDown and SetUp, so every row sets both this one
    // and activeCall. The decided flag sits on the call, which is new in each row.
    phone_.acceptServerAutoAnswer = row.option;
    call_->serverAutoAnswerDecided = row.decidedAtCreation;
    phone_.activeCall = row.otherCall;
    phone_.TakeText();
    Recorder::Clear();
    Raise<106>(kCall, row.delay);
    EXPECT_EQ(phone_.TakeText(), row.events);
    EXPECT_EQ(EngineSlots(), row.engine) << Recorder::Text();
    // A second request for the same call adds nothing either.
    Raise<106>(kCall, row.delay);
    EXPECT_EQ(phone_.TakeText(), "");
    // The result tells whether the call's group had a job, and the removal keeps that job from
    // firing during a later row.
    EXPECT_EQ(CAPIProviderManager::GetInstance().GetScheduler().RemoveEventsByGroup(call_->timerGroup), row.jobAdded);
  }
}

TEST_F(CallEventsTest, CallIdFromTheFirstHeadersEvent) {
  struct Row {
    const char* name;
    const char* header;
    const char* value;
    // The ID is kept as the hexadecimal form of the header's bytes: "ab" is 0x61 0x62 and gives
    // "6162". The two UTF-8 bytes in the third row give "c3a9", so the bytes are encoded before
    // any conversion to UTF-16.
    const char* callId;
    const char* afterLater;  // after a later event with the Call-ID "cd"
  } rows[] = {
      {"Call-ID", "Call-ID", "ab", "6162", "6162"},
      {"compact form", "i", "ab", "6162", "6162"},
      {"any letter case", "CALL-id", "\xc3\xa9", "c3a9", "c3a9"},
      {"another header: the next event's Call-ID is taken", "Via", "ab", "", "6364"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const char* values[] = {row.value, nullptr};
    const char* other[] = {"x", nullptr};
    // Both the header list and each value list end with a null entry. "From" stands first so that
    // the search has to go past a header that does not match.
    const qtx_sip_header headers[] = {{"From", other}, {row.header, values}, {nullptr, nullptr}};
    Raise<73>(kCall, headers);
    EXPECT_EQ(U16ToUTF8(call_->callId), row.callId);
    // The flag is set even when the event carried no Call-ID, as in the "Via" row, so it does not
    // mean that callId is filled. There the later "cd" is still taken and gives "6364", while an
    // ID already stored is kept.
    EXPECT_TRUE(call_->callIdReceived);
    const char* later[] = {"cd", nullptr};
    const qtx_sip_header again[] = {{"Call-ID", later}, {nullptr, nullptr}};
    Raise<73>(kCall, again);
    EXPECT_EQ(U16ToUTF8(call_->callId), row.afterLater);
  }
}

TEST_F(CallEventsTest, UrlFromAnIaxPeer) {
  // No opener can be found: an opened URL shows only as the missing event.
  const ScopedEnv path("PATH", folder_.path.c_str());
  struct Row {
    const char* name;
    bool open;
    bool automatic;
    const char* url;
    bool event;
  } rows[] = {
      {"option off", false, true, "http://example.com/", false},
      {"shown to the user", true, false, "http://example.com/", true},
      {"opened", true, true, "https://example.com/a", false},
      {"a file URL is only shown", true, true, "file:///etc/passwd", true},
      {"a custom scheme is only shown", true, true, "javascript:alert(1)", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The first option decides whether a URL is looked at at all; the second matters only when the
    // first is on, as the "option off" row shows.
    phone_.general->openURLFromNetwork = CPropertyBoolean(row.open);
    phone_.general->autoOpenURLFromNetwork = CPropertyBoolean(row.automatic);
    // The same call serves all rows here, so callbacks left from the row before must go.
    provider_.fired.clear();
    Raise<24>(kCall, row.url);
    const std::vector<std::string> fired = TakeCallbacks(eAPICallbackPhone, true);
    if (row.event) {
      // With automatic opening on, http and https addresses are the ones opened in this table; the
      // file and script addresses come from the other party as well and must end up as an event
      // for the user.
      ASSERT_EQ(fired.size(), 1u);
      EXPECT_EQ(fired[0], std::string("(STRING)incoming_url|(STRING)") + row.url + "|(LONG)0|(BOOLEAN)0|(LONG)0");
    } else {
      EXPECT_TRUE(fired.empty());
    }
  }
}

TEST_F(CallEventsTest, SecurityAndNetworkFiguresReachTheChannels) {
  // This event numbers the channels differently from the two below: 2 is video and 0 is audio,
  // whereas events 87 and 88 use 1 for video.
  Raise<85>(kCall, 2, ECALL_SECURITY_ZRTP_SRTP);
  EXPECT_EQ(call_->videoChannel.GetSecurityLevel(), ECALL_SECURITY_ZRTP_SRTP);
  EXPECT_EQ(call_->audioChannel.GetSecurityLevel(), ECALL_SECURITY_NONE);
  Raise<85>(kCall, 0, ECALL_SECURITY_SDES_SRTP);
  EXPECT_EQ(call_->audioChannel.GetSecurityLevel(), ECALL_SECURITY_SDES_SRTP);
  EXPECT_EQ(phone_.TakeText(), "event new_security_level event new_security_level");

  Raise<87>(kCall, 0, 4);
  Raise<87>(kCall, 2, 5);  // no such channel
  Raise<87>(kCall, 1, 3);
  EXPECT_EQ(call_->audioChannel.GetNetworkStat().GetQualityLevel(), 4);
  EXPECT_EQ(call_->videoChannel.GetNetworkStat().GetQualityLevel(), 3);
  // Three events were raised but two are told: the one for channel 2 is dropped without a
  // notification.
  EXPECT_EQ(phone_.TakeText(), "event netAudioStat event netVideoStat");

  // The ten counters are 64-bit and go in the order of SetStatistics, input before output; the
  // last two are the loss (3) and the jitter (20), which is read back below.
  Raise<88>(kCall, 1, uint64_t{10}, uint64_t{1000}, uint64_t{800}, uint64_t{64}, uint64_t{60}, uint64_t{11},
            uint64_t{1100}, uint64_t{900}, uint64_t{65}, uint64_t{61}, 3, 20);
  Raise<88>(kCall, 2, uint64_t{1}, uint64_t{1}, uint64_t{1}, uint64_t{1}, uint64_t{1}, uint64_t{1}, uint64_t{1},
            uint64_t{1}, uint64_t{1}, uint64_t{1}, 1, 1);
  EXPECT_EQ(phone_.TakeText(), "event netVideoStat");
  RecordingProvider reader;
  EXPECT_EQ(Plain(reader.Get(call_->videoChannel.GetNetworkStat(), u"totalInputPackets").second), "10");
  EXPECT_EQ(Plain(reader.Get(call_->videoChannel.GetNetworkStat(), u"currentInputJitterMs").second), "20");
  // Zero here means that neither the video figures nor those for channel 2 ended up in the audio
  // channel.
  EXPECT_EQ(Plain(reader.Get(call_->audioChannel.GetNetworkStat(), u"totalInputPackets").second), "0");
}

TEST_F(CallEventsTest, ZrtpResults) {
  Raise<84>(kCall, "zid1", 1, 0, 1, 1, "abcd", 1, 2, 3, 4);
  ASSERT_TRUE(call_->zrtpResult);
  EXPECT_EQ(call_->zrtpResult->sas, u"abcd");
  const CZRTPCallSuccess* first = call_->zrtpResult.get();
  // A second success replaces the first result, so the stored zid must be the new one.
  Raise<84>(kCall, "zid2", 1, 0, 1, 0, "wxyz", 1, 2, 3, 4);
  ASSERT_TRUE(call_->zrtpResult);
  EXPECT_EQ(call_->zrtpResult->zid, u"zid2");
  (void)first;
  Raise<83>(kCall, 0);
  EXPECT_EQ(phone_.TakeText(), "event zrtp_success event zrtp_success event zrtp_failed");
  // A failed key agreement is told to the phone but is not an error of the call, which goes on
  // without it.
  EXPECT_FALSE(call_->error->IsError());
}

TEST_F(CallEventsTest, VideoWithoutAVideoServerFailsAndKeepsTheCall) {
  Established(*call_);
  // Returns true although nothing can start yet: the wish is kept and acted on when event 46
  // announces the engine's video.
  EXPECT_TRUE(call_->EnableVideoOutgoing(true));  // before the engine's video: only the wish
  EXPECT_TRUE(TakeCallbacks(eAPICallbackVideoStream).empty());
  Raise<46>(kCall, qtx_id{77}, 0);
  // The cause and the message as the later arguments.
  EXPECT_EQ(TakeCallbacks(eAPICallbackVideoStream),
            std::vector<std::string>{"outgoing_failed|no_video_server|Failed to start call outgoing video stream "
                                     "because the video server is not available."});
  // The video restarting (an unhold) and failing the same way says nothing new.
  Raise<47>(kCall, qtx_id{77});
  // The wish is still there, so the start is tried again and fails again, but the same failure is
  // told just once for the outgoing stream.
  Raise<46>(kCall, qtx_id{77}, 0);
  EXPECT_EQ(TakeCallbacks(eAPICallbackVideoStream), std::vector<std::string>{});
  // Asking for the other direction is a new request with a report of its own. It returns true even
  // though the stream fails, so the result cannot be used to see whether video runs;
  // HasVideoIncoming tells that.
  EXPECT_TRUE(call_->EnableVideoIncoming(true));
  EXPECT_EQ(TakeCallbacks(eAPICallbackVideoStream), std::vector<std::string>{"incoming_failed"});
  EXPECT_FALSE(call_->HasVideoIncoming());
  EXPECT_EQ(call_->state, ECALL_STATE_ESTABLISHED);
}

TEST_F(CallEventsTest, VideoOfferedWaitsForTheUser) {
  Raise<49>(kCall);
  EXPECT_TRUE(call_->isVideoOffered);
  EXPECT_EQ(TakeCallbacks(eAPICallbackVideoStream), std::vector<std::string>{"offered"});
  call_->isVideoOffered = false;
  // With incoming video already requested there is nothing left to ask the user, so the same event
  // must neither set the offer flag again nor fire a callback.
  call_->incomingVideoRequest = true;
  Raise<49>(kCall);
  EXPECT_FALSE(call_->isVideoOffered);
  EXPECT_TRUE(TakeCallbacks(eAPICallbackVideoStream).empty());
}

TEST_F(CallEventsTest, TranscriptionIdentifiers) {
  EXPECT_FALSE(call_->CreateNarvioRequest());  // logs the empty-identifiers line
  call_->SetNarvioCallId(u"c1");
  call_->SetNarvioRecordingId(u"r1");
  EXPECT_EQ(call_->GetNarvioCallId(), u"c1");
  EXPECT_EQ(call_->narvioRecordingId, u"r1");
}


// The local video server as the call sees it: the real server on a camera controller without
// cameras, and a viewer of the test's own that reads the parts a stream writes to it.
class VideoServerFixture {
 public:
  VideoServerFixture() : devices_(MakeCounted<CVideoDevices>()) {
    // The test camera library is put in place before the camera controller is made, so that no
    // real device is opened.
    camera_test::TestCamera::Installed();
    video_ = MakeCounted<CVideo>(devices_.Get());
    server_ = MakeCounted<CVideoServer>(video_.Get());
  }
  ~VideoServerFixture() { server_.Reset(); }
  CVideoServer* Server() { return server_.Get(); }

 private:
  TRefCountPtr<CVideoDevices> devices_;
  TRefCountPtr<CVideo> video_;
  TRefCountPtr<CVideoServer> server_;
};

// Counts the parts of the multipart stream without decoding them. The connection is made in the
// constructor, and a thread of its own reads until the server closes it.
class Viewer {
 public:
  // url: "http://localhost:PORT/user=ID".
  explicit Viewer(const std::string& url) {
    const size_t colon = url.rfind(':');
    const size_t slash = url.find('/', colon);
    const int port = std::stoi(url.substr(colon + 1, slash - colon - 1));
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection leaves the object without a thread: boundaries stays 0 and closed stays
    // false, so the waiting test reports it.
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string request = "GET " + url.substr(slash) + " HTTP/1.1\r\n\r\n";
    if (::send(socket_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
    reader_ = std::thread([this] {
      char buffer[65536];
      std::string tail;
      for (;;) {
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        tail.append(buffer, static_cast<size_t>(n));
        for (size_t at = tail.find("--myboundary"); at != std::string::npos; at = tail.find("--myboundary")) {
          ++boundaries;
          // The marker "--myboundary" is 12 characters long; the text up to its end is removed so
          // that it is counted once.
          tail.erase(0, at + 12);
        }
        // A marker may be split between two reads, for example "--mybou" and "ndary". Keeping the
        // last 12 bytes lets the next read complete it, and since the loop above found no whole
        // marker in them, nothing is counted twice.
        if (tail.size() > 12) tail.erase(0, tail.size() - 12);
      }
      closed = true;
    });
  }
  // The shutdown wakes a blocked recv, and the thread is joined before the socket is closed, so it
  // cannot read from a descriptor number that was given to something else. After a failed
  // connection there is no thread to join.
  ~Viewer() {
    ::shutdown(socket_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(socket_);
  }
  std::atomic<int> boundaries{0};  // the head's, then one per part
  std::atomic<bool> closed{false};

 private:
  int socket_ = -1;
  std::thread reader_;
};

// The URL of a "video-stream" line "event|url|width|height".
std::string UrlOf(const std::string& line) {
  const size_t first = line.find('|');
  return line.substr(first + 1, line.find('|', first + 1) - first - 1);
}

// Waits, without sleeping in place of synchronisation, until done holds; at most 30 s.
bool SpinUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The condition is evaluated once more, so one that became true right at the deadline still
  // counts. It must therefore be repeatable and without side effects.
  return done();
}

TEST_F(CallEventsTest, FramesInFlightWhileTheVideoStops) {
  VideoServerFixture video;
  phone_.videoServer = video.Server();
  Established(*call_);
  ASSERT_TRUE(call_->EnableVideoIncoming(true));  // the user's wish before the engine's video
  Raise<46>(kCall, qtx_id{77}, 0);
  // Neither the wish nor the start of the engine's video is enough for the incoming stream: its
  // size is known only with this event, whose 0 stands for the peer's video.
  Raise<48>(kCall, 0, 320, 240, 15.0f);  // the peer's format starts the incoming stream
  ASSERT_TRUE(call_->HasVideoIncoming());
  const std::vector<std::string> started = TakeCallbacks(eAPICallbackVideoStream);
  ASSERT_EQ(started.size(), 1u);
  const std::string prefix = "incoming_started|http://localhost:" + std::to_string(video.Server()->GetPort()) + "/user=";
  EXPECT_EQ(started[0].rfind(prefix, 0), 0u) << started[0];
  // The last 8 characters are exactly "|320|240"; the user ID before them is chosen by the server
  // and is not predicted here.
  EXPECT_EQ(started[0].substr(started[0].size() - 8), "|320|240");
  Viewer viewer(UrlOf(started[0]));

  // The engine's frame thread, as the frame callback the call installed would run it.
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  // The thread uses a plain pointer, which is valid because call_ is kept until after the join.
  CCall* call = call_.Get();
  std::thread engine([&] {
    // A picture in separate planes: 320 x 240 brightness bytes and 160 x 120 for each colour
    // plane. One buffer serves for both colour planes, as they have the same size and value.
    static const std::vector<uint8_t> y(320 * 240, 120), uv(160 * 120, 128);
    while (!stop) {
      call->OnVideoFrame(320, 240, y.data(), uv.data(), uv.data(), 320, 160, 160);
      ++delivered;
    }
  });
  // More than two boundaries means the one of the head and at least two pictures.
  ASSERT_TRUE(SpinUntil([&] { return viewer.boundaries > 2; })) << "the viewer gets the call's pictures";
  Raise<47>(kCall, qtx_id{77});  // video stopped: the stream goes while frames keep coming
  const int after = delivered;
  // A hundred more frames must go through after the stop: frames that find no stream are dropped,
  // and the engine's thread neither blocks nor touches the stream that is gone.
  EXPECT_TRUE(SpinUntil([&] { return delivered > after + 100; }));
  stop = true;
  engine.join();
  EXPECT_FALSE(call_->HasVideoIncoming());
  EXPECT_TRUE(SpinUntil([&] { return viewer.closed.load(); })) << "the stream's consumer is closed with it";
  EXPECT_EQ(TakeCallbacks(eAPICallbackVideoStream), std::vector<std::string>{"incoming_stopped"});
  // The server is local to this test and is destroyed before TearDown releases the call, so the
  // phone must no longer hand out its address.
  phone_.videoServer = nullptr;
}

TEST_F(CallEventsTest, ResolutionChangesOfTheIncomingStream) {
  VideoServerFixture video;
  phone_.videoServer = video.Server();
  Established(*call_);
  call_->EnableVideoIncoming(true);
  Raise<46>(kCall, qtx_id{77}, 0);
  Raise<48>(kCall, 0, 320, 240, 15.0f);
  const std::vector<std::string> started = TakeCallbacks(eAPICallbackVideoStream);
  ASSERT_EQ(started.size(), 1u);
  Raise<48>(kCall, 0, 320, 240, 15.0f);  // the same format
  Raise<48>(kCall, 1, 640, 480, 30.0f);  // our own video
  EXPECT_TRUE(TakeCallbacks(eAPICallbackVideoStream).empty());
  // A new frame rate alone is reported as a change, with the size as before and the same address,
  // so a viewer does not have to connect again.
  Raise<48>(kCall, 0, 320, 240, 30.0f);  // only the frame rate changes
  EXPECT_EQ(TakeCallbacks(eAPICallbackVideoStream),
            std::vector<std::string>{"resolution_changed|" + UrlOf(started[0]) + "|320|240"});
  // No camera: the outgoing stream cannot start; reported, the call stays up.
  call_->EnableVideoOutgoing(true);
  EXPECT_EQ(TakeCallbacks(eAPICallbackVideoStream),
            std::vector<std::string>{
                "outgoing_failed|no_camera|Video stream initialization failure : Video outgoing stream : Failed to "
                "start capturing."});
  EXPECT_FALSE(call_->HasVideoOutgoing());
  // A viewer is attached so that the call ends with a consumer still reading from the stream.
  Viewer viewer(UrlOf(started[0]));
  call_->Terminate(0);  // the end of the call stops the incoming stream
  EXPECT_FALSE(call_->HasVideoIncoming());
  phone_.videoServer = nullptr;
}

TEST_F(CallEventsTest, ACallDestroyedWithItsVideoRunning) {
  VideoServerFixture video;
  phone_.videoServer = video.Server();
  call_->EnableVideoIncoming(true);
  Raise<46>(kCall, qtx_id{77}, 0);
  Raise<48>(kCall, 0, 320, 240, 15.0f);
  ASSERT_TRUE(call_->HasVideoIncoming());
  const std::vector<std::string> started = TakeCallbacks(eAPICallbackVideoStream);
  ASSERT_EQ(started.size(), 1u);
  Viewer viewer(UrlOf(started[0]));
  // Without this wait the call could be destroyed before the server has taken the viewer in, and
  // the closing of an attached consumer would not be tested.
  ASSERT_TRUE(SpinUntil([&] { return viewer.boundaries > 0; })) << "attached: the head's boundary";
  // Recorded callbacks hold references to the call, so they must be gone for the next line to
  // release the last one.
  provider_.fired.clear();
  call_ = TRefCountPtr<CCall>();  // the last reference: the stream stops with the call
  EXPECT_TRUE(SpinUntil([&] { return viewer.closed.load(); }));
  // Destruction closes the stream without an "incoming_stopped", unlike the stop by event 47:
  // there is no call left that a client could be told about.
  EXPECT_TRUE(TakeCallbacks(eAPICallbackVideoStream).empty());
  phone_.videoServer = nullptr;
}

}  // namespace
}  // namespace calltest
