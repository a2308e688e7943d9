// The phone's call creation and call lifecycle on the recording function table, with real
// call objects: direct SIP dialling (the temporary account, the call's number, no password
// anywhere else), "createCall" and the engine's refusal, the answer and forward dispatch of
// an incoming call, the "call" events with the error record, the active call and the
// on-the-phone presence.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../account/AccountEngineFixture.h"
#include "app/call/Call.h"
#include "app/call/Conferences.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactService.h"
#include "app/options/Codecs.h"
#include "peer/sqlite_cli.h"
#include "xservice/contact/Builder.h"

namespace {

using accounttest::AccountEngineTest;
using gluetest::Recorder;
using gluetest::Script;

class PhoneCallTest : public AccountEngineTest {
 protected:
  void SetUp() override {
    AccountEngineTest::SetUp();
    // Every engine call the tests create gets the next id.
    Script<19>() = [this](qtx_id, const char*, qtx_id* call) {
      *call = ++lastCall_;
      return qtx_result{0};
    };
  }
  void TearDown() override {
    phone->SetActiveCall(nullptr);
    phone->GetCalls().Clear();
    AccountEngineTest::TearDown();
  }
  // The "call" events fired since the last clear, as "name" (a call's) or "name@none".
  std::vector<std::string> CallEvents() const {
    std::vector<std::string> out;
    for (const auto& [kind, args] : provider.fired) {
      if (kind != eAPICallbackCall || args.size() < 2) continue;
      out.push_back(U16ToUTF8(args[1].GetText()) + (args[0].GetType() == CVariant::POINTER ? "@none" : ""));
    }
    return out;
  }
  // An incoming call of the applied account (engine user 7) over engine call id, from the
  // engine's create event.
  TRefCountPtr<CCall> Incoming(qtx_id id, int answerAfter = -1) {
    Raise<7>(qtx_id{7}, id, "Bob Example", "bob", "example.org", "alice", answerAfter);
    return phone->GetCalls().FindByCallHandle(id);
  }
  bool Logged(const std::string& part) { return log_.Contains(part); }

  qtx_id lastCall_ = 100;
};

// Dial strings without an account: the direct-dial pattern found anywhere in the text makes
// a temporary SIP account that never registers and holds the password; the call's number
// is the number part, or the dial string without the password, which the log never shows.
TEST_F(PhoneCallTest, DirectSipDialling) {
  struct Row {
    const char16_t* dial;
    bool called;
    const char* user;
    const char* password;
    const char* domain;
    const char* number;  // the call's, also what the engine dials
  };
  const Row rows[] = {
      {u"sip:bob@example.org", true, "bob", "", "example.org", "sip:bob@example.org"},
      {u"sip:bob@example.org:5070", true, "bob", "", "example.org:5070", "sip:bob@example.org:5070"},
      {u"sip:bob:s3cret@example.org:5070", true, "bob", "s3cret", "example.org:5070", "sip:bob@example.org:5070"},
      {u"sip:bob:s3cret@10.0.0.1/1002", true, "bob", "s3cret", "10.0.0.1", "1002"},
      // A password no log line holds by chance (random tags and ids are letters and digits).
      {u"call sip:carol:pw-Q7.x@h.example now", true, "carol", "pw-Q7.x", "h.example", "call sip:carol@h.example now"},
      {u"bob@example.org", false, "", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.dial));
    Clear();
    const TRefCountPtr<CCall> call = phone->CreateCall(nullptr, nullptr, row.dial, CVariant(), false);
    ASSERT_EQ(static_cast<bool>(call), row.called);
    if (!call) continue;
    CAccount* account = call->GetAccount();
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(U16ToUTF8(account->username.GetValue()), row.user);
    EXPECT_EQ(U16ToUTF8(account->password.GetValue()), row.password);
    EXPECT_EQ(U16ToUTF8(account->context.GetValue()), row.domain);
    EXPECT_EQ(account->registrationWish, CAccount::eWishNeverRegister);
    EXPECT_FALSE(phone->HasAccount(account));
    EXPECT_EQ(U16ToUTF8(call->number), row.number);
    EXPECT_EQ(ArgsOf(19), "7,\"" + std::string(row.number) + "\",ptr");
    if (*row.password) {
      EXPECT_FALSE(Logged(row.password));
    }
    phone->GetCalls().Clear();
  }
  // Without the feature no call is made.
  SetFeature(u"direct_dialing_sip", false);
  EXPECT_FALSE(phone->CreateCall(nullptr, nullptr, u"sip:bob@example.org", CVariant(), false));
}

// "createCall": the call goes to the callback and the list with the user data; the
// engine's refusal reaches the callback as (1, EMPTY) with nothing listed; through the
// dial, a direct address's password stays out of the call's number.
TEST_F(PhoneCallTest, CreateCallThroughTheAPI) {
  CAccount* account = AppliedAccount();
  phone->GetOptions().general.defaultAccount = account->ident;
  const CVariant callback = CVariant::ScriptHandle(77);
  EXPECT_EQ(
      provider.Call(*phone, u"createCall", {CVariant(u"1002"), CVariant::FromBool(false), CVariant(u"mine"), callback}),
      CVariant(0));
  ASSERT_EQ(provider.executed.size(), 1u);
  ASSERT_EQ(provider.executed[0].second.size(), 2u);
  EXPECT_EQ(provider.executed[0].second[0], CVariant(0));
  CCall* call = CallOfVariant(provider.executed[0].second[1]);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetUserData(), CVariant(u"mine"));
  EXPECT_EQ(phone->GetCalls().GetCount(), 1u);
  EXPECT_EQ(CallEvents(), (std::vector<std::string>{"outgoing"}));

  // The engine refuses: (1, EMPTY), no new entry, no event.
  Clear();
  provider.executed.clear();
  Script<19>() = nullptr;
  Recorder::Answers()[19] = -6;
  EXPECT_EQ(provider.Call(*phone, u"createCall", {CVariant(u"1003"), CVariant::FromBool(false), CVariant(), callback}),
            CVariant(1));
  ASSERT_EQ(provider.executed.size(), 1u);
  EXPECT_EQ(provider.executed[0].second[0], CVariant(1));
  EXPECT_TRUE(provider.executed[0].second[1].IsEmpty());
  EXPECT_EQ(phone->GetCalls().GetCount(), 1u);
  EXPECT_TRUE(CallEvents().empty());
  Recorder::Answers().erase(19);
  phone->GetCalls().Clear();

  // Without a default account the dial is direct; the typed password never reaches the
  // call's number.
  phone->GetOptions().general.defaultAccount = CPropertyString(u"");
  Script<19>() = [](qtx_id, const char*, qtx_id* id) {
    *id = 300;
    return qtx_result{0};
  };
  const TRefCountPtr<CCall> direct = phone->Dial(u"sip:bob:s3cret@example.org", CVariant(), false);
  ASSERT_TRUE(direct);
  EXPECT_EQ(U16ToUTF8(direct->number), "sip:bob@example.org");
  EXPECT_EQ(U16ToUTF8(direct->name).find("s3cret"), std::string::npos);
  EXPECT_FALSE(Logged("s3cret"));
  // A number part is what the call dials and shows, through the dial as well.
  const TRefCountPtr<CCall> numbered = phone->Dial(u"sip:bob:s3cret@10.0.0.1/1002", CVariant(), false);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(U16ToUTF8(numbered->number), "1002");
  EXPECT_FALSE(Logged("s3cret"));
}

// A SIP address with a password dialled on an account: the engine dials it without the
// password, and the call's number (what the "call" events, the call list and the log show)
// leaves it out too, on each road that dials on an account.
TEST_F(PhoneCallTest, AccountDialKeepsThePasswordOutOfTheCall) {
  CAccount* account = AppliedAccount();
  phone->GetOptions().general.defaultAccount = account->ident;
  const std::u16string dial = u"sip:bob:s3cret@example.org";
  struct Road {
    const char* name;
    std::function<TRefCountPtr<CCall>()> create;
  };
  const Road roads[] = {
      {"phone dial", [&] { return phone->Dial(dial, CVariant(), false); }},
      {"account createCall", [&] { return account->CreateCall(dial, CVariant(), false); }},
      {"phone CreateCall", [&] { return phone->CreateCall(account, nullptr, dial, CVariant(), false); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    Clear();
    const TRefCountPtr<CCall> call = road.create();
    ASSERT_TRUE(call);
    EXPECT_EQ(ArgsOf(19), "7,\"sip:bob@example.org\",ptr");
    EXPECT_EQ(U16ToUTF8(call->number), "sip:bob@example.org");
    EXPECT_EQ(CallEvents(), (std::vector<std::string>{"outgoing"}));
    EXPECT_FALSE(Logged("s3cret"));
    phone->GetCalls().Clear();
  }
}

// The answer and forward dispatch of an incoming call: the server's answer-after delay
// (when honoured), else the forwarding and auto-answer mode; answering and delayed answering
// only without another call; a delayed action goes to the scheduler in the call's timer
// group with its name.
TEST_F(PhoneCallTest, IncomingCallDispatch) {
  AppliedAccount();
  CAPIProviderManager::GetInstance().GetScheduler().SetVerboseLogging(true);
  struct Row {
    int serverDelay;
    bool acceptServer;
    bool enabled;
    int mode;
    const char16_t* feature;  // switched off for the row, or null
    bool otherCall;
    const char* outcome;  // "ring", "answer:<event>", "ring+job:<name>", "forward"
  };
  const Row rows[] = {
      {-1, false, false, 2, nullptr, false, "ring"},
      {-1, false, true, 2, nullptr, false, "answer:auto_answering"},
      {-1, false, true, 2, nullptr, true, "ring"},
      {-1, false, true, 2, u"auto_answer", false, "ring"},
      {-1, false, true, 1, nullptr, false, "ring+job:auto_answering"},
      {-1, false, true, 1, nullptr, true, "ring"},
      {-1, false, true, 3, nullptr, true, "ring+job:forwarding"},  // forwarding ignores other calls
      {-1, false, true, 3, u"forwarding", false, "ring"},
      {-1, false, true, 4, nullptr, false, "forward"},
      {-1, false, true, 4, u"forwarding", false, "ring"},
      {-1, false, true, 0, nullptr, false, "ring"},
      {-1, false, true, 9, nullptr, false, "ring"},
      {0, true, false, 0, nullptr, false, "answer:auto_answering_header"},
      {0, true, false, 0, nullptr, true, "ring"},
      {0, true, false, 0, u"server_auto_answer", false, "ring"},
      {5, true, false, 0, nullptr, false, "ring+job:auto_answering_header"},
      {5, true, false, 0, nullptr, true, "ring"},
      {0, false, true, 2, nullptr, false, "answer:auto_answering"},  // the request not honoured
  };
  qtx_id id = 500;
  for (const Row& row : rows) {
    SCOPED_TRACE(&row - rows);
    CForwardingAndAutoAnswerOptions& options = phone->GetForwardingOptions();
    options.enable = CPropertyBoolean(row.enabled);
    options.mode = static_cast<eForwardingAndAutoAnswerMode_tag>(row.mode);
    options.acceptServerSideAutoAnswer = CPropertyBoolean(row.acceptServer);
    options.autoAnswerSeconds = CPropertyIntegerBase<int>(30);
    options.forwardSeconds = CPropertyIntegerBase<int>(30);
    options.forwardExtension = CPropertyString(u"1009");
    for (const char16_t* f : {u"auto_answer", u"forwarding", u"server_auto_answer"})
      SetFeature(f, row.feature == nullptr || std::u16string(f) != row.feature);
    TRefCountPtr<CCall> other;
    if (row.otherCall) {
      other = Incoming(++id);
      phone->ChangeActiveCall(other.Get());
    }
    Clear();
    const size_t linesBefore = log_.Lines().size();
    const TRefCountPtr<CCall> call = Incoming(++id, row.serverDelay);
    ASSERT_TRUE(call);
    const std::string outcome = row.outcome;
    const std::vector<std::string> events = CallEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "incoming");
    const bool answered = outcome.rfind("answer:", 0) == 0;
    EXPECT_EQ(Count(21), answered ? 1 : 0) << Recorder::Text();
    EXPECT_EQ(Count(20), outcome.rfind("ring", 0) == 0 ? 1 : 0) << Recorder::Text();
    if (answered) {
      EXPECT_NE(std::find(events.begin(), events.end(), outcome.substr(7)), events.end());
    }
    EXPECT_EQ(std::find(events.begin(), events.end(), "forwarding") != events.end(), outcome == "forward");
    std::string job;
    const auto lines = log_.Lines();
    for (size_t i = linesBefore; i < lines.size(); ++i)
      if (lines[i].text.find("\"Delay call action for ") != std::string::npos) job = lines[i].text;
    const size_t at = outcome.find("+job:");
    if (at == std::string::npos) {
      EXPECT_EQ(job, "");
    } else {
      EXPECT_NE(job.find("group - " + std::to_string(call->timerGroup) + "; \"Delay call action for " +
                         outcome.substr(at + 5) + "\""),
                std::string::npos)
          << job;
    }
    // One automatic answer per call: the engine's own auto-answer event that follows the
    // create event adds none when the creation decided.
    const bool decided = outcome.find("auto_answering_header") != std::string::npos;
    EXPECT_EQ(call->serverAutoAnswerDecided, decided);
    if (decided) {
      Recorder::Clear();
      call->OnAutoAnswer(0);
      EXPECT_EQ(Count(21), 0) << Recorder::Text();
    }
    phone->ChangeActiveCall(nullptr);
    phone->GetCalls().Clear();
  }
  CAPIProviderManager::GetInstance().GetScheduler().SetVerboseLogging(false);
}

// A delayed answer due at once runs on the application thread and answers the call that
// still rings; one whose call has gone does nothing (the call took its timer group along).
TEST_F(PhoneCallTest, DelayedAnswerRunsForTheRingingCallOnly) {
  AppliedAccount();
  CForwardingAndAutoAnswerOptions& options = phone->GetForwardingOptions();
  options.enable = CPropertyBoolean(true);
  options.mode = EFORWARDING_AND_AUTO_ANSWER_ANSWER_DELAY;
  options.autoAnswerSeconds = CPropertyIntegerBase<int>(0);
  {
    const TRefCountPtr<CCall> gone = Incoming(601);
    phone->GetCalls().Clear();  // its last reference: the call and its jobs go
  }
  Clear();
  const TRefCountPtr<CCall> call = Incoming(602);
  ASSERT_TRUE(call);
  EXPECT_TRUE(phonetest::RunUntil([&] { return Count(21) > 0; })) << Recorder::Text();
  EXPECT_EQ(Count(21), 1) << Recorder::Text();
  EXPECT_EQ(ArgsOf(21), "602");
}

// An incoming call's display name, number and temporary contact from what the engine
// reports: the name split into first, middle and the rest; anonymous callers.
TEST_F(PhoneCallTest, IncomingCallPartiesAndTemporaryContact) {
  AppliedAccount();
  struct Row {
    const char* name;
    const char* user;
    const char* display;
    const char* number;
    const char* first;
    const char* middle;
    const char* last;
  };
  const Row rows[] = {
      {"Ann Bea Cox Dee", "ann", "Ann Bea Cox Dee", "ann", "Ann", "Bea", "Cox Dee"},
      {"Ann\tBea", "", "Ann\tBea", "Ann\tBea", "Ann", "Bea", ""},
      {"", "bob", "bob", "bob", "", "", ""},
      {"", "", "<anonymous>", "", "", "", ""},
  };
  qtx_id id = 900;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.display);
    Raise<7>(qtx_id{7}, ++id, row.name, row.user, "example.org", "alice", -1);
    const TRefCountPtr<CCall> call = phone->GetCalls().FindByCallHandle(id);
    ASSERT_TRUE(call);
    EXPECT_EQ(U16ToUTF8(call->name), row.display);
    EXPECT_EQ(U16ToUTF8(call->number), row.number);
    EXPECT_EQ(U16ToUTF8(call->dnid), "alice");
    ASSERT_TRUE(call->contact);
    EXPECT_EQ(U16ToUTF8(call->contact->GetFirstName()), row.first);
    EXPECT_EQ(U16ToUTF8(call->contact->GetMiddleName()), row.middle);
    EXPECT_EQ(U16ToUTF8(call->contact->GetLastName()), row.last);
  }
}

// Rejection by presence: hung up, silent (no "incoming", no "attractuser"), still listed.
TEST_F(PhoneCallTest, RejectedByPresenceStaysSilent) {
  AppliedAccount();
  phone->GetOptions().general.autoRejectCalls = CPropertyBoolean(true);
  phone->GetOptions().general.rejectCallOnBusy = CPropertyBoolean(true);
  phone->GetOptions().profile.state.SetValue(PRESENCE_BUSY);
  host.sent.clear();
  const TRefCountPtr<CCall> call = Incoming(700);
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->autoRejected);
  EXPECT_EQ(Count(22) + Count(27), 1) << Recorder::Text();
  EXPECT_TRUE(CallEvents().empty());
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(phone->GetCalls().GetCount(), 1u);
}

// The record an event hands over, as the consumers got it.
CDetailedError* EventError(const std::vector<CVariant>& args) {
  return args.size() < 3 ? nullptr : dynamic_cast<CDetailedError*>(args[2].GetObject().Get());
}

// An event that carries an error hands a copy of its own, readable with the error after the
// callbacks returned and the call's record was cleared (a remote client reads it then and
// read layer 0, code 0, ""); an event without one hands the call's own record. The copy is
// held until "release" or until 64 later copies were made.
TEST_F(PhoneCallTest, AnEventsErrorIsACopyThatStaysReadable) {
  CAccount* account = AppliedAccount();
  const TRefCountPtr<CCall> call = phone->CreateCall(account, nullptr, u"1001", CVariant(), false);
  ASSERT_TRUE(call);
  call->error->Set(17, u"Busy Here", EERROR_LAYER_SIP, 486, 0);
  Clear();
  phone->OnCallAccepted(call.Get());
  ASSERT_EQ(CallEvents(), (std::vector<std::string>{"accepted", "active_call"}));
  CDetailedError* carried = EventError(provider.fired[0].second);
  ASSERT_NE(carried, nullptr);
  EXPECT_NE(carried, call->error.Get());
  EXPECT_FALSE(call->error->IsError());
  EXPECT_EQ(static_cast<int>(carried->cause), 17);
  EXPECT_EQ(U16ToUTF8(carried->text.GetValue()), "Busy Here");
  EXPECT_EQ(carried->layer.GetValue(), EERROR_LAYER_SIP);
  EXPECT_EQ(static_cast<int>(carried->layerCode), 486);
  EXPECT_EQ(EventError(provider.fired[1].second), call->error.Get());

  // The hold is given up once; the consumers' own references (the recorder's here) remain.
  EXPECT_TRUE(carried->ReleaseEventHold());
  EXPECT_FALSE(carried->ReleaseEventHold());
  EXPECT_FALSE(call->error->ReleaseEventHold());
  CDetailedErrorNoAPI record;
  record.Set(17, u"x", EERROR_LAYER_SIP, 486, 0);
  const TRefCountPtr<CDetailedError> oldest = CDetailedError::EventCopy(record);
  for (size_t i = 0; i < CDetailedError::kHeldEventCopies; ++i) CDetailedError::EventCopy(record);
  EXPECT_FALSE(oldest->ReleaseEventHold());
}

// The call events carry the call's error once; the active call moves with answers, holds
// and ends; the presence goes to "on the phone" with an outgoing call or an answer and back
// to the last manual state when the last call has ended.
TEST_F(PhoneCallTest, LifecycleEventsActiveCallAndPresence) {
  CAccount* account = AppliedAccount();
  CProfile& profile = phone->GetOptions().profile;
  profile.state.SetValue(PRESENCE_AWAY);
  profile.lastManualOnlineState.SetValue(PRESENCE_AWAY);
  const TRefCountPtr<CCall> first = phone->CreateCall(account, nullptr, u"1001", CVariant(), false);
  ASSERT_TRUE(first);
  EXPECT_EQ(profile.GetState(), PRESENCE_ON_THE_PHONE);
  EXPECT_TRUE(Logged("Went into On the phone State."));

  // The error goes out with the next event, then is cleared.
  first->error->Set(17, u"Busy Here", EERROR_LAYER_SIP, 486, 0);
  Clear();
  phone->OnCallAccepted(first.Get());
  ASSERT_EQ(CallEvents(), (std::vector<std::string>{"accepted", "active_call"}));
  EXPECT_EQ(phone->GetActiveCall().Get(), first.Get());
  EXPECT_FALSE(first->error->IsError());

  // A second call answered while the first is active is held; held calls are not active.
  const TRefCountPtr<CCall> second = Incoming(801);
  ASSERT_TRUE(second);
  Clear();
  phone->OnCallHold(first.Get());
  EXPECT_EQ(CallEvents(), (std::vector<std::string>{"hold", "active_call@none"}));
  EXPECT_FALSE(phone->GetActiveCall());

  // The end of a call: "hangup" then "removed", out of the list; the presence stays while
  // another call remains.
  Clear();
  phone->OnCallTerminated(first.Get());
  EXPECT_EQ(CallEvents(), (std::vector<std::string>{"hangup", "removed"}));
  EXPECT_FALSE(phone->GetCalls().Contains(first.Get()));
  EXPECT_EQ(profile.GetState(), PRESENCE_ON_THE_PHONE);
  // The last one: back to the manual state.
  phone->ChangeActiveCall(second.Get());
  Clear();
  phone->OnCallTerminated(second.Get());
  EXPECT_EQ(CallEvents(), (std::vector<std::string>{"active_call@none", "hangup", "removed"}));
  EXPECT_TRUE(phone->GetCalls().IsEmpty());
  EXPECT_EQ(profile.GetState(), PRESENCE_AWAY);
  EXPECT_TRUE(Logged("Switched back from the \"On the phone\" state to the last manually-assigned online state."));

  // A call that ends while its recording runs closes the recording first; the recording
  // event reaches the consumers without an error argument.
  const TRefCountPtr<CCall> recorded = phone->CreateCall(account, nullptr, u"1003", CVariant(), false);
  ASSERT_TRUE(recorded);
  recorded->isRecording = recorded->isRecordingPaused = recorded->recordingActive = true;
  Clear();
  phone->OnCallTerminated(recorded.Get());
  EXPECT_EQ(CallEvents(), (std::vector<std::string>{"recording_stopped", "hangup", "removed"}));
  EXPECT_EQ(provider.fired.front().second.size(), 2u);
  EXPECT_FALSE(recorded->isRecording || recorded->isRecordingPaused || recorded->recordingActive);

  // Invisible or offline is left alone by both transitions.
  for (ePresenceState_tag state : {PRESENCE_INVISIBLE, PRESENCE_OFFLINE}) {
    profile.state.SetValue(state);
    const TRefCountPtr<CCall> call = phone->CreateCall(account, nullptr, u"1002", CVariant(), false);
    ASSERT_TRUE(call);
    EXPECT_EQ(profile.GetState(), state);
    phone->OnCallTerminated(call.Get());
    EXPECT_EQ(profile.GetState(), state);
  }
}

// A hold the other party refuses for a call held to answer or resume another: told undone as
// "unhold", the refused call keeps or takes the phone back only while no other call is active
// or being answered. Answered before or after the refusal came, the new call ends up active
// and no hold of it is asked (active again, or still active as its hold was only asked, the
// refused call had it held with a re-INVITE of its own once it connected); a held call resumed
// instead stays the active one, and once it has ended the refused call has the phone again, as
// it has when nothing else was answered.
TEST_F(PhoneCallTest, ARefusedHoldLeavesACallAnsweredMeanwhileActive) {
  struct Case {
    const char* name;
    bool answer;          // the ringing call answered
    bool acceptedFirst;   // its answer connected before the refusal came
    bool resumeOther;     // a held call resumed instead, which asks the hold
    bool otherEnds;       // that call hung up before the refusal came
  };
  const Case cases[] = {{"answered, the refusal first", true, false, false, false},
                        {"answered, connected first", true, true, false, false},
                        {"nothing answered", false, false, false, false},
                        {"a held call resumed", false, false, true, false},
                        {"a held call resumed and hung up", false, false, true, true}};
  CAccount* account = AppliedAccount();
  qtx_id incoming = 810;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRefCountPtr<CCall> talking = phone->CreateCall(account, nullptr, u"1001", CVariant(), false);
    ASSERT_TRUE(talking);
    phone->OnCallAccepted(talking.Get());
    talking->state = ECALL_STATE_ESTABLISHED;
    ASSERT_EQ(phone->GetActiveCall().Get(), talking.Get());
    const TRefCountPtr<CCall> held = Incoming(++incoming);
    ASSERT_TRUE(held);
    held->state = ECALL_STATE_ESTABLISHED;
    ASSERT_TRUE(held->Hold());
    held->OnHoldCompleted(0);
    ASSERT_TRUE(held->isHold);
    const TRefCountPtr<CCall> ringing = Incoming(++incoming);
    ASSERT_TRUE(ringing);
    if (c.resumeOther) {
      phone->SetActiveCall(held.Get());
      ASSERT_EQ(phone->GetActiveCall().Get(), held.Get());
      ASSERT_TRUE(talking->holdAsked);
      if (c.otherEnds) phone->OnCallTerminated(held.Get());
    } else {
      ASSERT_TRUE(talking->Hold());
    }
    if (c.answer) {
      ASSERT_TRUE(ringing->Answer());
    }
    if (c.acceptedFirst) phone->OnCallAccepted(ringing.Get());
    Clear();
    talking->OnHoldCompleted(488);
    EXPECT_FALSE(talking->isHold);
    EXPECT_EQ(CallEvents().front(), "unhold");
    if (c.answer && !c.acceptedFirst) phone->OnCallAccepted(ringing.Get());
    const CCall* active = c.answer ? ringing.Get() : c.resumeOther && !c.otherEnds ? held.Get() : talking.Get();
    EXPECT_EQ(phone->GetActiveCall().Get(), active);
    EXPECT_FALSE(ringing->isHold || ringing->holdAsked);
    EXPECT_FALSE(held->holdAsked) << "the call resumed is not held again";
    EXPECT_EQ(ArgsOf(23), "-") << "no hold asked of the engine";
    phone->SetActiveCall(nullptr);
    phone->OnCallTerminated(ringing.Get());
    if (!c.otherEnds) phone->OnCallTerminated(held.Get());
    phone->OnCallTerminated(talking.Get());
  }
}

// The calls of a conference end while the conference stays listed: the presence stays "On
// the phone" while one is up and goes back to the state chosen by hand after the last; the
// phone is no longer busy for the profile.
TEST_F(PhoneCallTest, ThePresenceIsBackOnceTheLastConferenceCallEnded) {
  Script<87>() = [] { return qtx_result{500}; };  // the engine's conference
  CAccount* account = AppliedAccount();
  CProfile& profile = phone->GetOptions().profile;
  profile.state.SetValue(PRESENCE_BUSY);
  profile.lastManualOnlineState.SetValue(PRESENCE_BUSY);
  const TRefCountPtr<CCall> calls[] = {phone->CreateCall(account, nullptr, u"1001", CVariant(), false),
                                       phone->CreateCall(account, nullptr, u"1002", CVariant(), false)};
  const TRefCountPtr<CConference> conference = phone->GetConferences().Create(false);
  for (const TRefCountPtr<CCall>& call : calls) {
    ASSERT_TRUE(call);
    phone->OnCallAccepted(call.Get());
    ASSERT_TRUE(conference->AddCall(call.Get()));
  }
  ASSERT_TRUE(phone->GetCalls().IsEmpty());
  EXPECT_EQ(profile.GetState(), PRESENCE_ON_THE_PHONE);
  EXPECT_TRUE(profile.IsPhoneBusy());
  phone->OnCallTerminated(calls[0].Get());
  EXPECT_EQ(profile.GetState(), PRESENCE_ON_THE_PHONE);
  phone->OnCallTerminated(calls[1].Get());
  EXPECT_EQ(phone->GetConferences().GetCount(), 1u);
  EXPECT_EQ(profile.GetState(), PRESENCE_BUSY);
  EXPECT_FALSE(profile.IsPhoneBusy());
  phone->GetConferences().Clear();
}

// The history of calls through the phone's call handling: a placed call with its codecs, a
// hold, a blind transfer that failed and its end with the error; an incoming call marked new
// with the peer's name; a call rejected on arrival leaves nothing. Read from HistoryV2.db.
TEST_F(PhoneCallTest, CallsLeaveTheirEventsInTheHistory) {
  CAccount* account = AppliedAccount();
  CCodecs& codecs = phone->GetGlobalCodecs();
  ASSERT_GE(codecs.GetCount(), 2u);
  codecs[0]->name = CPropertyString(u"PCMU");
  codecs[1]->name = CPropertyString(u"opus");
  const std::string file = U16ToUTF8(phone->GetApplicationPaths().HistoryServicePath());
  // The rows a step queued are written by the store's worker: stored at once here first.
  const auto sql = [&](const std::string& text) {
    phone->GetHistoryService()->CommitWrites();
    return peertest::SqliteQuery(file, text);
  };
  const auto events = [&](const std::string& number) {
    return sql(
        "SELECT group_concat(printf('%x=%s', Event, CASE WHEN ifnull(Mapped, '') <> '' THEN Mapped "
        "WHEN ifnull(String, '') <> '' THEN String ELSE ifnull(Integer, '') END) || "
        "CASE WHEN Error IS NULL OR Error = 0 THEN '' ELSE '!' END, ' ') FROM (SELECT d.* FROM DetailView d "
        "JOIN HistoryView h ON h.ID = d.History WHERE h.Phone = '" +
        number + "' ORDER BY d.ID)");
  };
  {
    const TRefCountPtr<CCall> placed = phone->CreateCall(account, nullptr, u"1001", CVariant(), false);
    ASSERT_TRUE(placed);
    phone->OnCallAccepted(placed.Get());
    placed->OnCodecSelected(static_cast<int32_t>(codecs[0]->GetId()), 1, 0, 0, 0);
    placed->OnCodecSelected(static_cast<int32_t>(codecs[1]->GetId()), 0, 0, 0, 0);
    phone->OnCallHold(placed.Get());
    placed->transferExtension = u"1002";
    phone->OnCallBlindTransferStarted(placed.Get(), u"1002");
    placed->error->Set(17, u"Busy Here", EERROR_LAYER_SIP, 486, 0);
    phone->OnCallTransferFailed(placed.Get());
    placed->error->Set(17, u"Busy Here", EERROR_LAYER_SIP, 486, 0);
    phone->OnCallTerminated(placed.Get());
  }
  // Created, the number, progress 1 then 4 and the duration (written at the answer, its length
  // rewritten while in talk and at the end: a start after a crash reads it), the codecs, the
  // hold, the transfer and its end with the error, video stopped both ways, the end (no
  // origin: 0, stored empty) with the error, the transcription identifier.
  const std::string placedEvents = events("1001");
  EXPECT_EQ(placedEvents.substr(0, placedEvents.find(" 10002250=")),
            "10001000=1 10001800=1001 10001100=1 10001100=4 10001500= 10003300=PCMU 10003400=opus 10001300=1 "
            "10002500=1002 10002600=1002! 10003800=2 10003800=1 10001200=!")
      << placedEvents;
  EXPECT_EQ(sql("SELECT count(*) FROM DetailView d JOIN HistoryView h ON h.ID = d.History WHERE h.Phone = '1001' "
                "AND d.Event = 268440832"),
            "1");
  EXPECT_EQ(sql("SELECT Type, Status, Account FROM HistoryView WHERE Phone = '1001'"),
            "16|2|" + U16ToUTF8(account->ident.GetValue()));
  EXPECT_EQ(sql("SELECT count(*) FROM DetailView d JOIN HistoryView h ON h.ID = d.History WHERE h.Phone = '1001' "
                "AND d.Date NOT LIKE '20__-__-__T__:__:__%'"),
            "0");
  EXPECT_EQ(sql("SELECT e.Code, e.Text FROM DetailView d JOIN ErrorView e ON e.ID = d.Error WHERE d.Event = 268440064"),
            "17|Busy Here");
  {
    const TRefCountPtr<CCall> incoming = Incoming(810);
    ASSERT_TRUE(incoming);
    phone->OnCallTerminated(incoming.Get());
  }
  EXPECT_EQ(sql("SELECT Type, Status FROM HistoryView WHERE Phone = 'bob'"), "16|1");
  const std::string incomingEvents = events("bob");
  EXPECT_EQ(incomingEvents.rfind("10001000=2 10001600=Bob Example 10001800=bob ", 0), 0u) << incomingEvents;
  // Rejected on arrival by the busy presence: no row.
  phone->GetOptions().general.autoRejectCalls = CPropertyBoolean(true);
  phone->GetOptions().general.rejectCallOnBusy = CPropertyBoolean(true);
  phone->GetOptions().profile.state.SetValue(PRESENCE_BUSY);
  Raise<7>(qtx_id{7}, qtx_id{811}, "Carol", "carol", "example.org", "alice", -1);
  EXPECT_EQ(sql("SELECT count(*) FROM HistoryView WHERE Phone = 'carol'"), "0");
}

// A contact of a service found for a call names the call's row (contact and provider) and
// counts one new row for an incoming call; a changed contact renames that same row, which
// keeps every event of the call (one row a call). A contact of no service touches no row.
TEST_F(PhoneCallTest, AFoundContactNamesTheCallsRowAndAChangedOneRenamesIt) {
  AppliedAccount();
  const std::string file = U16ToUTF8(phone->GetApplicationPaths().HistoryServicePath());
  // The rows a step queued are written by the store's worker: stored at once here first.
  const auto sql = [&](const std::string& text) {
    phone->GetHistoryService()->CommitWrites();
    return peertest::SqliteQuery(file, text);
  };
  const TRefCountPtr<CContactService> service = MakeCounted<CContactService>(u"S1", u"Local");
  const auto stored = [&](const std::u16string& id, CContactService* of) {
    XContact::Builder builder;
    builder.SetId(id.data(), static_cast<uint32_t>(id.size()));
    return MakeCounted<CContact>(phone, builder.Contact(), of, false);
  };
  const TRefCountPtr<CContact> ada = stored(u"k1", service.Get());
  const TRefCountPtr<CContact> bo = stored(u"k2", service.Get());
  const TRefCountPtr<CContact> loose = stored(u"k3", nullptr);

  const TRefCountPtr<CCall> incoming = Incoming(820);
  ASSERT_TRUE(incoming);
  const auto rows = [&] {
    return sql(
        "SELECT Status, ifnull(Contact, ''), ifnull(Provider, '') FROM HistoryView WHERE Phone = 'bob' ORDER BY ID");
  };
  const std::string before = rows();
  incoming->contact = loose.Get();
  provider.fired.clear();
  phone->OnCallContactReplaced(incoming.Get());
  EXPECT_EQ(rows(), before) << "a contact of no service names no row";
  EXPECT_EQ(CallEvents(), (std::vector<std::string>{"replaced_contact"}));
  EXPECT_EQ(loose->GetHistoryNewCount(), 1);

  incoming->contact = ada.Get();
  phone->OnCallContactReplaced(incoming.Get());
  EXPECT_EQ(rows(), "1|k1|S1");
  EXPECT_EQ(ada->GetHistoryNewCount(), 1);
  EXPECT_TRUE(Logged("History filter refresh request because of a call repalce contact grouped by (2)."));

  incoming->contact = bo.Get();
  provider.fired.clear();
  phone->OnCallContactChanged(incoming.Get());
  EXPECT_EQ(rows(), "1|k2|S1");
  EXPECT_EQ(CallEvents(), (std::vector<std::string>{"changed_contact"}));
  EXPECT_EQ(bo->GetHistoryNewCount(), 1);
  EXPECT_TRUE(Logged("History filter refresh request because of a call change contact grouped by (2)."));
  const auto events = [&](const std::string& contact) {
    return sql(
        "SELECT group_concat(printf('%x=%s', Event, CASE WHEN ifnull(String, '') <> '' THEN String ELSE "
        "ifnull(Integer, '') END), ' ') FROM (SELECT d.* FROM DetailView d JOIN HistoryView h ON h.ID = d.History "
        "WHERE h.Contact = '" +
        contact + "' ORDER BY d.ID)");
  };
  EXPECT_EQ(events("k2"), "10001000=2 10001600=Bob Example 10001800=bob 10002000=alice 10001100=2");
  // The call's later events (its end, 0x10001200) go to the same row, now named for bo.
  phone->OnCallTerminated(incoming.Get());
  EXPECT_EQ(sql("SELECT count(*) FROM DetailView d JOIN HistoryView h ON h.ID = d.History WHERE h.Contact = 'k1' AND "
                "d.Event = 268440064"),
            "0");
  EXPECT_EQ(sql("SELECT count(*) FROM DetailView d JOIN HistoryView h ON h.ID = d.History WHERE h.Contact = 'k2' AND "
                "d.Event = 268440064"),
            "1");

  // A placed call: its row named, no new row counted.
  const TRefCountPtr<CCall> placed = phone->CreateCall(AppliedAccount(), nullptr, u"1005", CVariant(), false);
  ASSERT_TRUE(placed);
  const TRefCountPtr<CContact> cy = stored(u"k4", service.Get());
  const int32_t unknown = cy->GetHistoryNewCount();
  placed->contact = cy.Get();
  phone->OnCallContactReplaced(placed.Get());
  EXPECT_EQ(sql("SELECT ifnull(Contact, ''), ifnull(Provider, '') FROM HistoryView WHERE Phone = '1005'"), "k4|S1");
  EXPECT_EQ(cy->GetHistoryNewCount(), unknown);
}

// "activeCall": EMPTY without one, a call object sets it, any other object clears it, a
// number is refused.
TEST_F(PhoneCallTest, ActiveCallProperty) {
  CAccount* account = AppliedAccount();
  EXPECT_TRUE(provider.Get(*phone, u"activeCall").second.IsEmpty());
  const TRefCountPtr<CCall> call = phone->CreateCall(account, nullptr, u"1001", CVariant(), false);
  ASSERT_TRUE(call);
  Clear();
  EXPECT_TRUE(provider.Set(*phone, u"activeCall", CVariant(call.Get())));
  EXPECT_EQ(CallEvents(), (std::vector<std::string>{"active_call"}));
  EXPECT_EQ(provider.Get(*phone, u"activeCall").second.GetNumber(), call->GetIdentity());
  Clear();
  EXPECT_TRUE(provider.Set(*phone, u"activeCall", CVariant(call.Get())));  // again: nothing
  EXPECT_TRUE(CallEvents().empty());
  EXPECT_FALSE(provider.Set(*phone, u"activeCall", CVariant(1)));
  EXPECT_EQ(phone->GetActiveCall().Get(), call.Get());
  EXPECT_TRUE(provider.Set(*phone, u"activeCall", CVariant(account)));
  EXPECT_FALSE(phone->GetActiveCall());

  // A call that has ended (a client still holding its object) is refused: kept active, it
  // would stay so for good and put every call answered later on hold.
  phone->OnCallTerminated(call.Get());
  call->state = ECALL_STATE_DISCONNECTED;
  Clear();
  EXPECT_FALSE(provider.Set(*phone, u"activeCall", CVariant(call.Get())));
  phone->SetActiveCall(call.Get());
  EXPECT_FALSE(phone->GetActiveCall());
  EXPECT_TRUE(CallEvents().empty());
  const TRefCountPtr<CCall> next = Incoming(901);
  ASSERT_TRUE(next);
  next->state = ECALL_STATE_ESTABLISHED;
  Clear();
  phone->OnCallAccepted(next.Get());
  EXPECT_EQ(phone->GetActiveCall().Get(), next.Get());
  EXPECT_FALSE(next->isHold);
}

// A call answered while another's hold is only asked (the person answering from the window
// holds the call they talk on first) is the active one; a call whose hold was asked while it
// rang out is not made active at its answer, which would take the hold back: it goes on hold.
// Made active by the person, a call whose hold is asked has it taken back.
TEST_F(PhoneCallTest, AnAnsweredCallAndTheHoldsAsked) {
  CAccount* account = AppliedAccount();
  struct Row {
    const char* name;
    bool otherTalking;  // another call is active and its hold asked
    bool heldWhileRinging;
    bool madeActive;      // made the active call by the person instead of answered
    bool active;          // the call is the active one after
    bool stillAsked;      // its hold still asked
    bool resumed;         // the engine asked to resume it (slot 24)
  };
  const Row rows[] = {
      {"beside a call whose hold is asked", true, false, false, true, false, false},
      {"its own hold asked while it rang", false, true, false, false, true, false},
      {"made active while its hold is asked", false, true, true, true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TRefCountPtr<CCall> other;
    if (row.otherTalking) {
      other = Incoming(800);
      ASSERT_TRUE(other);
      other->state = ECALL_STATE_ESTABLISHED;
      phone->SetActiveCall(other.Get());
      ASSERT_TRUE(other->Hold());
    }
    // Dialled by the person (an outgoing call) when its hold is asked as it rings.
    const TRefCountPtr<CCall> call =
        row.heldWhileRinging ? phone->CreateCall(account, nullptr, u"1001", CVariant(), false) : Incoming(901);
    ASSERT_TRUE(call);
    if (row.heldWhileRinging) {
      ASSERT_TRUE(call->Hold());
    }
    call->state = ECALL_STATE_ESTABLISHED;
    Clear();
    if (row.madeActive) {
      phone->SetActiveCall(call.Get());
    } else {
      phone->OnCallAccepted(call.Get());
    }
    EXPECT_EQ(phone->GetActiveCall().Get() == call.Get(), row.active);
    EXPECT_EQ(call->holdAsked, row.stillAsked);
    EXPECT_EQ(ArgsOf(24) != "-", row.resumed) << "the hold taken back";
    EXPECT_EQ(ArgsOf(23), "-") << "no hold asked of the call";
    phone->SetActiveCall(nullptr);
    phone->GetCalls().Clear();
  }
}

// A call its peer hands over to a new call of ours, held here meanwhile: when the new call
// fails, the call is resumed through the engine (which held its media), told "unhold" and made
// the active call again.
TEST_F(PhoneCallTest, ACallWhoseTransferToANewCallFailsIsResumed) {
  AppliedAccount();
  const TRefCountPtr<CCall> call = Incoming(800);
  const TRefCountPtr<CCall> target = Incoming(801);
  ASSERT_TRUE(call && target);
  call->state = ECALL_STATE_ESTABLISHED;
  call->transferCall = target;
  target->SetTransferCall(call.Get(), false);
  phone->SetActiveCall(target.Get());
  ASSERT_TRUE(call->Hold());
  call->OnHoldCompleted(0);
  ASSERT_TRUE(call->isHold);
  Clear();
  target->Terminate(0);
  EXPECT_EQ(ArgsOf(24), "800") << "the engine resumes its media";
  EXPECT_FALSE(call->isHold);
  EXPECT_EQ(phone->GetActiveCall().Get(), call.Get());
  const std::vector<std::string> events = CallEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "unhold"), 1) << "told once: the completion tells nothing more";
  call->OnUnholdCompleted(0);
  EXPECT_EQ(CallEvents(), events);
}

// Early media with "mute_on_early_media": the feature and the audio option both on mute the
// remote audio of the call the user hears (engine slot 343 with 1) and only flag a call held
// behind another; the answer unmutes it again (with the option alone), through the engine
// for the active call, by the flag for another.
TEST_F(PhoneCallTest, EarlyMediaMutesTheRemoteAudio) {
  AppliedAccount();
  struct Row {
    const char* name;
    bool feature;
    bool option;
    bool otherActive;
    const char* muteSent;    // slot 343's arguments at early media, "-" for none
    bool flagged;            // the call's muted flag after early media
    const char* unmuteSent;  // at the answer
  };
  const Row rows[] = {
      {"both on, heard", true, true, false, "901,1", true, "901,0"},
      {"both on, behind another", true, true, true, "-", true, "-"},
      {"feature off", false, true, false, "-", false, "901,0"},
      {"option off", true, false, false, "-", false, "-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetFeature(u"mute_on_early_media", row.feature);
    phone->GetAudioOptions().mute_on_early_media = CPropertyBoolean(row.option);
    TRefCountPtr<CCall> other;
    if (row.otherActive) {
      other = Incoming(800);
      ASSERT_TRUE(other);
      other->state = ECALL_STATE_ESTABLISHED;
      phone->SetActiveCall(other.Get());
    }
    const TRefCountPtr<CCall> call = Incoming(901);
    ASSERT_TRUE(call);
    call->state = ECALL_STATE_EARLY_MEDIA;
    Clear();
    phone->OnCallEarlyMedia(call.Get());
    EXPECT_EQ(ArgsOf(343), row.muteSent);
    EXPECT_EQ(call->isMutedOutput, row.flagged);
    call->state = ECALL_STATE_ESTABLISHED;
    Clear();
    phone->OnCallAccepted(call.Get());
    EXPECT_EQ(ArgsOf(343), row.unmuteSent);
    if (row.option) {
      EXPECT_FALSE(call->isMutedOutput);
    }
    phone->SetActiveCall(nullptr);
    phone->GetCalls().Clear();
  }
}

}  // namespace
