// The call's operations on the recording function table: per row the call's state and flags
// before, the operation, its result, the engine entries reached, the phone's notifications
// and the flags after; then forward, the transfers and a peer's transfer request.
#include <gtest/gtest.h>

#include <functional>

#include "CallFixture.h"
#include "app/account/Account.h"

namespace calltest {
namespace {

class CallOperationsTest : public CallFixture {
 protected:
  TRefCountPtr<CAccount> Account(eAccountProtocol_tag protocol, int dtmfMode = 0) {
    auto* account = new CAccount(nullptr);
    account->AddRef();
    account->protocolType = TPropertyAccountProtocol(protocol);
    account->DTMFMode = TPropertyDTMFMode(static_cast<eAccountDTMFMode_tag>(dtmfMode));
    return TRefCountPtr<CAccount>::Adopt(account);
  }
};

TEST_F(CallOperationsTest, OperationTable) {
  struct Row {
    const char* what;
    int state;
    std::function<void(CCall&)> before;
    std::function<bool(CCall&)> operation;
    bool result;
    std::string entries;
    std::vector<std::string> events;
    std::function<bool(const CCall&)> after;
  };
  const auto none = [](CCall&) {};
  const auto refuse = [](int slot) { return [slot](CCall&) { Recorder::Answers()[slot] = 3; }; };
  const Row rows[] = {
      {"hang up a ringing incoming call", ECALL_STATE_RINGING, none, [](CCall& c) { return c.Hangup(); }, true,
       "22(77)", {}, [](const CCall& c) {
         return c.terminationOrigin == EORIGIN_LOCAL && c.error->cause.GetValue() == 200 &&
                c.GetErrorText() == u"Local hangup" && c.error->layer.GetValue() == EERROR_LAYER_SIP &&
                !c.error->IsError() && c.state == ECALL_STATE_RINGING;
       }},
      {"hang up an answered call", ECALL_STATE_ESTABLISHED, none, [](CCall& c) { return c.Hangup(); }, true,
       "27(77)", {}, [](const CCall& c) { return c.terminationOrigin == EORIGIN_LOCAL; }},
      {"a refused hang-up changes nothing", ECALL_STATE_ESTABLISHED, refuse(27), [](CCall& c) { return c.Hangup(); },
       false, "27(77)", {}, [](const CCall& c) { return c.terminationOrigin == 0 && c.GetErrorText().empty(); }},
      // Asked of the engine, a hold is told, and the call reads held, once the other party
      // takes it (the engine's completion), not before.
      {"hold", ECALL_STATE_ESTABLISHED, none, [](CCall& c) { return c.Hold(); }, true, "23(77)", {},
       [](const CCall& c) { return !c.isHold && c.holdAsked; }},
      {"a hold the other party takes", ECALL_STATE_ESTABLISHED, none,
       [](CCall& c) {
         const bool asked = c.Hold();
         c.OnHoldCompleted(0);
         return asked;
       },
       true, "23(77)", {"hold"}, [](const CCall& c) { return c.isHold && !c.holdAsked; }},
      {"a hold asked again while the first waits", ECALL_STATE_ESTABLISHED, none,
       [](CCall& c) {
         std::u16string why;
         return c.Hold() && !c.Hold(&why) && why == u"The call's hold is asked already: it waits for the other party's answer";
       },
       true, "23(77)", {}, [](const CCall& c) { return !c.isHold && c.holdAsked; }},
      {"a hold taken back before the other party took it", ECALL_STATE_ESTABLISHED, none,
       [](CCall& c) { return c.Hold() && c.Unhold(); }, true, "23(77) 24(77)", {},
       [](const CCall& c) { return !c.isHold && !c.holdAsked; }},
      // Refused at once by the engine, the hold fails with why and nothing is told.
      {"a hold the engine refuses", ECALL_STATE_ESTABLISHED, refuse(23),
       [](CCall& c) {
         std::u16string why;
         return !c.Hold(&why) && why == u"The call cannot be held in its present state";
       },
       true, "23(77)", {}, [](const CCall& c) { return !c.isHold && !c.holdAsked; }},
      {"a hold of an incoming call not answered", ECALL_STATE_RINGING, refuse(23),
       [](CCall& c) {
         std::u16string why;
         return !c.Hold(&why) && why == u"The call is not answered yet: it can be held once it is";
       },
       true, "23(77)", {}, [](const CCall& c) { return !c.isHold && !c.holdAsked; }},
      // A hold the peer refuses is told with why, as "unhold": the call never held.
      {"a hold the peer refuses", ECALL_STATE_ESTABLISHED, none,
       [](CCall& c) {
         const bool asked = c.Hold();
         c.OnHoldCompleted(-2);
         return asked;
       },
       true, "23(77)", {"unhold"},
       [](const CCall& c) { return !c.isHold && !c.holdAsked && c.GetErrorText().empty(); }},
      {"a resume the peer refuses", ECALL_STATE_ESTABLISHED, [](CCall& c) { c.isHold = true; },
       [](CCall& c) {
         const bool asked = c.Unhold();
         c.OnUnholdCompleted(-2);
         return asked;
       },
       true, "24(77)", {"unhold", "hold"},
       [](const CCall& c) { return c.isHold && c.GetErrorText().empty(); }},
      // The peer transfers the call to a new call of ours: its refused hold is not told, so
      // that the phone stays with the new call, the transfer deciding the old one's end.
      {"a refused hold of a call its peer transfers", ECALL_STATE_ESTABLISHED,
       [this](CCall& c) { c.transferCall = Incoming(78, ECALL_STATE_ESTABLISHED); },
       [](CCall& c) {
         const bool asked = c.Hold();
         c.OnHoldCompleted(-2);
         return asked;
       },
       true, "23(77)", {}, [](const CCall& c) { return !c.isHold && c.GetErrorText().empty(); }},
      {"hold of a call being transferred", ECALL_STATE_ESTABLISHED, [](CCall& c) { c.isTransferSource = true; },
       [](CCall& c) { return c.Hold(); }, false, "", {}, [](const CCall& c) { return !c.isHold; }},
      {"unhold", ECALL_STATE_ESTABLISHED, [](CCall& c) { c.isHold = true; }, [](CCall& c) { return c.Unhold(); },
       true, "24(77)", {"unhold"}, [](const CCall& c) { return !c.isHold; }},
      {"unhold of a call being transferred", ECALL_STATE_ESTABLISHED,
       [](CCall& c) {
         c.isHold = true;
         c.isTransferSource = true;
       },
       [](CCall& c) { return c.Unhold(); }, true, "24(77)", {"transfer_failed", "unhold"},
       [](const CCall& c) { return !c.isHold && !c.isTransferSource && c.transferExtension.empty(); }},
      {"a transfer the engine cannot take back", ECALL_STATE_ESTABLISHED,
       [](CCall& c) {
         c.isHold = true;
         c.isTransferSource = true;
         Recorder::Answers()[24] = 3;
       },
       [](CCall& c) { return c.Unhold(); }, false, "24(77)", {},
       [](const CCall& c) { return c.isHold && c.isTransferSource; }},
      {"hold of an ended call", ECALL_STATE_DISCONNECTED, none, [](CCall& c) { return c.Hold(); }, false, "", {},
       [](const CCall& c) { return !c.isHold; }},
      {"unhold of an ended call", ECALL_STATE_DISCONNECTED, [](CCall& c) { c.isHold = true; },
       [](CCall& c) { return c.Unhold(); }, false, "", {}, nullptr},
      {"mute the input", ECALL_STATE_ESTABLISHED, none, [](CCall& c) { return c.MuteInput(); }, true, "342(77,1)",
       {"muted"}, [](const CCall& c) { return c.isMutedInput; }},
      {"unmute the input", ECALL_STATE_ESTABLISHED, [](CCall& c) { c.isMutedInput = true; },
       [](CCall& c) { return c.UnmuteInput(); }, true, "342(77,0)", {"muted"},
       [](const CCall& c) { return !c.isMutedInput; }},
      {"a refused mute", ECALL_STATE_ESTABLISHED, refuse(342), [](CCall& c) { return c.MuteInput(); }, false,
       "342(77,1)", {}, [](const CCall& c) { return !c.isMutedInput; }},
      {"mute the output", ECALL_STATE_ESTABLISHED, none, [](CCall& c) { return c.MuteOutput(); }, true, "343(77,1)",
       {}, [](const CCall& c) { return c.isMutedOutput; }},
      {"unmute the output", ECALL_STATE_ESTABLISHED, [](CCall& c) { c.isMutedOutput = true; },
       [](CCall& c) { return c.UnmuteOutput(); }, true, "343(77,0)", {},
       [](const CCall& c) { return !c.isMutedOutput; }},
      {"conference mute never reaches the engine", ECALL_STATE_ESTABLISHED, none,
       [](CCall& c) { return c.MuteConference(); }, true, "", {}, [](const CCall& c) { return c.isMutedConference; }},
      {"answer with video requested", ECALL_STATE_RINGING, [](CCall& c) { c.incomingVideoRequest = true; },
       [](CCall& c) { return c.Answer(); }, true, "143(77) 21(77)", {}, nullptr},
      {"answer without video", ECALL_STATE_RINGING, none, [](CCall& c) { return c.Answer(); }, true,
       "144(77) 21(77)", {}, nullptr},
      {"accept a ringing call", ECALL_STATE_RINGING, none, [](CCall& c) { return c.Accept(u"auto_answering"); }, true,
       "144(77) 21(77)", {"event auto_answering"}, nullptr},
      {"accept in early media", ECALL_STATE_EARLY_MEDIA, none, [](CCall& c) { return c.Accept(u"x"); }, true,
       "144(77) 21(77)", {"event x"}, nullptr},
      {"accept of an established call", ECALL_STATE_ESTABLISHED, none, [](CCall& c) { return c.Accept(u"x"); }, false,
       "", {}, nullptr},
      {"ignore", ECALL_STATE_RINGING, none, [](CCall& c) { return c.Ignore(); }, true, "", {"ignored"},
       [](const CCall& c) { return c.isIgnored; }},
      {"ringing", ECALL_STATE_RINGING, none, [](CCall& c) { return c.Ringing(); }, true, "20(77)", {"ringing"},
       nullptr},
      {"refused ringing", ECALL_STATE_RINGING, refuse(20), [](CCall& c) { return c.Ringing(); }, false, "20(77)", {},
       nullptr},
      {"tone without account", ECALL_STATE_ESTABLISHED, none, [](CCall& c) { return c.SendTone(11); }, true,
       "28(77,11)", {}, nullptr},
      {"refused tone", ECALL_STATE_ESTABLISHED, refuse(28), [](CCall& c) { return c.SendTone(1); }, false, "28(77,1)",
       {}, nullptr},
      {"video on", ECALL_STATE_ESTABLISHED, none, [](CCall& c) { return c.EnableVideo(true); }, true, "143(77)", {},
       nullptr},
      {"video off", ECALL_STATE_ESTABLISHED, none, [](CCall& c) { return c.EnableVideo(false); }, true, "144(77)", {},
       nullptr},
      {"reject a transfer request", ECALL_STATE_ESTABLISHED, none, [](CCall& c) { return c.RejectTransferRequest(); },
       true, "126(77,0)", {"remote_transfer rejected"}, nullptr},
      {"a refused rejection", ECALL_STATE_ESTABLISHED, refuse(126),
       [](CCall& c) { return c.RejectTransferRequest(); }, false, "126(77,0)", {}, nullptr},
      {"blind transfer", ECALL_STATE_ESTABLISHED, none, [](CCall& c) { return c.TransferBlind(u"300"); }, true,
       "25(77,\"p300\")", {"hold", "blind_transfer_started p300"},
       [](const CCall& c) { return c.isTransferSource && c.isHold && c.transferExtension == u"p300"; }},
      {"blind transfer to nobody", ECALL_STATE_ESTABLISHED, none, [](CCall& c) { return c.TransferBlind(u""); },
       false, "", {}, [](const CCall& c) { return !c.isTransferSource && !c.isHold; }},
      {"blind transfer to blanks", ECALL_STATE_ESTABLISHED, none,
       [](CCall& c) { return c.TransferBlind(u" \t "); }, false, "", {},
       [](const CCall& c) { return !c.isTransferSource && !c.isHold; }},
      {"refused blind transfer", ECALL_STATE_ESTABLISHED, refuse(25),
       [](CCall& c) { return c.TransferBlind(u"300"); }, false, "25(77,\"p300\")", {},
       [](const CCall& c) { return !c.isTransferSource && !c.isHold && c.transferExtension.empty(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Recorder::Answers().clear();
    TRefCountPtr<CCall> call = Incoming(77, row.state);
    row.before(*call);
    EXPECT_EQ(row.operation(*call), row.result);
    EXPECT_EQ(Recorder::Text(), row.entries);
    EXPECT_EQ(phone.Take(), row.events);
    if (row.after) {
      EXPECT_TRUE(row.after(*call));
    }
  }
}

TEST_F(CallOperationsTest, WithoutEngineCallOnlyTheLocalFlagsChange) {
  TRefCountPtr<CCall> call = Incoming(0, ECALL_STATE_RINGING);
  const std::function<bool(CCall&)> needControl[] = {
      [](CCall& c) { return c.Hold(); },          [](CCall& c) { return c.Unhold(); },
      [](CCall& c) { return c.MuteInput(); },     [](CCall& c) { return c.MuteOutput(); },
      [](CCall& c) { return c.Hangup(); },        [](CCall& c) { return c.Answer(); },
      [](CCall& c) { return c.Ignore(); },        [](CCall& c) { return c.Ringing(); },
      [](CCall& c) { return c.SendTone(1); },     [](CCall& c) { return c.EnableVideo(true); },
      [](CCall& c) { return c.TransferBlind(u"1"); }, [](CCall& c) { return c.RejectTransferRequest(); },
  };
  for (const auto& operation : needControl) EXPECT_FALSE(operation(*call));
  EXPECT_FALSE(call->isHold || call->isIgnored || call->isMutedInput);
  EXPECT_EQ(call->terminationOrigin, 0);
  EXPECT_TRUE(phone.Take().empty());
  // Accept fires its event and takes the video requests before it fails.
  phone.autoAnswerWithVideo = true;
  phone.playSoundOnAutoAnswer = true;
  EXPECT_FALSE(call->Accept(u"auto_answering"));
  EXPECT_EQ(phone.Take(), (std::vector<std::string>{"event auto_answering", "tone"}));
  EXPECT_TRUE(call->incomingVideoRequest && call->outgoingVideoRequest);
  EXPECT_TRUE(call->MuteConference());
  EXPECT_EQ(Recorder::Text(), "");
}

TEST_F(CallOperationsTest, TonesFollowTheAccountsDtmfMode) {
  struct Row {
    int mode;
    std::string entries;
  };
  // Out-of-band in the media (RFC 4733), by SIP INFO and in-band all go to the engine,
  // which sends them as the account's engine user is set; a disabled mode sends nothing.
  const Row rows[] = {{0, "28(77,10)"}, {1, "28(77,10)"}, {2, "28(77,10)"}, {3, ""}};
  for (const Row& row : rows) {
    const TRefCountPtr<CAccount> account = Account(EACCOUNT_PROTOCOL_SIP, row.mode);
    TRefCountPtr<CCall> call = Incoming(77, ECALL_STATE_ESTABLISHED, account.Get());
    EXPECT_TRUE(call->SendTone(10)) << row.mode;
    EXPECT_EQ(Recorder::Text(), row.entries) << row.mode;
  }
}

TEST_F(CallOperationsTest, ForwardByProtocol) {
  // IAX: the target is kept and the call answered; the transfer follows the answer.
  const TRefCountPtr<CAccount> iax = Account(EACCOUNT_PROTOCOL_IAX);
  TRefCountPtr<CCall> call = Incoming(77, ECALL_STATE_RINGING, iax.Get());
  EXPECT_TRUE(call->Forward(u"500"));
  EXPECT_EQ(Recorder::Text(), "144(77) 21(77)");
  EXPECT_EQ(call->forwardTarget, u"500");
  EXPECT_FALSE(call->isTransferSource);
  // The target stays stored when the answer fails.
  TRefCountPtr<CCall> bare = Incoming(0, ECALL_STATE_RINGING, iax.Get());
  EXPECT_FALSE(bare->Forward(u"501"));
  EXPECT_EQ(bare->forwardTarget, u"501");
  // SIP (or no account): a blind transfer without answering.
  const TRefCountPtr<CAccount> sip = Account(EACCOUNT_PROTOCOL_SIP);
  for (CAccount* account : {sip.Get(), static_cast<CAccount*>(nullptr)}) {
    TRefCountPtr<CCall> forwarded = Incoming(77, ECALL_STATE_RINGING, account);
    EXPECT_TRUE(forwarded->Forward(u"500"));
    EXPECT_EQ(Recorder::Text(), "25(77,\"p500\")");
    EXPECT_TRUE(forwarded->forwardTarget.empty());
    EXPECT_EQ(phone.Take(), (std::vector<std::string>{"hold", "blind_transfer_started p500"}));
  }
}

TEST_F(CallOperationsTest, AttendedTransferLinksBothCalls) {
  TRefCountPtr<CCall> call = Incoming(77, ECALL_STATE_ESTABLISHED);
  TRefCountPtr<CCall> other = Incoming(78, ECALL_STATE_ESTABLISHED);
  other->number = u"300";
  Recorder::Answers()[26] = 2;
  EXPECT_FALSE(call->TransferAttended(other.Get()));
  EXPECT_FALSE(call->isTransferSource || other->isTransferTarget);
  Recorder::Answers().clear();
  Recorder::Clear();
  // A call transferred to itself would send its peer a REFER that replaces the very dialog
  // it arrives on, and leave the call linked to itself: refused before the engine hears.
  EXPECT_FALSE(call->TransferAttended(call.Get()));
  EXPECT_EQ(Recorder::Text(), "");
  EXPECT_FALSE(call->isTransferSource || call->isTransferTarget || call->transferCall);
  EXPECT_TRUE(call->TransferAttended(other.Get()));
  EXPECT_EQ(Recorder::Text(), "26(77,78)");
  EXPECT_TRUE(call->isTransferSource && call->attendedTransfer && call->transferCall.Get() == other.Get());
  EXPECT_TRUE(other->isTransferTarget && other->attendedTransfer && other->transferCall.Get() == call.Get());
  EXPECT_EQ(call->transferExtension, u"300");
  EXPECT_EQ(phone.Take(), std::vector<std::string>{"attended_transfer_started"});
  // The two calls hold each other until the links go.
  call->SetTransferCall(nullptr, false);
  other->SetTransferCall(nullptr, false);
  EXPECT_FALSE(other->isTransferTarget);
}

TEST_F(CallOperationsTest, AcceptTransferRequestPlacesTheNewCall) {
  struct Row {
    std::u16string target;
    std::u16string displayName;
    std::u16string number;
    std::u16string name;
    std::u16string first, middle, last;
  };
  const Row rows[] = {
      {u"sip:300@x", u"Carol  Ann\tvan der Berg", u"sip:300@x", u"Carol  Ann\tvan der Berg", u"Carol", u"Ann",
       u"van der Berg"},
      {u"sip:300@x", u"", u"sip:300@x", u"sip:300@x", u"", u"", u""},
      {u"", u"Dave", u"Dave", u"Dave", u"Dave", u"", u""},
      {u"", u"", u"", u"<anonymous>", u"", u"", u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.name));
    TRefCountPtr<CCall> call = Incoming(77, ECALL_STATE_ESTABLISHED);
    call->isRecording = call->isRecordingPaused = call->recordingActive = true;
    Script<125>() = [](qtx_id, qtx_id* newCall) {
      *newCall = 90;
      return qtx_result{0};
    };
    EXPECT_TRUE(call->AcceptTransferRequest(row.target, row.displayName));
    CCall* created = call->transferCall.Get();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->number, row.number);
    EXPECT_EQ(created->name, row.name);
    EXPECT_EQ(created->state, ECALL_STATE_UNKNOWN);
    EXPECT_EQ(created->origin, EORIGIN_LOCAL);
    EXPECT_TRUE(created->isTransferTarget && !created->attendedTransfer);
    EXPECT_EQ(created->transferCall.Get(), call.Get());
    ASSERT_NE(created->GetControl(), nullptr);
    EXPECT_EQ(created->GetControl()->GetHandle(), 90u);
    ASSERT_NE(created->GetContact(), nullptr);
    EXPECT_EQ(created->GetContact()->GetFirstName(), row.first);
    EXPECT_EQ(created->GetContact()->GetMiddleName(), row.middle);
    EXPECT_EQ(created->GetContact()->GetLastName(), row.last);
    EXPECT_EQ(call->transferExtension, row.number);
    EXPECT_FALSE(call->isRecording || call->isRecordingPaused || call->recordingActive);
    EXPECT_EQ(phone.Take(), (std::vector<std::string>{"transfer_created", "create_all -1", "remote_transfer accepted new"}));
    created->SetTransferCall(nullptr, false);
    call->SetTransferCall(nullptr, false);
  }
  // The engine refuses: no new call stays and nothing is reported past its creation.
  TRefCountPtr<CCall> call = Incoming(77, ECALL_STATE_ESTABLISHED);
  Script<125>() = nullptr;
  Recorder::Answers()[125] = 6;
  EXPECT_FALSE(call->AcceptTransferRequest(u"300", u""));
  EXPECT_FALSE(call->transferCall);
  EXPECT_EQ(phone.Take(), std::vector<std::string>{"transfer_created"});
}

}  // namespace
}  // namespace calltest
