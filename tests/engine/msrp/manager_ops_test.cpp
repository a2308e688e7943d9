// The MSRP manager's operations behind the chat and file-transfer entries: the running-state
// check and unknown ids, how a message to a contact travels (ObtainCall with and without
// forcing, the graylist after a failed start), chat sessions and the contact's default chat,
// ChatSessionEnd by id and by contact, file-transfer creates that the call refuses; then
// every entry through the function table before start and on a started engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/host_table_fixture.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_test_support.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_user.h"
#include "sip/message/Uri.h"

namespace {

using qtx::MsrpCall;
using qtx::MsrpManager;
using qtx::SipUser;
using qtx::hooktest::LogCapture;
using qtx::msrptest::Logged;

sip::NameAddr Target(const char* uri) { return sip::NameAddr(sip::Uri(sip::Data(uri))); }

// A SIP call manager without transports or thread with a running MSRP manager attached; one account
// whose chats go through a relay that is still being looked up, so no call gets established.
class MsrpManagerOps : public ::testing::Test {
 protected:
  MsrpManagerOps() : scm_(nullptr, nullptr, -1, -1, -1, false) {
    EXPECT_EQ(msrp_.AttachToSip(), 0);
    std::lock_guard lock(scm_.Mutex());
    const int64_t id = scm_.CreateSipUser("alice", "pw", "", "example.test", "", "", false);
    user_ = scm_.GetSipUser(static_cast<uint64_t>(id));
    msrp_.UpdateAccountSettings(user_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.enabled = true; });
    msrp_.UpdateAccountSettings(user_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relay = true; });
    msrp_.UpdateAccountSettings(user_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relayUri = "127.0.0.1"; });
  }
  ~MsrpManagerOps() override {
    {
      std::lock_guard lock(scm_.Mutex());
      Msrp().TerminateAllCalls(-1);
    }
    EXPECT_TRUE(qtx::msrptest::DrainTimerQueue());
  }

  MsrpManager& Msrp() { return msrp_; }
  // A relay URI that does not parse makes every session start fail.
  void BreakRelay() { msrp_.UpdateAccountSettings(user_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relayUri = "msrp://127.0.0.1:port;tcp"; }); }

  int Obtain(int64_t contact) {
    std::lock_guard lock(scm_.Mutex());
    return Msrp().ObtainCall(user_, contact, Target("sip:bob@example.test"));
  }
  int Chat(int64_t contact, int32_t flags, uint64_t* id) {
    std::lock_guard lock(scm_.Mutex());
    return Msrp().ChatSessionCreate(user_, contact, Target("sip:bob@example.test"), flags, 0, id);
  }

  qtx::SipCallManager scm_;
  MsrpManager msrp_{&scm_};  // attached as at engine start
  std::shared_ptr<SipUser> user_;
};

TEST_F(MsrpManagerOps, FirstMessageWithoutForcingGoesBySipAndStartsTheContactsCall) {
  LogCapture log;
  EXPECT_EQ(Obtain(5), -4);
  EXPECT_TRUE(Logged(log, "Call not found, will try establishing it now"));
  const auto call = Msrp().GetContactChat(5);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(Msrp().GetCall(call->GetId()), call);
  EXPECT_FALSE(call->IsEstablished());
  // Still not established: SIP MESSAGE again, and the same call.
  EXPECT_EQ(Obtain(5), -4);
  EXPECT_EQ(Msrp().GetContactChat(5), call);
}

TEST_F(MsrpManagerOps, ForcedMessagesGoToTheCallWhichQueuesThem) {
  msrp_.UpdateAccountSettings(user_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.forceForChat = true; });
  EXPECT_EQ(Obtain(5), 0);
  const auto call = Msrp().GetContactChat(5);
  ASSERT_NE(call, nullptr);
  uint64_t message = 0;
  LogCapture log;
  {
    std::lock_guard lock(scm_.Mutex());
    EXPECT_EQ(Msrp().SendCustomMessage(5, "text/plain", 2, "hi", &message), 0);
    EXPECT_EQ(Msrp().SetLocalComposingState(5, true), 0);
  }
  EXPECT_NE(message, 0u);
  EXPECT_TRUE(Logged(log, "Enqueueing message for later"));
  // By the call's id the same call takes chat-session messages.
  uint64_t second = 0;
  std::lock_guard lock(scm_.Mutex());
  EXPECT_EQ(Msrp().ChatSessionSendMessage(call->GetId(), "text/plain", 2, "ho", &second), 0);
  EXPECT_NE(second, message);
  // A negative length is no size.
  uint64_t untouched = 77;
  EXPECT_EQ(Msrp().ChatSessionSendMessage(call->GetId(), "text/plain", -1, "x", &untouched), -2);
  EXPECT_EQ(untouched, 77u);
}

TEST_F(MsrpManagerOps, FailedStartGraylistsTheContact) {
  BreakRelay();
  struct Case {
    const char* name;
    bool forced;
    int first;      // the failed start
    int graylisted; // while the contact is held back
  } cases[] = {{"not forced", false, -4, -4}, {"forced", true, -2, -2}};
  int64_t contact = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msrp_.UpdateAccountSettings(user_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.forceForChat = c.forced; });
    ++contact;
    EXPECT_EQ(Obtain(contact), c.first);
    EXPECT_EQ(Msrp().GetContactChat(contact), nullptr);
    if (!c.forced) {
      EXPECT_TRUE(Msrp().IsGraylisted(contact));
    } else {
      // Forcing reports the failure; graylist the contact to see the held-back answer.
      Msrp().Graylist(contact, 0);
    }
    LogCapture log;
    EXPECT_EQ(Obtain(contact), c.graylisted);
    EXPECT_FALSE(Logged(log, "will try establishing"));
    EXPECT_EQ(Msrp().GetContactChat(contact), nullptr);
  }
}

TEST_F(MsrpManagerOps, OnlyTheFirstLegacyChatBecomesTheContactsDefault) {
  uint64_t plain = 0, legacy = 0, second = 0;
  ASSERT_EQ(Chat(9, 0, &plain), 0);
  EXPECT_EQ(Msrp().GetContactChat(9), nullptr);
  ASSERT_EQ(Chat(9, 2, &legacy), 0);
  ASSERT_EQ(Chat(9, 2, &second), 0);
  ASSERT_NE(Msrp().GetContactChat(9), nullptr);
  EXPECT_EQ(Msrp().GetContactChat(9)->GetId(), legacy);
  for (uint64_t id : {plain, legacy, second}) EXPECT_NE(Msrp().GetCall(id), nullptr);
  // A chat whose start fails is not registered and writes no id.
  BreakRelay();
  uint64_t failed = 123;
  EXPECT_EQ(Chat(9, 2, &failed), -2);
  EXPECT_EQ(failed, 123u);
}

TEST_F(MsrpManagerOps, ChatSessionEndBySessionOrByContact) {
  uint64_t a = 0, b = 0, other = 0;
  ASSERT_EQ(Chat(3, 0, &a), 0);
  ASSERT_EQ(Chat(3, 0, &b), 0);
  ASSERT_EQ(Chat(4, 0, &other), 0);
  const auto callA = Msrp().GetCall(a), callB = Msrp().GetCall(b), callOther = Msrp().GetCall(other);
  std::lock_guard lock(scm_.Mutex());
  LogCapture log;
  EXPECT_EQ(Msrp().ChatSessionEnd(424242), 0);  // matches nothing
  EXPECT_EQ(Msrp().ChatSessionEnd(3), 0);
  EXPECT_TRUE(Logged(log, "by contact id"));
  EXPECT_EQ(callA->GetState(), MsrpCall::terminated);
  EXPECT_EQ(callB->GetState(), MsrpCall::terminated);
  EXPECT_NE(callOther->GetState(), MsrpCall::terminated);
  EXPECT_EQ(Msrp().ChatSessionEnd(static_cast<int64_t>(other)), 0);
  EXPECT_TRUE(Logged(log, "Matched by chat session id"));
  EXPECT_EQ(callOther->GetState(), MsrpCall::terminated);
}

TEST_F(MsrpManagerOps, FileTransferTheCallRefusesRegistersNothing) {
  uint64_t id = 55;
  std::lock_guard lock(scm_.Mutex());
  LogCapture log;
  EXPECT_EQ(Msrp().FileTransferCreateFromFile(user_, 3, Target("sip:bob@example.test"), "/nonexistent/dir/file",
                                              "file", "text/plain", qtx::eDigestNone, 0, &id),
            -2);
  EXPECT_EQ(id, 55u);
  EXPECT_TRUE(Logged(log, "FileTransferCreateFromFile failed"));
  EXPECT_EQ(Msrp().GetCall(id), nullptr);
}

TEST_F(MsrpManagerOps, UnknownIdsAndTheIdleManager) {
  uint64_t out = 0;
  char buffer[4];
  const sip::NameAddr target = Target("sip:bob@example.test");
  struct Case {
    const char* name;
    std::function<int()> op;
    const char* runningLog;  // logged for an unknown id while running; null: nothing
    bool needsRunning;
  } cases[] = {
      {"FileTransferAccept", [&] { return Msrp().FileTransferAccept(1, qtx::eFileTransferBufferedApi, "f", 0); }, nullptr, true},
      {"FileTransferReject", [&] { return Msrp().FileTransferReject(1); }, nullptr, true},
      {"FileTransferCancel", [&] { return Msrp().FileTransferCancel(1); }, nullptr, true},
      {"FileTransferComplete", [&] { return Msrp().FileTransferComplete(1); }, nullptr, true},
      {"FileTransferRead", [&] { return Msrp().FileTransferRead(1, 4, buffer, &out); }, "File not found ", true},
      {"FileTransferWrite", [&] { return Msrp().FileTransferWrite(1, 4, buffer); }, "File not found ", true},
      {"SendCustomMessage", [&] { return Msrp().SendCustomMessage(1, "text/plain", 1, "x", &out); }, nullptr, true},
      {"SetLocalComposingState", [&] { return Msrp().SetLocalComposingState(1, true); }, nullptr, true},
      {"ChatSessionSendMessage", [&] { return Msrp().ChatSessionSendMessage(1, "text/plain", 1, "x", &out); }, nullptr, true},
      {"ChatSessionSetComposing", [&] { return Msrp().ChatSessionSetComposing(1, true); }, nullptr, true},
      {"ChatSessionAccept", [&] { return Msrp().ChatSessionAccept(1, 0); }, nullptr, false},
      {"ChatSessionReject", [&] { return Msrp().ChatSessionReject(1); }, nullptr, false},
  };
  std::lock_guard lock(scm_.Mutex());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(c.op(), -2);
    if (c.runningLog != nullptr) {
      EXPECT_TRUE(Logged(log, c.runningLog));
    } else {
      EXPECT_FALSE(Logged(log, "File not found"));
    }
  }
  // Idle: everything that needs the running state refuses with its log line; accept and
  // reject still reach a registered call.
  uint64_t chat = 0;
  msrp_.UpdateAccountSettings(user_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relayUri = "127.0.0.1"; });
  ASSERT_EQ(Msrp().ChatSessionCreate(user_, 1, target, 0, 0, &chat), 0);
  ASSERT_EQ(Msrp().Shutdown(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    if (c.needsRunning) {
      EXPECT_EQ(c.op(), -2);
      EXPECT_TRUE(Logged(log, "Invalid state"));
    }
  }
  struct Idle {
    const char* name;
    std::function<int()> op;
  } idle[] = {
      {"ObtainCall", [&] { return Msrp().ObtainCall(user_, 1, target); }},
      {"ChatSessionCreate", [&] { return Msrp().ChatSessionCreate(user_, 1, target, 0, 0, &out); }},
      {"ChatSessionEnd", [&] { return Msrp().ChatSessionEnd(1); }},
      {"FileTransferCreateFromFile",
       [&] { return Msrp().FileTransferCreateFromFile(user_, 1, target, "/tmp", "f", "t", qtx::eDigestNone, 0, &out); }},
  };
  for (const Idle& c : idle) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(c.op(), -2);
    EXPECT_TRUE(Logged(log, "Invalid state: idle"));
  }
  // The chat is in outgoing_session_create, not an incoming request: the call's own refusal.
  LogCapture log;
  EXPECT_EQ(Msrp().ChatSessionAccept(chat, 0), -2);
  EXPECT_TRUE(Logged(log, "ChatSessionAccept "));
  EXPECT_TRUE(Logged(log, "Invalid state "));
  Msrp().Init();
}

// ---- the entries through the function table ----

class MsrpOpsEntries : public enginetest::HostTableTest {
 protected:
  template <class Fn>
  Fn* Slot(int slot) {
    return reinterpret_cast<Fn*>(table_[static_cast<size_t>(slot)]);
  }
};

struct EntryCase {
  const char* name;
  int slot;
  int started;  // the answer on a started engine with no contact and no such id
};

const EntryCase kEntries[] = {
    {"FileTransferCreate", 314, -1},       {"FileTransferCreateFromFile", 315, -1},
    {"FileTransferAccept", 316, -2},       {"FileTransferReject", 317, -2},
    {"FileTransferWrite", 318, -2},        {"FileTransferRead", 319, -2},
    {"FileTransferCancel", 320, -2},       {"FileTransferComplete", 321, -2},
    {"SendPlainMessage", 152, -1},         {"SetMessageComposingState", 153, -1},
    {"SendCustomMessage", 325, -1},        {"ChatSessionCreate", 328, -1},
    {"ChatSessionAccept", 329, -2},        {"ChatSessionReject", 330, -2},
    {"ChatSessionSendMessage", 331, -2},   {"ChatSessionSetComposing", 332, -2},
    {"ChatSessionEnd", 333, 0},
};

int CallEntry(MsrpOpsEntries& t, const std::vector<qtx_slot>& table, int slot, qtx_id* out) {
  (void)t;
  char buffer[8] = {};
  uint64_t count = 0;
  const auto at = [&](int s) { return table[static_cast<size_t>(s)]; };
  switch (slot) {
    case 314:
      return reinterpret_cast<qtx_result (*)(qtx_id, int, const char*, const char*, uint64_t, const char*, const char*,
                                             const char*, int, const char*, uint64_t, uint64_t, int, qtx_id, qtx_id*)>(
          at(slot))(77, 0, "f", "f", 3, "text/plain", nullptr, nullptr, 255, nullptr, 0, 0, 0, 0, out);
    case 315:
      return reinterpret_cast<qtx_result (*)(qtx_id, const char*, const char*, const char*, int, qtx_id, qtx_id*)>(
          at(slot))(77, "/tmp/f", "f", "text/plain", 255, 0, out);
    case 316:
      return reinterpret_cast<qtx_result (*)(qtx_id, int, const char*, qtx_id)>(at(slot))(77, 0, "f", 0);
    case 318:
      return reinterpret_cast<qtx_result (*)(qtx_id, int, const void*)>(at(slot))(77, 4, buffer);
    case 319:
      return reinterpret_cast<qtx_result (*)(qtx_id, uint64_t, void*, uint64_t*)>(at(slot))(77, 4, buffer, &count);
    case 152:
      return reinterpret_cast<qtx_result (*)(qtx_id, unsigned, const char*, qtx_id*)>(at(slot))(77, 2, "hi", out);
    case 153:
    case 332:
      return reinterpret_cast<qtx_result (*)(qtx_id, int)>(at(slot))(77, 1);
    case 325:
    case 331:
      return reinterpret_cast<qtx_result (*)(qtx_id, const char*, int, const void*, qtx_id*)>(at(slot))(
          77, "text/plain", 2, "hi", out);
    case 328:
      return reinterpret_cast<qtx_result (*)(qtx_id, int, int, qtx_id*)>(at(slot))(77, 0, 0, out);
    case 329:
      return reinterpret_cast<qtx_result (*)(qtx_id, int)>(at(slot))(77, 0);
    default:  // 317, 320, 321, 330, 333: one id
      return reinterpret_cast<qtx_result (*)(qtx_id)>(at(slot))(77);
  }
}

TEST_F(MsrpOpsEntries, RefusedBeforeStart) {
  for (const EntryCase& c : kEntries) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(table_[static_cast<size_t>(c.slot)], nullptr);
    LogCapture log;
    qtx_id out = 5;
    EXPECT_EQ(CallEntry(*this, table_, c.slot, &out), -7);
    EXPECT_TRUE(log.Has(std::string(c.name) + ": Not initialized!"));
    EXPECT_EQ(out, 5u);
  }
}

TEST_F(MsrpOpsEntries, StartedEngineWithoutContacts) {
  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  for (const EntryCase& c : kEntries) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    qtx_id out = 5;
    EXPECT_EQ(CallEntry(*this, table_, c.slot, &out), c.started);
    if (c.started == -1) {
      // An unknown contact names no account: the stale id is the pointer form of -1.
      EXPECT_TRUE(Logged(log, "ObtainContactInfo: Stale userId= 0xffffffffffffffff associated with contactId= 0x4d"));
    }
    // Creates set their out id to -1 before they try; the others leave it alone.
    const bool create = c.slot == 314 || c.slot == 315 || c.slot == 328;
    EXPECT_EQ(out, create ? qtx::kNoId : 5u);
  }
}

}  // namespace
