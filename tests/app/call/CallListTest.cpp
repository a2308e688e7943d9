// The call list: snapshots by state, origin and flag, the look-up by engine call handle,
// "count" and "itemAt" with its index range; and the call's API class: the derived state
// flags, the writable numbers, read-only members, method argument checks and the methods
// that talk to the control themselves.
#include <gtest/gtest.h>

#include "../framework/RecordingProvider.h"
#include "CallFixture.h"
#include "app/call/Calls.h"

namespace calltest {
namespace {

class CallListTest : public CallFixture {
 protected:
  // A call of state and origin over engine call id, listed.
  CCall* Add(uint64_t id, int state, int origin, bool ignored = false) {
    const TRefCountPtr<CCall> call = Incoming(id, state);
    call->origin = origin;
    call->isIgnored = ignored;
    list.Append(call);
    return call.Get();
  }
  // The engine call ids of a list, in order.
  static std::vector<uint64_t> Ids(const CCalls& calls) {
    std::vector<uint64_t> out;
    for (const TRefCountPtr<CCall>& call : calls) out.push_back(call->GetControl() ? call->GetControl()->GetHandle() : 0);
    return out;
  }

  CCalls list{phone.Key()};
  RecordingProvider provider;
};

TEST_F(CallListTest, SnapshotsByStateOriginAndFlag) {
  Add(1, ECALL_STATE_RINGING, EORIGIN_REMOTE);
  Add(2, ECALL_STATE_RINGING, EORIGIN_REMOTE, true);
  Add(3, ECALL_STATE_ESTABLISHED, EORIGIN_LOCAL);
  Add(4, ECALL_STATE_RINGING, EORIGIN_LOCAL);
  Add(5, ECALL_STATE_EARLY_MEDIA, EORIGIN_LOCAL, true);
  struct Row {
    int state, origin;
    CCalls::Predicate predicate;
    bool negate;
    std::vector<uint64_t> ids;
  };
  const Row rows[] = {
      {0, 0, nullptr, false, {1, 2, 3, 4, 5}},  // a copy in order
      {ECALL_STATE_RINGING, EORIGIN_REMOTE, nullptr, false, {1, 2}},
      {ECALL_STATE_RINGING, EORIGIN_REMOTE, &CCall::GetIsIgnored, true, {1}},  // may ring
      {ECALL_STATE_RINGING, 0, &CCall::GetIsIgnored, false, {2}},
      {0, EORIGIN_LOCAL, nullptr, false, {3, 4, 5}},
      {ECALL_STATE_ESTABLISHED, 0, nullptr, false, {3}},
      {ECALL_STATE_DISCONNECTED, 0, nullptr, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(&row - rows);
    const TRefCountPtr<CCalls> snapshot = CCalls::Create(list, row.state, row.origin, row.predicate, row.negate);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(Ids(*snapshot), row.ids);
  }
  // A snapshot keeps its calls after the source lets them go.
  const TRefCountPtr<CCalls> kept = CCalls::Create(list, ECALL_STATE_ESTABLISHED, 0);
  list.Clear();
  EXPECT_EQ(Ids(*kept), (std::vector<uint64_t>{3}));
  EXPECT_TRUE(CCalls::Create(list, 0, 0)->IsEmpty());
}

TEST_F(CallListTest, FindByCallHandle) {
  Add(0, ECALL_STATE_RINGING, EORIGIN_REMOTE);  // no engine call
  CCall* first = Add(7, ECALL_STATE_RINGING, EORIGIN_REMOTE);
  Add(7, ECALL_STATE_RINGING, EORIGIN_REMOTE);
  EXPECT_EQ(list.FindByCallHandle(7).Get(), first);
  EXPECT_FALSE(list.FindByCallHandle(8));
}

TEST_F(CallListTest, CountAndItemAt) {
  const CVariant callback = CVariant::ScriptHandle(5);
  EXPECT_EQ(provider.Get(list, u"count").second, CVariant::FromSize(0));
  CCall* a = Add(1, ECALL_STATE_RINGING, EORIGIN_REMOTE);
  CCall* b = Add(2, ECALL_STATE_RINGING, EORIGIN_REMOTE);
  const auto [read, count] = provider.Get(list, u"count");
  EXPECT_TRUE(read);
  EXPECT_EQ(count.GetType(), CVariant::SIZE);
  EXPECT_EQ(count.GetNumber(), 2u);
  EXPECT_FALSE(provider.Set(list, u"count", CVariant(1)));
  struct Row {
    std::vector<CVariant> arguments;
    int result;
    CCall* call;  // handed to the callback with 0; null: (12, EMPTY), or no callback
    bool callback;
  };
  const Row rows[] = {
      {{CVariant(0), callback}, 0, a, true},
      {{CVariant(1), callback}, 0, b, true},
      {{CVariant(2), callback}, 12, nullptr, true},  // "count" itself
      {{CVariant(-1), callback}, 12, nullptr, true},
      {{CVariant::FromLong((int64_t{1} << 32) + 1), callback}, 12, nullptr, true},  // not index 1
      {{CVariant(0)}, 2, nullptr, false},
      {{CVariant(u"0"), callback}, 3, nullptr, false},
      {{CVariant(0), CVariant(1)}, 3, nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(&row - rows);
    provider.executed.clear();
    EXPECT_EQ(provider.Call(list, u"itemAt", row.arguments), CVariant(row.result));
    ASSERT_EQ(provider.executed.size(), row.callback ? 1u : 0u);
    if (!row.callback) continue;
    const std::vector<CVariant>& answer = provider.executed[0].second;
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0], CVariant(row.result));
    if (row.call) {
      EXPECT_EQ(answer[1].GetNumber(), row.call->GetIdentity());
      EXPECT_EQ(answer[1].GetObject().Get(), static_cast<TRefCount*>(row.call));  // with a reference
    } else {
      EXPECT_TRUE(answer[1].IsEmpty());
    }
  }
  provider.executed.clear();
}

class CallAPITest : public CallFixture {
 protected:
  RecordingProvider provider;
};

// The derived flags follow the writable numbers, which take any value's low 32 bits.
TEST_F(CallAPITest, StateOriginAndDerivedFlags) {
  const TRefCountPtr<CCall> call = Incoming();
  struct Row {
    int state;
    bool wasEstablished;
    const char* flags;  // isRinging isEarlyMedia isEstablished isDisconnected isHangup isRejected
  };
  const Row rows[] = {
      {ECALL_STATE_RINGING, false, "100000"},
      {ECALL_STATE_EARLY_MEDIA, false, "010000"},
      {ECALL_STATE_ESTABLISHED, true, "001000"},
      {ECALL_STATE_DISCONNECTED, true, "000110"},
      {ECALL_STATE_DISCONNECTED, false, "000111"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(&row - rows);
    call->wasEstablished = row.wasEstablished;
    EXPECT_TRUE(provider.Set(*call, u"state", CVariant(row.state)));
    std::string flags;
    for (const char16_t* name :
         {u"isRinging", u"isEarlyMedia", u"isEstablished", u"isDisconnected", u"isHangup", u"isRejected"})
      flags += provider.Get(*call, name).second.GetBool() ? "1" : "0";
    EXPECT_EQ(flags, row.flags);
  }
  EXPECT_TRUE(provider.Set(*call, u"origin", CVariant(1)));
  EXPECT_EQ(call->origin, EORIGIN_LOCAL);
  // Past 32 bits it is refused, where its low bits (1 of 2^32+1) were taken.
  EXPECT_FALSE(provider.Set(*call, u"origin", CVariant::FromLong((int64_t{1} << 32) + 2)));
  EXPECT_EQ(call->origin, EORIGIN_LOCAL);
  EXPECT_TRUE(provider.Get(*call, u"isOutgoing").second.GetBool());
  EXPECT_FALSE(provider.Get(*call, u"isIncoming").second.GetBool());
  EXPECT_TRUE(provider.Set(*call, u"terminationOrigin", CVariant(u"x")));  // the kind is not looked at
  EXPECT_EQ(call->terminationOrigin, 0);
  EXPECT_TRUE(Recorder::Log().empty()) << "nothing reaches the engine";
  // Read-only: the set fails and the value stays.
  const std::u16string ident = call->ident.GetValue();
  EXPECT_FALSE(provider.Set(*call, u"ident", CVariant(u"V1")));
  EXPECT_FALSE(provider.Set(*call, u"isHold", CVariant::FromBool(true)));
  EXPECT_FALSE(provider.Set(*call, u"recordingPart", CVariant(3)));
  EXPECT_EQ(call->ident.GetValue(), ident);
  EXPECT_FALSE(call->isHold);
  EXPECT_EQ(call->recordingPart, 0);
  // Objects: no account is empty, no contact is a SCRIPTOBJECT without object.
  EXPECT_TRUE(provider.Get(*call, u"account").second.IsEmpty());
  const CVariant contact = provider.Get(*call, u"contact").second;
  EXPECT_EQ(contact.GetType(), CVariant::SCRIPTOBJECT);
  EXPECT_TRUE(provider.Get(*call, u"zrtp").second.IsEmpty());
  EXPECT_TRUE(provider.Get(*call, u"transferCall").second.IsEmpty());
  EXPECT_EQ(provider.Get(*call, u"audioChannel").second.GetNumber(), call->audioChannel.GetIdentity());
}

// Argument checks first (2 too few, 3 a wrong kind, nothing done); "accept" asks the
// control alone, with the video requests set; without a control 1.
TEST_F(CallAPITest, MethodArgumentsAndAccept) {
  const TRefCountPtr<CCall> call = Incoming(77);
  const TRefCountPtr<CCall> bare = Incoming(0);
  struct Row {
    const char16_t* method;
    std::vector<CVariant> arguments;
    int result;
  };
  const CVariant yes = CVariant::FromBool(true);
  const Row rows[] = {
      {u"accept", {}, 2},
      {u"accept", {CVariant(1)}, 3},
      {u"record", {}, 2},
      {u"forward", {CVariant(1)}, 3},
      {u"transferBlind", {}, 2},
      {u"sendTone", {CVariant(u"5")}, 3},
      {u"transferAttended", {CVariant(1)}, 3},
      {u"transferAttended", {CVariant::ScriptHandle(0)}, 3},  // no object
      {u"enableVideoIncoming", {CVariant(u"on")}, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.method));
    Recorder::Clear();
    EXPECT_EQ(provider.Call(*call, row.method, row.arguments), CVariant(row.result));
    EXPECT_TRUE(Recorder::Log().empty()) << Recorder::Text();
  }
  // A live object that is not a call is refused as well.
  EXPECT_EQ(provider.Call(*call, u"transferAttended", {CVariant::ScriptHandle(call->audioChannel.GetIdentity())}),
            CVariant(3));

  Recorder::Clear();
  EXPECT_EQ(provider.Call(*call, u"accept", {yes, CVariant(u"extra")}), CVariant(0));
  EXPECT_TRUE(call->incomingVideoRequest && call->outgoingVideoRequest);
  EXPECT_NE(Recorder::Text().find("21(77)"), std::string::npos) << Recorder::Text();
  EXPECT_TRUE(phone.Take().empty()) << "no event, no sound";
  EXPECT_EQ(call->state, ECALL_STATE_RINGING) << "established only by the engine's event";
  Recorder::Answers()[21] = -1;
  EXPECT_EQ(provider.Call(*call, u"accept", {CVariant::FromBool(false)}), CVariant(1));
  Recorder::Answers().erase(21);
  EXPECT_EQ(provider.Call(*bare, u"accept", {yes}), CVariant(1));
  EXPECT_TRUE(bare->incomingVideoRequest);
}

}  // namespace
}  // namespace calltest
