// An MSRP call carrying a file: offering a file (with its digest computed on a thread of its
// own), the host's accept, reject, cancel, read and write in each state, the stack's
// responses and REPORTs that finish or fail a transfer, the relay's answers to AUTH, and the
// chunks of a received file delivered byte for byte through the buffered interface.
//
// The calls belong to an account that is not a SIP account, so creating their MSRP session
// fails at once (as it does for an account that has gone): a transfer is then prepared and
// its call waits in a session-creating state, and the tests move it on with Transition where
// the SIP and session steps would.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/call/user_default.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_table.h"
#include "engine/core/hook_log_capture.h"
#include "engine/msrp/file_transfer.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/msrp/msrp_test_support.h"
#include "engine/msrp/peer/test_bytes.h"
#include "msrp/msrp_message.h"
#include "sip/message/Uri.h"

namespace qtx {
namespace {

using hooktest::LogCapture;
using msrptest::Logged;
using msrptest::WaitFor;

// Calls are created for this contact and IsGraylisted is asked about the same number, so a
// graylisting caused by one case of a test is still visible to the cases after it.
constexpr int64_t kContact = 7;
// Given with the transfer and expected back as the first argument of its failure event, where
// Record prints it in decimal: 0x55 reads as "85".
constexpr qtx_id kUserData = 0x55;

// ---- events as the host receives them ------------------------------------------------

struct Delivery {
  int slot;
  std::string args;
};
// Guards g_deliveries. It is not recursive, so code holding it must not poll the event queue,
// whose callbacks lock it in Record.
std::mutex g_mutex;
std::vector<Delivery> g_deliveries;

// The slot is a template argument because the callback table holds plain function pointers, which
// cannot carry a captured number. Each instantiation is a separate function that knows its own
// index. Record<113> called with 85, 4 and 47 stores slot 113 and "85|4|47".
template <int Slot, typename... A>
void Record(A... args) {
  std::ostringstream out;
  // Empty for the first argument and "|" from then on, because the fold below assigns it after
  // each write. The text therefore has no leading or trailing separator.
  const char* separator = "";
  ((out << separator << args, separator = "|"), ...);
  // The text is built before the lock is taken, so only the append runs under it.
  std::lock_guard lock(g_mutex);
  g_deliveries.push_back({Slot, out.str()});
}

// Slots that no test looks at get the default callback. The tests read 113 as a failed transfer,
// 114 as a completed one and 120 as a chat session error, and check that 109 stays silent after a
// reject. The cast drops type checking, so each parameter list here has to match the arguments the
// engine passes for that slot.
std::vector<qtx_slot> RecordingTable() {
  std::vector<qtx_slot> t(kCallbackTableSlots, DefaultCallback());
  t[109] = reinterpret_cast<qtx_slot>(&Record<109, qtx_id, qtx_id>);
  t[113] = reinterpret_cast<qtx_slot>(&Record<113, qtx_id, qtx_id, int32_t>);
  t[120] = reinterpret_cast<qtx_slot>(&Record<120, qtx_id, int32_t>);
  t[114] = reinterpret_cast<qtx_slot>(&Record<114, qtx_id, qtx_id>);
  return t;
}

// ---- received messages -------------------------------------------------------------------

const char kPaths[] = "To-Path: msrp://127.0.0.1:2855/local;tcp\r\nFrom-Path: msrp://127.0.0.1:2856/peer;tcp\r\n";

// Builds a complete response without a body. Code and comment are what the peer or relay says,
// while the delivery value is what the stack says about the transport, so a "200 OK" can still
// stand for a lost connection.
msrp::CMsrpMessage Response(int code, const char* comment, int delivery = msrp::MessageReceived) {
  msrp::CMsrpMessage m(sip::Data("MSRP t1 ") + sip::Data(code) + " " + comment + "\r\n" + kPaths, sip::Data(),
                       "-------t1$\r\n");
  // state() gives a reference, and assigning through it replaces whatever the constructor set.
  m.state() = delivery;
  return m;
}

// A null range leaves the Byte-Range line out. The status is written after the "000" namespace, so
// 415 gives "Status: 000 415 Whatever", and the tests look for "415 Whatever" in the log.
msrp::CMsrpMessage Report(const char* range, int status) {
  sip::Data head = sip::Data("MSRP t2 REPORT\r\n") + kPaths + "Message-ID: m1\r\n";
  if (range != nullptr) head += sip::Data("Byte-Range: ") + range + "\r\n";
  head += sip::Data("Status: 000 ") + sip::Data(status) + " Whatever\r\n";
  return msrp::CMsrpMessage(head, sip::Data(), "-------t2$\r\n");
}

// The first piece of a file's SEND (more follows: delivery status 5).
msrp::CMsrpMessage FirstPiece(const std::string& body, uint64_t total) {
  // The range is derived from the body: 1000 bytes of 10000 give "1-1000/10000". An empty body
  // gives "1-0/10000", which is enough where a test needs just the headers and passes the data to
  // OnChunk separately. Unlike the other builders, this head ends with the blank line that comes
  // before a body.
  sip::Data head = sip::Data("MSRP t3 SEND\r\n") + kPaths + "Message-ID: file-1\r\nByte-Range: 1-" +
                   sip::Data(static_cast<unsigned long long>(body.size())) + "/" +
                   sip::Data(static_cast<unsigned long long>(total)) +
                   "\r\nContent-Type: application/octet-stream\r\n\r\n";
  // The end-line is left empty because the message is not finished with this piece.
  msrp::CMsrpMessage m(head, sip::Data(body.data(), body.size()), sip::Data());
  m.state() = msrp::MessagePartial;
  return m;
}

// Only composes the name and creates nothing. The process id keeps test processes running side by
// side apart, but within one process the same name gives the same file, so tests need different
// names.
std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TEST_TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/mcall_ft_" + std::to_string(::getpid()) + "_" + name;
}

// The stream is a temporary that is flushed and closed at the end of its statement, so the content
// is on disk before the path is returned and the engine opens it. Binary mode keeps random bytes
// from being translated.
std::string WriteFile(const std::string& name, const std::string& content) {
  const std::string path = TempPath(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// A file offered through the buffered interface: size 3, no hash.
int OfferBuffered(MsrpCall& call, eFileTransferInterface_tag interfaceType, uint64_t rangeStart = 0,
                  uint64_t rangeEnd = FileTransfer::kUnset, DigestTypeEnum_tag digestType = eDigestNone) {
  // The path is null, which suits the buffered interface. Passing eFileTransferDirect instead
  // gives an offer that cannot be prepared, and a test uses exactly that.
  return call.FileTransferCreate(eFileTransferSend, nullptr, "a", 3, "text/plain", nullptr, nullptr, digestType,
                                 nullptr, rangeStart, rangeEnd, interfaceType, kUserData);
}

// Lower-case hex, two digits a byte: 0xa9 becomes "a9". The bytes are read as unsigned char, since
// a negative char would index before the start of the digit table.
std::string HexOf(const sip::Data& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : std::string(bytes.data(), bytes.size())) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}

// Owns a manager, a non-SIP account and the calls and files a test makes. Helpers that create or
// move a call take the manager's lock themselves, and the tests then lock it again for their own
// steps. The event queue and g_deliveries are shared by the whole process, so the fixture sets
// them up and resets them around each test.
class MsrpCallFileTest : public ::testing::Test {
 protected:
  // scm_ is declared before manager_, so it is already built when its address is passed here and
  // is destroyed after the manager that points to it. The order of these members must stay.
  MsrpCallFileTest() : scm_(nullptr, nullptr, -1, -1, -1, false), manager_(&scm_) {
    manager_.SetDum(&scm_.Dum());
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(manager_.Init(), 0);
    // The queue is given a raw pointer into this vector, so the vector is a member and must not be
    // resized while the pointer is installed.
    table_ = RecordingTable();
    ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
    // Events recorded during an earlier test in the same process would otherwise be counted in
    // this one.
    std::lock_guard lock(g_mutex);
    g_deliveries.clear();
  }
  ~MsrpCallFileTest() override {
    // The clean-up tasks calls posted name the manager: they run before it goes.
    msrptest::DrainTimerQueue();
    // Calls that ended on their own may already have left the manager; removal is requested for
    // them as well, by id.
    for (const auto& call : calls_) manager_.RemoveCall(call->GetId());
    calls_.clear();
    // Has to happen before table_ is destroyed, or the queue would keep a pointer to freed slots.
    ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
    for (const auto& path : paths_) std::remove(path.c_str());
  }

  // A registered call with the contact.
  std::shared_ptr<MsrpCall> NewCall() {
    // account_ is a plain UserDefault, which is what makes session creation fail at once and keeps
    // the network out of these tests.
    auto call = manager_.CreateCall(account_, kContact, sip::NameAddr(sip::Uri("sip:peer@127.0.0.1")));
    EXPECT_TRUE(manager_.RegisterCall(call));
    // This extra reference keeps the call object alive after the manager drops it, so a test can
    // still read the state of a terminated call.
    calls_.push_back(call);
    return call;
  }

  // A registered call moved to the state as the set-up steps would.
  std::shared_ptr<MsrpCall> CallIn(MsrpCall::State state) {
    // No transfer is prepared on this path; the call merely has the state. Tests that need a
    // transfer behind the state use Prepared and then Transition.
    auto call = NewCall();
    std::lock_guard lock(manager_.Mutex());
    // A new call is idle already, so there is nothing to move.
    if (state != MsrpCall::idle) call->Transition(state);
    return call;
  }

  // A call whose transfer is prepared through the buffered interface, waiting for its session.
  std::shared_ptr<MsrpCall> Prepared(eFileTransferDirection_tag direction, uint64_t size) {
    auto call = NewCall();
    std::lock_guard lock(manager_.Mutex());
    // The result is not looked at, because the failed session step makes it -2 even when the
    // transfer was prepared. The state check below tells the two apart: a failed preparation would
    // have left the call idle.
    call->FileTransferCreate(direction, nullptr, "f.bin", size, "application/octet-stream", nullptr, nullptr,
                             eDigestNone, nullptr, 0, FileTransfer::kUnset, eFileTransferBufferedApi, kUserData);
    EXPECT_EQ(call->GetState(), MsrpCall::outgoing_file_session_create);
    return call;
  }

  std::vector<Delivery> Drain() {
    // Polling runs the queued callbacks, which lock g_mutex in Record, so it has to come before
    // the lock below.
    ApplEventQueue::GetInstance().Poll();
    std::lock_guard lock(g_mutex);
    std::vector<Delivery> out;
    // Swapping empties the record, so each event is returned by one Drain only. Tests use this to
    // discard what preparation produced before the step they check.
    out.swap(g_deliveries);
    return out;
  }
  static bool HasSlot(const std::vector<Delivery>& got, int slot) {
    for (const auto& d : got) {
      if (d.slot == slot) return true;
    }
    return false;
  }
  // Remembers the path so that the destructor deletes the file, even when the test fails half-way.
  std::string Path(const std::string& name, const std::string& content) {
    paths_.push_back(WriteFile(name, content));
    return paths_.back();
  }
  // A terminated call leaves the manager through a posted task, so its absence has to be waited
  // for. Both callers first leave the scope in which they hold the manager's lock. The call
  // reference stays valid meanwhile because calls_ still owns the object.
  bool Removed(const MsrpCall& call) {
    const uint64_t id = call.GetId();
    return WaitFor([&] { return manager_.GetCall(id) == nullptr; });
  }

  SipCallManager scm_;
  MsrpManager manager_;
  std::shared_ptr<User> account_ = std::make_shared<UserDefault>();
  std::vector<qtx_slot> table_;
  std::vector<std::shared_ptr<MsrpCall>> calls_;
  std::vector<std::string> paths_;
};

// ---- creation ------------------------------------------------------------------------------

TEST_F(MsrpCallFileTest, CreationRefusalsLeaveTheCallAsItWas) {
  const std::string file = Path("small", "abc");
  // The first two cases fail on the state, since a transfer can be created on an idle call only.
  // The other three start idle and fail in preparation, for example with a range of 5 to 6 on a
  // file of size 3.
  struct Case {
    const char* name;
    MsrpCall::State state;
    std::function<int(MsrpCall&)> create;
    const char* log;
  } cases[] = {
      {"second creation", MsrpCall::established, [](MsrpCall& c) { return OfferBuffered(c, eFileTransferBufferedApi); },
       "Invalid state established"},
      {"second creation from a file", MsrpCall::send_file,
       [&](MsrpCall& c) { return c.FileTransferCreateFromFile(file.c_str(), "a", "text/plain", eDigestNone, 1); },
       "Invalid state send_file"},
      {"file interface without a path", MsrpCall::idle,
       [](MsrpCall& c) { return OfferBuffered(c, eFileTransferDirect); }, "Failed to prepare"},
      {"range past the size", MsrpCall::idle, [](MsrpCall& c) { return OfferBuffered(c, eFileTransferBufferedApi, 5, 6); },
       "Failed to prepare"},
      {"missing file", MsrpCall::idle,
       [](MsrpCall& c) {
         return c.FileTransferCreateFromFile("/nonexistent/mcall-ft", "a", "text/plain", eDigestSha1, 1);
       },
       "Failed to prepare /nonexistent/mcall-ft"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is set before the log capture starts, so the transition made here is not among the
    // captured lines.
    auto call = CallIn(c.state);
    std::lock_guard lock(manager_.Mutex());
    LogCapture log;
    // -2 is also what a prepared transfer returns when its session cannot be created, so the code
    // alone proves little. The unchanged state and the absence of the "CreateSession" line show
    // that the refusal came earlier.
    EXPECT_EQ(c.create(*call), -2);
    EXPECT_TRUE(Logged(log, c.log));
    EXPECT_EQ(call->GetState(), c.state);
    EXPECT_FALSE(Logged(log, "Calculating hash"));
    EXPECT_FALSE(Logged(log, "CreateSession"));
  }
}

TEST_F(MsrpCallFileTest, OnlyASentFileFromDiskWithoutHashWaitsForItsDigest) {
  const std::string file = Path("digestless", "abc");
  // Each case takes away one of the conditions for computing a digest: no hash given, a digest
  // type chosen, sending rather than receiving, and a file on disk rather than application data.
  struct Case {
    const char* name;
    std::function<int(MsrpCall&)> create;
  } cases[] = {
      {"hash given",
       [&](MsrpCall& c) {
         // The given hash is 20 characters long, the size of a SHA-1 digest in bytes.
         return c.FileTransferCreate(eFileTransferSend, file.c_str(), "a", 3, "text/plain", nullptr, nullptr,
                                     eDigestSha1, "01234567890123456789", 0, FileTransfer::kUnset,
                                     eFileTransferDirect, kUserData);
       }},
      {"no digest type",
       [&](MsrpCall& c) {
         return c.FileTransferCreate(eFileTransferSend, file.c_str(), "a", 3, "text/plain", nullptr, nullptr,
                                     eDigestNone, nullptr, 0, FileTransfer::kUnset, eFileTransferDirect, kUserData);
       }},
      {"asking for a file",
       [&](MsrpCall& c) {
         // The path names a file that does not exist, as it would for a file still to be received.
         return c.FileTransferCreate(eFileTransferReceive, TempPath("asked").c_str(), "a", 3, "text/plain", nullptr,
                                     nullptr, eDigestSha1, nullptr, 0, FileTransfer::kUnset, eFileTransferDirect,
                                     kUserData);
       }},
      {"application data",
       [](MsrpCall& c) {
         // A digest type is asked for here, but the bytes come from the application later, so
         // there is no file to read.
         return OfferBuffered(c, eFileTransferBufferedApi, 0, FileTransfer::kUnset, eDigestSha1);
       }},
      {"from a file without digest",
       [&](MsrpCall& c) { return c.FileTransferCreateFromFile(file.c_str(), "a", "text/plain", eDigestNone, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = NewCall();
    std::lock_guard lock(manager_.Mutex());
    LogCapture log;
    // The session step's own answer: this account cannot create one.
    EXPECT_EQ(c.create(*call), -2);
    // This transition separates the expected -2 from a refusal, which would have left the call
    // idle.
    EXPECT_TRUE(Logged(log, "idle -> outgoing_file_session_create"));
    EXPECT_TRUE(Logged(log, "CreateSession "));
    EXPECT_FALSE(Logged(log, "Calculating hash"));
  }
}

// The digest is computed on its own thread while the call waits; its completion reaches the
// call only as a deferred step under the manager's lock.
TEST_F(MsrpCallFileTest, DigestOfAnOfferedFileIsComputedBeforeTheSessionIsCreated) {
  const std::string file = Path("digest", "abc");
  auto call = NewCall();
  // Declared outside the locked scope because the lines about the finished digest are logged after
  // that scope has ended.
  LogCapture log;
  {
    // Holding the lock from creation to the checks keeps the digest's completion from moving the
    // call on, however fast the thread is. It is released at the end of this scope so that the
    // completion can get in.
    std::lock_guard lock(manager_.Mutex());
    // Returns 0, unlike the offers without a digest, because the session step that fails for this
    // account has not been reached yet.
    ASSERT_EQ(call->FileTransferCreateFromFile(file.c_str(), "abc.txt", "text/plain", eDigestSha1, kUserData), 0);
    EXPECT_EQ(call->GetState(), MsrpCall::outgoing_file_digest);
    EXPECT_TRUE(Logged(log, "Calculating hash for " + file));
    EXPECT_FALSE(Logged(log, "CreateSession "));
  }
  // The lock is taken afresh for each look at the state and given up in between; holding it across
  // the wait would block the very step being waited for.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(manager_.Mutex());
    return call->GetState() != MsrpCall::outgoing_file_digest;
  }));
  std::lock_guard lock(manager_.Mutex());
  // The session attempt fails here too, but by then the call has left the digest state, which is
  // what the wait relies on.
  EXPECT_TRUE(Logged(log, "outgoing_file_digest -> outgoing_file_session_create"));
  EXPECT_TRUE(Logged(log, "CreateSession "));
  // SHA-1 of "abc" (FIPS 180-2 example).
  EXPECT_EQ(HexOf(call->GetFileMedium().selector.hash), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(MsrpCallFileTest, CancelDuringTheDigestStopsItsThreadAndNeverCreatesTheSession) {
  // 8 << 20 is 8388608 bytes, enough work to make it likely that the thread is still reading when
  // the cancel comes.
  const std::string file = Path("cancelled", ::msrptest::RandomBytes(8 << 20, 1));
  auto call = NewCall();
  LogCapture log;
  {
    // Creation and cancel share one hold of the lock, so the completion cannot slip in between and
    // the cancel meets the digest state whatever the thread's speed.
    std::lock_guard lock(manager_.Mutex());
    ASSERT_EQ(call->FileTransferCreateFromFile(file.c_str(), "big", "application/octet-stream", eDigestSha256,
                                               kUserData),
              0);
    EXPECT_EQ(call->FileTransferCancel(), 0);
    EXPECT_EQ(call->GetState(), MsrpCall::terminated);
  }
  EXPECT_TRUE(Removed(*call));
  std::lock_guard lock(manager_.Mutex());
  // Checked after the call has left the manager, so a late completion of the digest has had its
  // chance to show up in the log.
  EXPECT_FALSE(Logged(log, "-> outgoing_file_session_create"));
  EXPECT_FALSE(HasSlot(Drain(), 113));
}

// ---- the host's commands -------------------------------------------------------------------

TEST_F(MsrpCallFileTest, AcceptAndRejectActOnlyOnAnOfferedFile) {
  auto call = NewCall();
  std::lock_guard lock(manager_.Mutex());
  LogCapture log;
  // An idle call has no offer, so both answers are refused and the state stays as it is.
  EXPECT_EQ(call->FileTransferAccept(eFileTransferBufferedApi, nullptr, kUserData), -2);
  EXPECT_TRUE(Logged(log, "Invalid state: idle"));
  EXPECT_EQ(call->FileTransferReject(), -2);
  EXPECT_EQ(call->GetState(), MsrpCall::idle);

  call->Transition(MsrpCall::incoming_file_transfer);
  // An interface value outside the accepted ones is refused before the state changes, so the offer
  // can still be answered, as the next accept shows.
  EXPECT_EQ(call->FileTransferAccept(static_cast<eFileTransferInterface_tag>(7), nullptr, kUserData), -2);
  EXPECT_TRUE(Logged(log, "Invalid interface "));
  EXPECT_EQ(call->GetState(), MsrpCall::incoming_file_transfer);

  // The session cannot be created for this account: the acceptance fails and the offer stays
  // unanswered until the INVITE session ends.
  EXPECT_EQ(call->FileTransferAccept(eFileTransferBufferedApi, nullptr, kUserData), -2);
  EXPECT_EQ(call->GetState(), MsrpCall::incoming_file_session_create);
  // The chosen interface and the host's data are stored in the transfer before the session is
  // tried, so they are there although the acceptance returned -2.
  EXPECT_EQ(call->GetFileTransfer().GetInterface(), eFileTransferBufferedApi);
  EXPECT_EQ(call->GetFileTransfer().GetUserData(), kUserData);
  // The accept has moved the call out of incoming_file_transfer, so a reject comes too late even
  // though that accept failed.
  EXPECT_EQ(call->FileTransferReject(), -2);
  EXPECT_TRUE(Logged(log, "Invalid state: incoming_file_session_create"));
}

TEST_F(MsrpCallFileTest, RejectEndsTheOfferWithoutAnEvent) {
  auto call = NewCall();
  {
    // The scope ends before Removed waits below, so the removal is not held up by this test's own
    // lock.
    std::lock_guard lock(manager_.Mutex());
    call->Transition(MsrpCall::incoming_file_transfer);
    LogCapture log;
    EXPECT_EQ(call->FileTransferReject(), 0);
    EXPECT_TRUE(Logged(log, "FileTransferReject "));
    EXPECT_EQ(call->GetState(), MsrpCall::terminated);
  }
  EXPECT_TRUE(Removed(*call));
  const auto got = Drain();
  EXPECT_FALSE(HasSlot(got, 109));
  EXPECT_FALSE(HasSlot(got, 113));
}

TEST_F(MsrpCallFileTest, CancelByState) {
  // Cancelling where there is nothing to cancel succeeds without a change. An offer not yet
  // answered goes through its reject, and a transfer under way is terminated directly.
  struct Case {
    MsrpCall::State state;
    int result;
    MsrpCall::State after;
    const char* log;  // null: no further line
  } cases[] = {
      {MsrpCall::idle, 0, MsrpCall::idle, nullptr},
      {MsrpCall::terminated, 0, MsrpCall::terminated, nullptr},
      {MsrpCall::incoming_file_transfer, 0, MsrpCall::terminated, "FileTransferReject "},
      // The chat's own reject answers: without the offer's server session it refuses.
      {MsrpCall::incoming_chat_request, -2, MsrpCall::incoming_chat_request, "ChatSessionReject "},
      {MsrpCall::outgoing_file_invite, 0, MsrpCall::terminated, "outgoing_file_invite -> terminated"},
      {MsrpCall::send_file, 0, MsrpCall::terminated, "send_file -> terminated"},
      {MsrpCall::receive_file, 0, MsrpCall::terminated, "receive_file -> terminated"},
      {MsrpCall::wait_report, 0, MsrpCall::terminated, "wait_report -> terminated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(MsrpCall::StateName(c.state));
    auto call = CallIn(c.state);
    std::lock_guard lock(manager_.Mutex());
    LogCapture log;
    EXPECT_EQ(call->FileTransferCancel(), c.result);
    EXPECT_TRUE(Logged(log, "FileTransferCancel "));
    EXPECT_TRUE(Logged(log, std::string(" state ") + MsrpCall::StateName(c.state)));
    if (c.log != nullptr) {
      EXPECT_TRUE(Logged(log, c.log));
    }
    // A repeated state in a case means that no transition may be logged at all, not even one from
    // the state to itself.
    if (c.state == c.after) {
      EXPECT_FALSE(Logged(log, "Transition "));
    }
    EXPECT_EQ(call->GetState(), c.after);
  }
  // A cancelled transfer is no failure.
  EXPECT_FALSE(HasSlot(Drain(), 113));
}

TEST_F(MsrpCallFileTest, ReadByState) {
  // The results mean: 1, nothing yet but more may come; 0, nothing more will come; -2, this state
  // has no file to read.
  struct Case {
    MsrpCall::State state;
    int result;
  } cases[] = {
      {MsrpCall::incoming_file_transfer, 1}, {MsrpCall::incoming_file_session_create, 1},
      {MsrpCall::send_report, 0},            {MsrpCall::terminated, 0},
      {MsrpCall::idle, -2},                  {MsrpCall::established, -2},
      {MsrpCall::send_file, -2},             {MsrpCall::outgoing_file_invite, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(MsrpCall::StateName(c.state));
    auto call = CallIn(c.state);
    std::lock_guard lock(manager_.Mutex());
    LogCapture log;
    char buffer[8];
    // Starts at 99 so that a read which leaves the count untouched is noticed; results of 0 and 1
    // have to set it to zero.
    uint64_t count = 99;
    EXPECT_EQ(call->FileTransferRead(sizeof buffer, buffer, &count), c.result);
    if (c.result >= 0) {
      EXPECT_EQ(count, 0u);
    }
    // The comparison works both ways: the line must be there for -2 and must be absent for the
    // other results.
    EXPECT_EQ(Logged(log, std::string("Invalid state ") + MsrpCall::StateName(c.state)), c.result == -2);
    EXPECT_EQ(call->GetState(), c.state);
  }
}

TEST_F(MsrpCallFileTest, WriteKeepsDataFromTheOfferUntilTheFileIsSent) {
  const MsrpCall::State accepted[] = {MsrpCall::outgoing_file_session_create, MsrpCall::outgoing_file_invite,
                                      MsrpCall::incoming_file_session_create,
                                      MsrpCall::incoming_file_wait_connection, MsrpCall::send_file};
  for (MsrpCall::State state : accepted) {
    SCOPED_TRACE(MsrpCall::StateName(state));
    // A fresh call for each state, so the buffered size is 4 each time and does not add up over
    // the loop.
    auto call = Prepared(eFileTransferSend, 10);
    std::lock_guard lock(manager_.Mutex());
    call->Transition(state);
    EXPECT_EQ(call->FileTransferWrite(4, "abcd"), 0);
    EXPECT_EQ(call->GetFileTransfer().GetBufferedSize(), 4u);
    EXPECT_EQ(call->GetState(), state);
  }
  const MsrpCall::State refused[] = {MsrpCall::idle, MsrpCall::receive_file, MsrpCall::wait_report,
                                     MsrpCall::established, MsrpCall::terminated};
  for (MsrpCall::State state : refused) {
    SCOPED_TRACE(MsrpCall::StateName(state));
    // These calls have no transfer prepared. The "Invalid state" line shows that the state is what
    // refuses the write.
    auto call = CallIn(state);
    std::lock_guard lock(manager_.Mutex());
    LogCapture log;
    EXPECT_EQ(call->FileTransferWrite(4, "abcd"), -2);
    EXPECT_TRUE(Logged(log, std::string("Invalid state ") + MsrpCall::StateName(state)));
    EXPECT_EQ(call->GetState(), state);
  }
}

TEST_F(MsrpCallFileTest, ReadAndWriteErrorsFailTheTransferWithItsOwnError) {
  // Direction and state contradict each other on purpose. The state lets the command through, so
  // the refusal has to come from the transfer itself, and such an error ends the call instead of
  // leaving it as a wrong state would.
  struct Case {
    const char* name;
    eFileTransferDirection_tag direction;
    MsrpCall::State state;
    std::function<int(MsrpCall&)> op;
    const char* log;
  } cases[] = {
      // Writing into a file this side receives, reading one it sends: the transfer refuses (47).
      {"write", eFileTransferReceive, MsrpCall::send_file, [](MsrpCall& c) { return c.FileTransferWrite(3, "abc"); },
       "Write failed: 47, "},
      {"read", eFileTransferSend, MsrpCall::receive_file,
       [](MsrpCall& c) {
         char b[4];
         uint64_t n = 0;
         return c.FileTransferRead(sizeof b, b, &n);
       },
       "Read failed: 47, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = Prepared(c.direction, 10);
    Drain();
    std::lock_guard lock(manager_.Mutex());
    call->Transition(c.state);
    LogCapture log;
    EXPECT_EQ(c.op(*call), -2);
    EXPECT_TRUE(Logged(log, c.log));
    EXPECT_TRUE(Logged(log, "local error= 47"));
    EXPECT_EQ(call->GetState(), MsrpCall::terminated);
    const auto got = Drain();
    ASSERT_TRUE(HasSlot(got, 113));
    // rfind with position 0 can match at the start only, so a result of 0 means "begins with". For
    // a transfer id of 3 the arguments have to begin with "85|3".
    EXPECT_EQ(got.back().args.rfind(std::to_string(kUserData) + "|" + std::to_string(call->GetFileTransferId()), 0),
              0u);
  }
}

// ---- a file this side sends --------------------------------------------------------------

TEST_F(MsrpCallFileTest, SentFileEndsWithTheReportThatCoversIt) {
  struct Case {
    const char* name;
    // Coverage by reports and the handing out of the last bytes are two separate conditions, and
    // they may be met in either order.
    bool reportBeforePoll;  // the REPORT arrives while the last poll has not yet run
  } cases[] = {{"report after the last poll", false}, {"report before the last poll", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = Prepared(eFileTransferSend, 10);
    Drain();
    std::lock_guard lock(manager_.Mutex());
    // The whole file is buffered before sending starts, so one GetData can hand out everything.
    ASSERT_EQ(call->FileTransferWrite(10, "0123456789"), 0);
    call->Transition(MsrpCall::send_file);
    LogCapture log;
    sip::Data bytes;
    // Positions count from 1 and the end is included, as in Byte-Range: 1 to 10 is the whole file
    // of 10 bytes.
    EXPECT_EQ(call->GetData(bytes, 1, 10), 1);
    EXPECT_EQ(std::string(bytes.data(), bytes.size()), "0123456789");
    call->OnResponse(Response(200, "OK"));  // the SEND's 200 changes nothing
    EXPECT_EQ(call->GetState(), MsrpCall::send_file);
    // Bytes 1-4 of 10 are confirmed, so 6 are missing and the transfer goes on. The later report
    // of 5-10 fills the gap; in the other case 1-10 covers the first four a second time, which
    // does no harm.
    call->OnResponse(Report("1-4/10", 200));  // part of the file
    EXPECT_EQ(call->GetState(), MsrpCall::send_file);
    if (c.reportBeforePoll) {
      // Bytes and confirmation are complete at this point, so the call ends straight from
      // send_file and wait_report is skipped.
      call->OnResponse(Report("1-10/10", 200));
      EXPECT_TRUE(Logged(log, "Have complete success report"));
      EXPECT_FALSE(Logged(log, "wait_report"));
    } else {
      // Every byte has been handed out but only four are confirmed, so the poll moves the call to
      // wait_report instead of ending it.
      call->PollEvents();
      EXPECT_TRUE(Logged(log, "Waiting for report"));
      EXPECT_EQ(call->GetState(), MsrpCall::wait_report);
      call->PollEvents();  // nothing more to do while waiting
      EXPECT_EQ(call->GetState(), MsrpCall::wait_report);
      // Having sent the last byte is not success for the host; the completion event waits for the
      // report.
      EXPECT_FALSE(HasSlot(Drain(), 114));
      call->OnResponse(Report("5-10/10", 200));
    }
    EXPECT_EQ(call->GetState(), MsrpCall::terminated);
    const auto got = Drain();
    ASSERT_TRUE(HasSlot(got, 114));
    EXPECT_FALSE(HasSlot(got, 113));
  }
}

TEST_F(MsrpCallFileTest, GetDataOutsideSendFileGivesNothing) {
  auto call = Prepared(eFileTransferSend, 4);
  std::lock_guard lock(manager_.Mutex());
  ASSERT_EQ(call->FileTransferWrite(4, "abcd"), 0);
  for (MsrpCall::State state : {MsrpCall::outgoing_file_invite, MsrpCall::wait_report, MsrpCall::receive_file}) {
    call->Transition(state);
    // Filled beforehand to show that the output is emptied, so a caller cannot send old bytes by
    // mistake.
    sip::Data bytes("stale");
    EXPECT_EQ(call->GetData(bytes, 1, 4), 0);
    EXPECT_TRUE(bytes.empty());
  }
  // The buffered bytes are still there for the real send.
  EXPECT_EQ(call->GetFileTransfer().GetBufferedSize(), 4u);
}

// An error status from the peer ends the transfer whether it comes as a response or as a REPORT,
// and also after the last byte was sent. The peer's code and text go into the logged failure as an
// msrp error, unlike failures found on this side, which are logged as a local error.
TEST_F(MsrpCallFileTest, PeerFailuresEndASentFile) {
  struct Case {
    const char* name;
    MsrpCall::State state;
    std::function<msrp::CMsrpMessage()> message;
    const char* log;
    const char* failure;
  } cases[] = {
      {"response to a chunk", MsrpCall::send_file, [] { return Response(413, "Too large"); },
       "Failure response 413 Too large", "msrp error= 413 Too large"},
      {"failure report", MsrpCall::send_file, [] { return Report("1-10/10", 415); }, "Failure report 415 Whatever",
       "msrp error= 415 Whatever"},
      {"failure report while waiting", MsrpCall::wait_report, [] { return Report(nullptr, 481); },
       "Failure report 481 Whatever", "msrp error= 481"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = Prepared(eFileTransferSend, 10);
    Drain();
    std::lock_guard lock(manager_.Mutex());
    call->Transition(c.state);
    LogCapture log;
    call->OnResponse(c.message());
    EXPECT_TRUE(Logged(log, c.log));
    EXPECT_TRUE(Logged(log, c.failure));
    EXPECT_EQ(call->GetState(), MsrpCall::terminated);
    EXPECT_TRUE(manager_.IsGraylisted(kContact));
    const auto got = Drain();
    EXPECT_TRUE(HasSlot(got, 113));
    EXPECT_FALSE(HasSlot(got, 114));
  }
}

// ---- delivery results and the relay --------------------------------------------------------

TEST_F(MsrpCallFileTest, DeliveryFailuresByState) {
  // Three groups of transport results: a connection lost, not made or not accepted gives 52; a
  // failed socket, name lookup or write gives 51; the remaining ones give 53, including 42, which
  // stands for a status without a case of its own. After the file is complete or the call has
  // ended, a lost connection no longer matters.
  struct Case {
    int delivery;
    MsrpCall::State state;
    const char* log;  // the local error that ended the call, or the line of an ignored one
    bool ends;
  } cases[] = {
      {msrp::MessageConnectionLost, MsrpCall::send_file, "local error= 52", true},
      {msrp::MessageConnectFailed, MsrpCall::outgoing_file_session_create, "local error= 52", true},
      {msrp::MessageAcceptFailed, MsrpCall::incoming_file_wait_connection, "local error= 52", true},
      {msrp::MessageSocketFailed, MsrpCall::receive_file, "local error= 51", true},
      {msrp::MessageResolveFailed, MsrpCall::wait_report, "local error= 51", true},
      {msrp::MessageWriteFailed, MsrpCall::send_file, "local error= 51", true},
      {msrp::MessageSendFailed, MsrpCall::send_file, "local error= 53", true},
      {msrp::MessageWaiting, MsrpCall::send_file, "local error= 53", true},
      {42, MsrpCall::send_file, "local error= 53", true},
      {msrp::MessageConnectionLost, MsrpCall::send_report, "Ignored in state send_report", false},
      {msrp::MessageConnectionLost, MsrpCall::terminated, "Ignored in state terminated", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(MsrpCall::StateName(c.state)) + " " + std::to_string(c.delivery));
    auto call = Prepared(eFileTransferSend, 10);
    Drain();
    std::lock_guard lock(manager_.Mutex());
    call->Transition(c.state);
    LogCapture log;
    // The message itself says 200 OK, so it is the delivery status alone that ends the call.
    call->OnResponse(Response(200, "OK", c.delivery));
    EXPECT_TRUE(Logged(log, c.log));
    // The "Failed with status" line belongs to the results that end the call; ignored ones must
    // not log it.
    EXPECT_EQ(Logged(log, "Failed with status " + std::to_string(c.delivery)), c.ends);
    EXPECT_EQ(call->GetState(), c.ends ? MsrpCall::terminated : c.state);
    EXPECT_EQ(HasSlot(Drain(), 113), c.ends && c.state != MsrpCall::terminated);
  }
}

TEST_F(MsrpCallFileTest, NormalResponsesOutsideTheTransferAreOnlyLogged) {
  // None of these states is waiting for an answer to something sent, so a good response has no
  // effect beyond the log line.
  for (MsrpCall::State state : {MsrpCall::established, MsrpCall::receive_file, MsrpCall::incoming_file_transfer}) {
    SCOPED_TRACE(MsrpCall::StateName(state));
    auto call = NewCall();
    std::lock_guard lock(manager_.Mutex());
    call->Transition(state);
    LogCapture log;
    call->OnResponse(Response(200, "OK"));
    EXPECT_TRUE(Logged(log, std::string("Invalid state ") + MsrpCall::StateName(state)));
    EXPECT_EQ(call->GetState(), state);
  }
}

TEST_F(MsrpCallFileTest, SessionResponsesBySessionState) {
  // The call state is the same in all four rounds; just the session state differs. With an
  // established session the response passes the session check, yet a 200 still does not move the
  // call.
  for (int sessionState : {MsrpCall::session_idle, MsrpCall::session_relay_resolve, MsrpCall::session_terminated,
                           MsrpCall::session_established}) {
    SCOPED_TRACE(MsrpCall::SessionStateName(sessionState));
    auto call = Prepared(eFileTransferSend, 10);
    std::lock_guard lock(manager_.Mutex());
    call->SetSessionState(sessionState);
    LogCapture log;
    call->OnResponse(Response(200, "OK"));
    EXPECT_EQ(Logged(log, std::string("Invalid session state ") + MsrpCall::SessionStateName(sessionState)),
              sessionState != MsrpCall::session_established);
    EXPECT_EQ(call->GetState(), MsrpCall::outgoing_file_session_create);
    EXPECT_EQ(call->GetSessionState(), sessionState);
  }
}

// Either path header can be left out to make a grant that is incomplete.
msrp::CMsrpMessage RelayOk(bool usePath, bool fromPath) {
  sip::Data head = "MSRP a1 200 OK\r\nTo-Path: msrp://10.1.2.3:2855/me;tcp\r\n";
  if (fromPath) head += "From-Path: msrp://relay.example:2855/r1;tcp\r\n";
  if (usePath) head += "Use-Path: msrp://relay.example:2855/granted;tcp\r\n";
  return msrp::CMsrpMessage(head, sip::Data(), "-------a1$\r\n");
}

TEST_F(MsrpCallFileTest, RelayAnswersToAuth) {
  // A 401 is a normal step and keeps the call waiting. Other error codes end it with the relay's
  // own code, while an answer that is incomplete or no response at all ends it with the local
  // error 26.
  struct Case {
    const char* name;
    std::function<msrp::CMsrpMessage()> message;
    const char* log;
    bool ends;
    const char* failure;
  } cases[] = {
      {"challenge", [] { return Response(401, "Unauthorized"); }, "Received authorization challenge: 401 Unauthorized",
       false, nullptr},
      {"refused", [] { return Response(403, "Forbidden"); }, "Failed to create session with relay: 403 Forbidden",
       true, "msrp error= 403 Forbidden"},
      {"unaccepted proof", [] { return Response(481, "No such session"); },
       "Failed to create session with relay: 481", true, "msrp error= 481"},
      {"no Use-Path", [] { return RelayOk(false, true); }, "Missing required header fields for state ", true,
       "local error= 26"},
      {"no From-Path", [] { return RelayOk(true, false); }, "Missing required header fields for state ", true,
       "local error= 26"},
      {"a request",
       [] {
         return msrp::CMsrpMessage(sip::Data("MSRP a2 SEND\r\n") + kPaths, sip::Data(), "-------a2$\r\n");
       },
       "Invalid message type for state outgoing_file_session_create", true, "local error= 26"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = Prepared(eFileTransferSend, 10);
    Drain();
    std::lock_guard lock(manager_.Mutex());
    // Puts the session where it awaits the relay's answer to AUTH, so that OnResponse treats the
    // message as that answer and not as one about the file.
    call->SetSessionState(MsrpCall::session_relay_create);
    LogCapture log;
    call->OnResponse(c.message());
    EXPECT_TRUE(Logged(log, c.log));
    if (c.failure != nullptr) {
      EXPECT_TRUE(Logged(log, c.failure));
    }
    EXPECT_EQ(call->GetState(), c.ends ? MsrpCall::terminated : MsrpCall::outgoing_file_session_create);
    // The cases share one manager and one contact, so the challenge, which expects no graylisting,
    // has to stay ahead of the cases that end the call.
    EXPECT_EQ(manager_.IsGraylisted(kContact), c.ends);
    EXPECT_EQ(HasSlot(Drain(), 113), c.ends);
  }
}

// The same failure of a chat tells the chat session, unless its events are the contact's.
TEST_F(MsrpCallFileTest, RelayRefusalOfAChatReportsTheSessionErrorOutsideContactMode) {
  // The two rounds differ only in the contact-messages flag: the call ends in both, but the
  // session error is reported just in the round without it.
  for (int32_t flags : {0, static_cast<int32_t>(eChatSessionContactMessages)}) {
    SCOPED_TRACE(flags);
    auto call = CallIn(MsrpCall::outgoing_session_create);
    Drain();
    std::lock_guard lock(manager_.Mutex());
    call->SetFlags(flags);
    call->SetSessionState(MsrpCall::session_relay_create);
    call->OnResponse(Response(403, "Forbidden"));
    EXPECT_EQ(call->GetState(), MsrpCall::terminated);
    const auto got = Drain();
    EXPECT_EQ(HasSlot(got, 120), flags == 0);
    if (flags == 0) {
      // The chat event begins with the call's id. The "|" in the prefix closes the number, so id 1
      // would not match an event for id 12.
      EXPECT_EQ(got.back().args.rfind(std::to_string(call->GetId()) + "|", 0), 0u);
    }
    EXPECT_FALSE(HasSlot(got, 113));
  }
}

TEST_F(MsrpCallFileTest, RelayGrantEstablishesTheSessionThroughItsPath) {
  auto call = Prepared(eFileTransferSend, 10);
  std::lock_guard lock(manager_.Mutex());
  // With both path headers present the answer is a usable grant, and the session goes from
  // relay_create to established within OnResponse.
  call->SetSessionState(MsrpCall::session_relay_create);
  LogCapture log;
  call->OnResponse(RelayOk(true, true));
  EXPECT_TRUE(Logged(log, "relay_create -> established"));
  EXPECT_TRUE(Logged(log, "LocalEndpoint host= 10.1.2.3"));
  // The granted relay path comes first and this side's own path second, so a peer following the
  // list goes through the relay.
  EXPECT_TRUE(Logged(log, "LocalPath= msrp://relay.example:2855/granted;tcp msrp://10.1.2.3:2855/me;tcp"));
}

// ---- a file this side receives -------------------------------------------------------------

TEST_F(MsrpCallFileTest, ChunksOutsideReceiveFileAreDropped) {
  auto call = Prepared(eFileTransferReceive, 4);
  std::lock_guard lock(manager_.Mutex());
  // One call is reused, with terminated last. The chunk would complete the file of 4 bytes if it
  // were taken, so the zero size after the loop shows that it was dropped in each state.
  for (MsrpCall::State state : {MsrpCall::outgoing_file_invite, MsrpCall::send_report, MsrpCall::terminated}) {
    call->Transition(state);
    LogCapture log;
    call->OnChunk(FirstPiece("", 4), "abcd", true);
    EXPECT_TRUE(Logged(log, std::string("Unahndled state ") + MsrpCall::StateName(state)));
  }
  EXPECT_EQ(call->GetFileTransfer().GetBufferedSize(), 0u);
}

// Reads what the host can take until the call answers 0 with nothing more (or fails).
std::string ReadAll(MsrpManager& manager, MsrpCall& call, int& last) {
  // The result of the final read goes to last: 1 means that more is expected, 0 that the file is
  // finished, -2 that the read failed.
  std::string out;
  for (;;) {
    // Taken for each read separately. One caller already holds this lock on the same thread, so
    // the manager's mutex has to be recursive for this to work.
    std::lock_guard lock(manager.Mutex());
    // Smaller than a chunk, and 2048 is not a multiple of 700, so reads end in the middle of
    // chunks and the buffering across them is exercised.
    char buffer[700];
    uint64_t count = 0;
    last = call.FileTransferRead(sizeof buffer, buffer, &count);
    // Appended before the result is examined, because a read can deliver bytes together with the
    // result that ends the loop.
    out.append(buffer, count);
    if (last != 0 || count == 0) return out;
  }
}

TEST_F(MsrpCallFileTest, ReceivedChunksReachTheHostByteForByteAndTheReportGoesOut) {
  const std::string file = ::msrptest::RandomBytes(10000, 7);
  auto call = Prepared(eFileTransferReceive, file.size());
  Drain();
  std::string got;
  {
    std::lock_guard lock(manager_.Mutex());
    call->Transition(MsrpCall::receive_file);
    // The first piece carries the Message-ID; the stack hands the rest to OnChunk.
    call->OnMessage(FirstPiece(file.substr(0, 1000), file.size()));
    const msrp::CMsrpMessage piece = FirstPiece("", file.size());
    // After the first 1000 bytes come four parts of 2048, up to 9192, and a last one of 808. That
    // part alone reaches 10000 and is flagged as the end of the message.
    for (size_t at = 1000; at < file.size(); at += 2048) {
      const std::string part = file.substr(at, 2048);
      call->OnChunk(piece, sip::Data(part.data(), part.size()), at + part.size() == file.size());
      // By now 1000 + 2048 + 2048 = 5096 bytes have arrived and are read out, which leaves 4904
      // for after the loop. Reading half-way shows that taking data early neither loses nor
      // repeats bytes.
      if (at == 3048) {
        // A read while more is expected gives what is there, then 1 once it is drained.
        int last = 0;
        got += ReadAll(manager_, *call, last);
        EXPECT_EQ(last, 1);
      }
    }
    EXPECT_EQ(call->GetState(), MsrpCall::receive_file);  // until the host has taken the rest
  }
  LogCapture log;
  int last = -1;
  got += ReadAll(manager_, *call, last);
  EXPECT_EQ(last, 0);
  EXPECT_TRUE(got == file) << "received " << got.size() << " bytes";
  std::lock_guard lock(manager_.Mutex());
  EXPECT_TRUE(Logged(log, "Sending report for message-id file-1"));
  // The read that takes the last bytes finishes the file and sends the report, so the host's
  // reading drives this step and not the arrival of the last chunk.
  EXPECT_EQ(call->GetState(), MsrpCall::send_report);
  // The host is told of completion as soon as it has the data, without waiting to learn whether
  // the report got through.
  EXPECT_TRUE(HasSlot(Drain(), 114));
  // Once the file is complete, reads answer 0 and the REPORT's result ends the call.
  char b[4];
  // Set to 9 so that the zero expected afterwards is known to have been written by the read.
  uint64_t n = 9;
  EXPECT_EQ(call->FileTransferRead(sizeof b, b, &n), 0);
  EXPECT_EQ(n, 0u);
  // MessageSent is the transport's word that the report has left, and it is what releases the call
  // from send_report.
  call->OnResponse(Response(200, "OK", msrp::MessageSent));
  EXPECT_TRUE(Logged(log, "Report status: "));
  EXPECT_EQ(call->GetState(), MsrpCall::terminated);
}

TEST_F(MsrpCallFileTest, ReceivedFileWithoutMessageIdEndsWithoutReport) {
  auto call = Prepared(eFileTransferReceive, 6);
  std::lock_guard lock(manager_.Mutex());
  call->Transition(MsrpCall::receive_file);
  // OnMessage is not called here, and it is the step that records the Message-ID. The header in
  // the piece given to OnChunk does not make up for it, so there is no id to report on.
  call->OnChunk(FirstPiece("", 6), "abcdef", true);
  LogCapture log;
  char b[16];
  uint64_t n = 0;
  // The buffer holds 16 bytes and the file 6, so a single read empties it, returns 0 with a count
  // of 6 and completes the transfer.
  EXPECT_EQ(call->FileTransferRead(sizeof b, b, &n), 0);
  EXPECT_EQ(std::string(b, n), "abcdef");
  EXPECT_TRUE(Logged(log, "No message-id, cleanup"));
  EXPECT_FALSE(Logged(log, "Sending report"));
  // With no report to wait for, the call skips send_report and ends inside the read.
  EXPECT_EQ(call->GetState(), MsrpCall::terminated);
}

TEST_F(MsrpCallFileTest, ChunkTheTransferRefusesEndsTheCall) {
  auto call = Prepared(eFileTransferReceive, 100);
  Drain();
  std::lock_guard lock(manager_.Mutex());
  call->Transition(MsrpCall::receive_file);
  LogCapture log;
  // The peer ends its SEND after 14 of 100 bytes.
  call->OnChunk(FirstPiece("", 100), "0123456789", false);
  EXPECT_EQ(call->GetState(), MsrpCall::receive_file);
  // These 4 bytes after the earlier 10 make 14, and the end flag says that no more will come. The
  // first chunk was just as short of 100 but was accepted because it was not flagged as the last.
  call->OnChunk(FirstPiece("", 100), "abcd", true);
  EXPECT_TRUE(Logged(log, "Failed processing incoming file chunk"));
  EXPECT_TRUE(Logged(log, "local error= 49"));
  EXPECT_EQ(call->GetState(), MsrpCall::terminated);
  EXPECT_TRUE(manager_.IsGraylisted(kContact));
  EXPECT_TRUE(HasSlot(Drain(), 113));
}

TEST_F(MsrpCallFileTest, PollOutsideATransferDoesNothing) {
  // Polling does its work while a file is being sent. In these states the call waits for something
  // else or has ended, so a poll must neither move it nor log a transition.
  for (MsrpCall::State state : {MsrpCall::outgoing_file_session_create, MsrpCall::outgoing_file_invite, MsrpCall::wait_report,
                                MsrpCall::send_report, MsrpCall::terminated}) {
    SCOPED_TRACE(MsrpCall::StateName(state));
    auto call = Prepared(eFileTransferSend, 4);
    std::lock_guard lock(manager_.Mutex());
    // Moved before the capture starts, so a "Transition " line in the log could come from the poll
    // alone.
    call->Transition(state);
    LogCapture log;
    call->PollEvents();
    EXPECT_EQ(call->GetState(), state);
    EXPECT_FALSE(Logged(log, "Transition "));
  }
}

}  // namespace
}  // namespace qtx
