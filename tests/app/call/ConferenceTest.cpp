// Conferences and the conference list in the phone, on the recording function table: the
// list's "created" / "removed" / "active_conference" events, joining and leaving with the
// phone's call list and active call, refusals by the engine, membership refusals, a
// conference the engine would not make, the A-to-B switch, a conference that goes with
// three members, an active conference whose calls have all ended, and a conference in talk as
// the active one, whose hold holds every member.
#include <gtest/gtest.h>

#include "../phone/PhoneTestHost.h"
#include "ListedCall.h"
#include "app/call/Conferences.h"
#include "app/glue/RecordingEngine.h"

namespace phonetest {
namespace {

using gluetest::Recorder;
using gluetest::Script;

class ConferenceTest : public gluetest::RecordingEngineTest, public PhoneHostFixture {
 protected:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    Script<87>() = [this] { return refuseConference_ ? qtx_result{-1} : qtx_result{nextConference_++}; };
    ASSERT_NE(StartPhone(), nullptr);
    phone->ApplyOptions();
    Clear();
  }
  void TearDown() override {
    phone->SetActiveCall(nullptr);
    phone->GetConferences().SetActiveConference(nullptr);
    // The events kept (the conference's "hold" among them) let their conferences go with the
    // list: one kept past it went at the events' own clearing, firing its members' events
    // into the list being cleared.
    Clear();
    phone->GetConferences().Clear();
    phone->GetCalls().Clear();
    StopPhone();
    RecordingEngineTest::TearDown();
  }
  void Clear() {
    Recorder::Clear();
    provider.fired.clear();
    provider.executed.clear();
  }
  // A call of the phone's list over engine call id.
  CCall* Add(uint64_t id, int state = ECALL_STATE_ESTABLISHED, int origin = EORIGIN_LOCAL) {
    calltest::ListedCallRow row;
    row.state = state;
    row.origin = origin;
    row.engineCall = id;
    TRefCountPtr<CCall> call = calltest::MakeListedCall(phone, row);
    phone->GetCalls().Append(call);
    return call.Get();
  }
  CConference* NewConference(bool held = false) {
    provider.executed.clear();
    EXPECT_EQ(Call(phone->GetConferences(), u"addConference", {CVariant::FromBool(held), CVariant::ScriptHandle(9)}),
              CVariant(0));
    EXPECT_EQ(provider.executed.size(), 1u);
    return ConferenceOfVariant(provider.executed.back().second[1]);
  }
  CVariant Call(CAPIObject& object, const std::u16string& method, std::vector<CVariant> args = {}) {
    return provider.Call(object, method, std::move(args));
  }
  static CVariant Object(CAPIObject* object) { return CVariant::ScriptHandle(object->GetIdentity()); }
  // "conference" events as "text" (the object: "#n" for the n-th conference made, "false"),
  // and "call" events as "call:text", since the last Clear.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    for (const auto& [kind, args] : provider.fired) {
      if (kind == eAPICallbackConference) {
        out.push_back(args[0].GetType() == CVariant::BOOLEAN ? "false:" + U16ToUTF8(args[1].GetText())
                                                             : U16ToUTF8(args[1].GetText()));
      } else if (kind == eAPICallbackCall && args.size() >= 2) {
        out.push_back("call:" + U16ToUTF8(args[1].GetText()));
      }
    }
    return out;
  }
  // The engine's conference entries called since the last Clear (slots 87 to 100, 403).
  static std::string ConferenceCalls() {
    std::string out;
    for (const auto& r : Recorder::Log())
      if ((r.slot >= 87 && r.slot <= 100) || r.slot == 403)
        out += (out.empty() ? "" : " ") + std::to_string(r.slot) + "(" + r.args + ")";
    return out;
  }

  qtx_result nextConference_ = 500;
  bool refuseConference_ = false;
};

TEST_F(ConferenceTest, ListCreatesRemovesAndIndexes) {
  CConferences& list = phone->GetConferences();
  const CVariant callback = CVariant::ScriptHandle(9);
  for (const CVariant& index : {CVariant(0), CVariant(-1)}) {
    EXPECT_EQ(Call(list, u"itemAt", {index, callback}), CVariant(12));
    EXPECT_TRUE(provider.executed.back().second[1].IsEmpty());
  }
  CConference* first = NewConference();
  CConference* second = NewConference(true);
  EXPECT_EQ(Events(), (std::vector<std::string>{"created", "created"})) << "no \"hold\" for a start held";
  EXPECT_EQ(ConferenceCalls(), "87() 89() 87() 89() 91(501)");
  EXPECT_FALSE(first->IsHold());
  EXPECT_TRUE(second->IsHold());
  EXPECT_EQ(provider.Get(list, u"count").second, CVariant::FromSize(2));
  EXPECT_EQ(Call(list, u"itemAt", {CVariant(0), callback}), CVariant(0));
  EXPECT_EQ(ConferenceOfVariant(provider.executed.back().second[1]), first);
  EXPECT_EQ(Call(list, u"itemAt", {CVariant(2), callback}), CVariant(12));
  EXPECT_EQ(Call(list, u"itemAt", {CVariant(u"0"), callback}), CVariant(3));
  EXPECT_EQ(Call(list, u"addConference", {CVariant(1), callback}), CVariant(3));
  EXPECT_EQ(Call(list, u"addConference", {CVariant::FromBool(false)}), CVariant(2));

  // The active one removed: "removed", no "active_conference", and none is active after.
  EXPECT_TRUE(provider.Set(*phone, u"activeConference", Object(first)));
  EXPECT_EQ(provider.Get(*phone, u"activeConference").second.GetNumber(), first->GetIdentity());
  Clear();
  const TRefCountPtr<CConference> keep(first);
  EXPECT_EQ(Call(list, u"removeConference", {Object(first)}), CVariant(0));
  EXPECT_EQ(Events(), std::vector<std::string>{"removed"});
  EXPECT_TRUE(provider.Get(*phone, u"activeConference").second.IsEmpty());
  EXPECT_TRUE(Call(list, u"removeConference", {Object(first)}).IsEmpty()) << "no longer listed";
  EXPECT_EQ(Call(list, u"removeConference", {Object(&list)}), CVariant(3));
  EXPECT_FALSE(provider.Set(*phone, u"activeConference", CVariant(1))) << "not an object";
}

TEST_F(ConferenceTest, JoiningAndLeaving) {
  CConference* conference = NewConference();
  CCall* active = Add(11);
  phone->SetActiveCall(active);
  CCall* ringing = Add(12, ECALL_STATE_RINGING, EORIGIN_REMOTE);
  CCall* held = Add(13);
  held->isHold = true;
  Clear();
  // The active call: out of the phone's list, the phone without an active call, and the
  // conference, in talk, the active one.
  EXPECT_EQ(Call(*conference, u"addCall", {Object(active)}), CVariant(0));
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"call:muted", "call:conference_added", "call:active_call", "active_conference"}));
  EXPECT_FALSE(phone->GetActiveCall());
  EXPECT_FALSE(phone->GetCalls().Contains(active));
  // A ringing incoming call is answered, a held one resumed, and neither becomes active.
  EXPECT_EQ(Call(*conference, u"addCall", {Object(ringing)}), CVariant(0));
  EXPECT_EQ(Call(*conference, u"addCall", {Object(held)}), CVariant(0));
  EXPECT_FALSE(held->isHold);
  EXPECT_FALSE(phone->GetActiveCall());
  EXPECT_NE(Recorder::Text().find("93(500,"), std::string::npos);
  EXPECT_EQ(conference->GetMembers().GetCount(), 3u);
  EXPECT_EQ(Call(*conference, u"isInConference", {Object(held)}), CVariant::FromBool(true));
  EXPECT_EQ(Call(*conference, u"isInConference", {Object(conference)}), CVariant(3));

  // One of several leaves: held; the last one: to be resumed when its hold completes.
  Clear();
  EXPECT_EQ(Call(*conference, u"removeCall", {Object(ringing)}), CVariant(0));
  EXPECT_TRUE(ringing->isHold);
  EXPECT_EQ(Events(), std::vector<std::string>{"call:conference_removed"});
  EXPECT_TRUE(phone->GetCalls().Contains(ringing));
  EXPECT_EQ(Call(*conference, u"removeCall", {Object(held)}), CVariant(0));
  EXPECT_TRUE(held->isHold);
  active->isHold = false;
  EXPECT_EQ(Call(*conference, u"removeCall", {Object(active)}), CVariant(0));
  EXPECT_TRUE(active->unholdPending);
  EXPECT_FALSE(active->isHold);
  EXPECT_EQ(ConferenceCalls().substr(0, 4), "94(5");
}

// A call whose hold is only asked joins taken back, as a held one joins resumed: its hold
// completing later would leave the conference with a member on hold.
TEST_F(ConferenceTest, ACallWhoseHoldIsAskedJoinsWithItTakenBack) {
  CConference* conference = NewConference();
  CCall* holding = Add(14);
  ASSERT_TRUE(holding->Hold());
  Clear();
  EXPECT_EQ(Call(*conference, u"addCall", {Object(holding)}), CVariant(0));
  EXPECT_FALSE(holding->holdAsked || holding->isHold);
  EXPECT_NE(Recorder::Text().find("24(14)"), std::string::npos) << Recorder::Text();
}

TEST_F(ConferenceTest, EngineRefusals) {
  CConference* conference = NewConference();
  CCall* call = Add(21);
  Clear();
  Recorder::Answers()[93] = -1;  // the join
  EXPECT_TRUE(Call(*conference, u"addCall", {Object(call)}).IsEmpty());
  EXPECT_EQ(Events(), (std::vector<std::string>{"call:muted", "call:conference_added", "call:conference_removed"}));
  EXPECT_TRUE(phone->GetCalls().Contains(call));
  EXPECT_EQ(phone->GetCalls().GetCount(), 1u);
  EXPECT_TRUE(call->unholdPending) << "the conference was left empty";
  Recorder::Answers()[93] = 0;

  Clear();
  Recorder::Answers()[91] = -1;  // the hold
  EXPECT_EQ(Call(*conference, u"hold"), CVariant(0));
  EXPECT_FALSE(conference->IsHold());
  Recorder::Answers()[403] = -1;  // the local mute
  EXPECT_EQ(Call(*conference, u"mute"), CVariant(1));
  EXPECT_FALSE(conference->IsMuted());
  EXPECT_TRUE(Events().empty());
  Recorder::Answers()[403] = 0;
  EXPECT_EQ(Call(*conference, u"mute"), CVariant(0));
  EXPECT_EQ(Call(*conference, u"unmute"), CVariant(0));
  EXPECT_EQ(Events(), (std::vector<std::string>{"muted", "unmuted"}));
}

TEST_F(ConferenceTest, MembershipRefusals) {
  CConference* a = NewConference();
  CConference* b = NewConference();
  CCall* member = Add(31);
  CCall* outsider = Add(32);
  EXPECT_EQ(Call(*a, u"addCall", {Object(member)}), CVariant(0));
  Clear();
  const struct {
    const char* name;
    CConference* conference;
    const char16_t* method;
    CCall* call;
  } rows[] = {
      {"again into the same", a, u"addCall", member},      {"into a second conference", b, u"addCall", member},
      {"remove a non-member", b, u"removeCall", outsider}, {"remove another's member", b, u"removeCall", member},
      {"mute a non-member", a, u"muteCall", outsider},     {"unmute a non-member", a, u"unmuteCall", outsider},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(Call(*r.conference, r.method, {Object(r.call)}).IsEmpty());
    EXPECT_EQ(ConferenceCalls(), "") << "nothing is sent";
    EXPECT_TRUE(Events().empty());
  }
  EXPECT_EQ(a->GetMembers().GetCount(), 1u);
  EXPECT_EQ(phone->GetCalls().GetCount(), 1u) << "the outsider is listed once";
  EXPECT_FALSE(outsider->isHold || outsider->unholdPending);
  EXPECT_EQ(Call(*b, u"isInConference", {Object(member)}), CVariant::FromBool(false));
  EXPECT_EQ(Call(phone->GetConferences(), u"isInConference", {Object(member), CVariant::ScriptHandle(9)}), CVariant(0));
  EXPECT_EQ(ConferenceOfVariant(provider.executed.back().second[1]), a);
  EXPECT_EQ(Call(*a, u"removeCall", {Object(a)}), CVariant(3)) << "not a call";
  EXPECT_EQ(Call(*a, u"removeCall", {}), CVariant(2));
  // Muting a member works.
  EXPECT_EQ(Call(*a, u"muteCall", {Object(member)}), CVariant(0));
  EXPECT_TRUE(member->isMutedConference);
  // The engine's report that a non-member left changes nothing; a member's takes it out.
  a->OnCallLeft(outsider->GetControl());
  EXPECT_EQ(a->GetMembers().GetCount(), 1u);
  a->OnCallLeft(member->GetControl());
  EXPECT_EQ(a->GetMembers().GetCount(), 0u);
  EXPECT_TRUE(phone->GetCalls().Contains(member));
}

TEST_F(ConferenceTest, WithoutAnEngineConference) {
  refuseConference_ = true;
  CConference* conference = NewConference(true);
  ASSERT_NE(conference, nullptr);
  EXPECT_FALSE(conference->HasControl());
  EXPECT_FALSE(conference->IsHold());
  EXPECT_EQ(Events(), std::vector<std::string>{"created"}) << "still listed and announced";
  EXPECT_EQ(phone->GetConferences().GetCount(), 1u);
  CCall* call = Add(41);
  Clear();
  EXPECT_EQ(Call(*conference, u"hold"), CVariant(0));
  EXPECT_EQ(Call(*conference, u"unhold"), CVariant(0));
  EXPECT_EQ(Call(*conference, u"mute"), CVariant(1));
  EXPECT_EQ(Call(*conference, u"unmute"), CVariant(1));
  EXPECT_TRUE(Call(*conference, u"addCall", {Object(call)}).IsEmpty()) << "undone at once";
  EXPECT_TRUE(phone->GetCalls().Contains(call));
  EXPECT_EQ(conference->GetMembers().GetCount(), 0u);
  EXPECT_EQ(ConferenceCalls(), "");
}

TEST_F(ConferenceTest, SwitchingFromAToB) {
  CConference* a = NewConference();
  CConference* b = NewConference(true);
  phone->GetConferences().SetActiveConference(a);
  CCall* call = Add(51);
  Clear();
  EXPECT_TRUE(provider.Set(*phone, u"activeConference", Object(b)));
  EXPECT_EQ(Events(), (std::vector<std::string>{"hold", "false:active_conference", "false:active_conference", "unhold",
                                                "active_conference"}));
  EXPECT_TRUE(a->IsHold());
  EXPECT_FALSE(b->IsHold());
  EXPECT_EQ(phone->GetConferences().GetActiveConference().Get(), b);
  // A call made active holds the conference; the conference resumed holds the call.
  phone->SetActiveCall(call);
  EXPECT_TRUE(b->IsHold());
  EXPECT_FALSE(phone->HasActiveConference());
  Clear();
  EXPECT_EQ(Call(*b, u"unhold"), CVariant(0));
  EXPECT_EQ(phone->GetConferences().GetActiveConference().Get(), b);
  EXPECT_TRUE(call->holdAsked);  // held, and told so, once its peer takes the hold
  call->OnHoldCompleted(0);
  EXPECT_TRUE(call->isHold);
  EXPECT_FALSE(phone->GetActiveCall());
  // A successful hold of the active conference leaves none active.
  EXPECT_EQ(Call(*b, u"hold"), CVariant(0));
  EXPECT_FALSE(phone->HasActiveConference());
}

// Made active by "unhold", then left by its one call when that call ended: the conference
// holds no call up any more, so the next answered call is the active call, not held behind
// it, and the conference is held and no longer the active one.
TEST_F(ConferenceTest, AnActiveConferenceWithoutMembersHoldsNoAnsweredCall) {
  CConference* conference = NewConference(true);
  CCall* member = Add(71);
  EXPECT_EQ(Call(*conference, u"addCall", {Object(member)}), CVariant(0));
  EXPECT_EQ(Call(*conference, u"unhold"), CVariant(0));
  ASSERT_EQ(phone->GetConferences().GetActiveConference().Get(), conference);
  EXPECT_TRUE(phone->HasActiveConference());
  conference->OnCallLeft(member->GetControl());
  phone->GetCalls().Remove(member);
  EXPECT_FALSE(phone->HasActiveConference());

  CCall* answered = Add(72, ECALL_STATE_ESTABLISHED, EORIGIN_REMOTE);
  Clear();
  phone->OnCallAccepted(answered);
  EXPECT_FALSE(answered->isHold);
  EXPECT_EQ(phone->GetActiveCall().Get(), answered);
  EXPECT_TRUE(conference->IsHold());
  EXPECT_FALSE(phone->GetConferences().GetActiveConference());
}

// A conference in talk that a call joins is the phone's active one, as one resumed is: the
// call in talk beside it is held for it, and a call answered beside it is held (as beside the
// active call), the conference going on in talk. Held, every member is held at its peer and
// the conference is active no more; resumed, the call in talk is held for it and every member
// resumed. A conference held, or a join the engine refused, makes none active and holds nothing.
TEST_F(ConferenceTest, AConferenceInTalkIsTheActiveOneAndItsHoldHoldsEveryMember) {
  CConference* conference = NewConference();
  CCall* first = Add(81);
  CCall* second = Add(82);
  CCall* beside = Add(83);
  phone->SetActiveCall(beside);
  Clear();
  EXPECT_EQ(Call(*conference, u"addCall", {Object(first)}), CVariant(0));
  EXPECT_EQ(phone->GetConferences().GetActiveConference().Get(), conference);
  EXPECT_TRUE(phone->HasActiveConference());
  EXPECT_FALSE(phone->GetActiveCall());
  EXPECT_TRUE(beside->holdAsked) << "the call in talk beside it is held for it";
  EXPECT_EQ(Call(*conference, u"addCall", {Object(second)}), CVariant(0));
  EXPECT_FALSE(first->holdAsked || second->holdAsked);

  CCall* answered = Add(84, ECALL_STATE_ESTABLISHED, EORIGIN_REMOTE);
  phone->OnCallAccepted(answered);
  EXPECT_TRUE(answered->holdAsked) << "answered beside the conference, it is held for it";
  EXPECT_FALSE(phone->GetActiveCall());
  EXPECT_EQ(phone->GetConferences().GetActiveConference().Get(), conference);
  EXPECT_FALSE(conference->IsHold());

  Clear();
  EXPECT_EQ(Call(*conference, u"hold"), CVariant(0));
  EXPECT_TRUE(conference->IsHold());
  EXPECT_TRUE(first->holdAsked && second->holdAsked) << Recorder::Text();
  EXPECT_NE(Recorder::Text().find("23(81)"), std::string::npos);
  EXPECT_NE(Recorder::Text().find("23(82)"), std::string::npos);
  EXPECT_FALSE(phone->HasActiveConference());
  for (CCall* member : {first, second}) member->OnHoldCompleted(0);
  EXPECT_TRUE(first->isHold && second->isHold);

  answered->OnHoldCompleted(0);
  phone->SetActiveCall(answered);  // resumed: the conference is held already
  EXPECT_EQ(phone->GetActiveCall().Get(), answered);
  Clear();
  EXPECT_EQ(Call(*conference, u"unhold"), CVariant(0));
  EXPECT_FALSE(first->isHold || second->isHold) << "every member resumed";
  EXPECT_NE(Recorder::Text().find("24(81)"), std::string::npos);
  EXPECT_NE(Recorder::Text().find("24(82)"), std::string::npos);
  EXPECT_TRUE(answered->holdAsked) << "the call in talk held for it";
  EXPECT_EQ(phone->GetConferences().GetActiveConference().Get(), conference);

  // Held from the start, or its join refused: no conference made active, nothing held.
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the join refused" : "held from the start");
    phone->SetActiveCall(nullptr);
    phone->GetConferences().SetActiveConference(nullptr);
    CConference* other = NewConference(!refused);
    CCall* talking = Add(refused ? 86 : 85);
    CCall* joining = Add(refused ? 88 : 87);
    phone->SetActiveCall(talking);
    Recorder::Answers()[93] = refused ? -1 : 0;
    Call(*other, u"addCall", {Object(joining)});
    Recorder::Answers()[93] = 0;
    EXPECT_FALSE(phone->GetConferences().GetActiveConference());
    EXPECT_EQ(phone->GetActiveCall().Get(), talking);
    EXPECT_FALSE(talking->holdAsked);
  }
}

// A call that joins a conference held at its members' peers (held for a call answered beside
// it) resumes it whole: the conference in talk again and the active one, every member resumed
// at its peer, the call in talk beside it held for it. An engine that cannot resume the
// conference refuses the call, which leaves again, and the conference stays held with every
// member. Joined alone, the call talked in the mix while the others were held.
TEST_F(ConferenceTest, ACallThatJoinsAHeldConferenceResumesItWhole) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the resume refused" : "resumed");
    phone->SetActiveCall(nullptr);
    phone->GetConferences().SetActiveConference(nullptr);
    CConference* conference = NewConference();
    CCall* first = Add(refused ? 111 : 101);
    CCall* second = Add(refused ? 112 : 102);
    for (CCall* member : {first, second}) ASSERT_EQ(Call(*conference, u"addCall", {Object(member)}), CVariant(0));
    ASSERT_EQ(Call(*conference, u"hold"), CVariant(0));
    for (CCall* member : {first, second}) member->OnHoldCompleted(0);
    ASSERT_TRUE(first->isHold && second->isHold);
    CCall* joining = Add(refused ? 113 : 103, ECALL_STATE_ESTABLISHED, EORIGIN_REMOTE);
    CCall* beside = Add(refused ? 114 : 104);
    phone->SetActiveCall(beside);
    Clear();
    Recorder::Answers()[92] = refused ? -1 : 0;  // the conference's resume
    const CVariant answer = Call(*conference, u"addCall", {Object(joining)});
    Recorder::Answers()[92] = 0;
    if (refused) {
      EXPECT_TRUE(answer.IsEmpty());
      EXPECT_FALSE(conference->IsMember(joining));
      EXPECT_TRUE(conference->IsHold());
      EXPECT_TRUE(first->isHold && second->isHold) << "the members stay held";
      EXPECT_EQ(Recorder::Text().find("24(11"), std::string::npos) << Recorder::Text();
      EXPECT_FALSE(phone->GetConferences().GetActiveConference());
      EXPECT_EQ(phone->GetActiveCall().Get(), beside);
      EXPECT_FALSE(beside->holdAsked);
      continue;
    }
    EXPECT_EQ(answer, CVariant(0));
    EXPECT_FALSE(conference->IsHold());
    EXPECT_EQ(phone->GetConferences().GetActiveConference().Get(), conference);
    EXPECT_FALSE(first->isHold || second->isHold || joining->isHold || joining->holdAsked) << "every member talks";
    EXPECT_NE(Recorder::Text().find("92(50"), std::string::npos) << Recorder::Text();
    EXPECT_NE(Recorder::Text().find("24(101)"), std::string::npos) << Recorder::Text();
    EXPECT_NE(Recorder::Text().find("24(102)"), std::string::npos) << Recorder::Text();
    EXPECT_TRUE(beside->holdAsked) << "the call in talk beside it is held for it";
    EXPECT_FALSE(phone->GetActiveCall());
  }
}

TEST_F(ConferenceTest, GoingWithThreeMembers) {
  CCall* calls[] = {Add(61), Add(62), Add(63)};
  {
    TRefCountPtr<CConference> conference(NewConference());
    for (CCall* call : calls) EXPECT_EQ(Call(*conference, u"addCall", {Object(call)}), CVariant(0));
    EXPECT_EQ(phone->GetCalls().GetCount(), 0u);
    EXPECT_EQ(Call(phone->GetConferences(), u"removeConference", {Object(conference.Get())}), CVariant(0));
    provider.executed.clear();
    Clear();
  }
  std::vector<uint64_t> order;
  for (const auto& [kind, args] : provider.fired)
    if (kind == eAPICallbackCall && args[1].GetText() == u"conference_removed") order.push_back(args[0].GetNumber());
  ASSERT_EQ(order.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(order[i], calls[i]->GetIdentity()) << "member order";
    EXPECT_TRUE(phone->GetCalls().Contains(calls[i]));
  }
  EXPECT_NE(ConferenceCalls().find("88(500)"), std::string::npos) << "the engine conference goes last";
}

}  // namespace
}  // namespace phonetest
