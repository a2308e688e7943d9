// MSRP call chat operations and the message handler: the CPIM envelope and the byte ranges
// the stack asks for, one outcome per message in its contact or chat-session form, the
// output queue (queued while the session is set up, sent in order, failed or cancelled with
// the call), is-composing notices, and the digest step of a file offer. Calls send over the
// MSRP manager's own stack to a second stack on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/call/user_default.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_table.h"
#include "engine/core/error_msg.h"
#include "engine/msrp/digest_thread.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_q850.h"
#include "msrp/msrp_limits.h"
#include "msrp/msrp_lines.h"
#include "msrp/msrp_message.h"
#include "msrp/msrp_stack.h"
#include "msrp/msrp_transport.h"
#include "sip/message/IsComposingContents.h"
#include "sip/message/SipMessage.h"

namespace qtx {

// The session fields a chat needs once its SIP dialog has set it up.
struct MsrpCallTestAccess {
  // Fills the three session fields without any SIP traffic. Composing support is derived from the
  // remote accept types, so it changes with them. The state is left alone: a test also needs a
  // Transition to established before messages go out directly. Callers hold the manager's mutex.
  static void Establish(MsrpCall& call, const sip::Data& sessionId, const MsrpAcceptTypeConfig& remote) {
    call.m_SessionId = sessionId;
    call.m_RemoteAcceptTypes = remote;
    call.m_RemoteComposingSupported = remote.IsComposingSupported();
  }
  static size_t Queued(const MsrpCall& call) { return call.m_OutputQueue.size(); }
  // Ownership of the thread moves to the call. Nothing here runs the digest step, so the test has
  // to call OnDigestReady itself afterwards.
  static void StartDigest(MsrpCall& call, std::unique_ptr<DigestThread> thread) {
    call.m_DigestThread = std::move(thread);
  }
};

namespace {

// Upper bound for each wait on the network or on a clean-up. The waiting loops stop as soon as
// their condition holds, so the full time is spent only when a test is about to fail.
constexpr auto kDeadline = std::chrono::seconds(20);

struct Delivery {
  int slot;
  std::string args;
};
// Guards g_deliveries. Both live at namespace scope because the callbacks are plain functions in a
// slot table and get no pointer to a fixture.
std::mutex g_mutex;
std::vector<Delivery> g_deliveries;

// As a non-template, this overload wins over the template for a const char*. It keeps a null
// pointer away from operator<<, where it would be undefined behaviour, and prints "(null)"
// instead.
void Put(std::ostringstream& out, const char* value) { out << (value == nullptr ? "(null)" : value); }
template <typename T>
void Put(std::ostringstream& out, T value) {
  out << value;
}
// Arguments are taken by value so that string literals decay to const char* and reach the
// null-aware Put. The fold runs left to right with an empty separator before the first item:
// Join(7, "a", 3) gives "7|a|3", and a single argument gives no bar.
template <typename... A>
std::string Join(A... args) {
  std::ostringstream out;
  const char* separator = "";
  ((out << separator, Put(out, args), separator = "|"), ...);
  return out.str();
}
void Add(int slot, std::string args) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_deliveries.push_back({slot, std::move(args)});
}
// The length is explicit, so zero bytes inside a body survive: the four bytes of "hi\0!" stay four
// bytes in the record.
std::string Bytes(const uint8_t* data, int32_t length) {
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// 123 and 124: (user, contact, chat, id, type, size, body[, code]); 60 and 61: (user,
// contact, id, size, body[, code]); 120 and 126: (chat[, code]); 113: (user data, id, code).
void ChatSent(qtx_id user, qtx_id contact, qtx_id chat, qtx_id id, const char* type, int32_t size,
              const uint8_t* body) {
  Add(123, Join(user, contact, chat, id, type, size, Bytes(body, size)));
}
void ChatFailed(qtx_id user, qtx_id contact, qtx_id chat, qtx_id id, const char* type, int32_t size,
                const uint8_t* body, int32_t code) {
  Add(124, Join(user, contact, chat, id, type, size, Bytes(body, size), code));
}
void ContactSent(qtx_id user, qtx_id contact, qtx_id id, int32_t size, const uint8_t* body) {
  Add(60, Join(user, contact, id, size, Bytes(body, size)));
}
void ContactFailed(qtx_id user, qtx_id contact, qtx_id id, int32_t size, const uint8_t* body, int32_t code) {
  Add(61, Join(user, contact, id, size, Bytes(body, size), code));
}
void ChatError(qtx_id chat, int32_t code) { Add(120, Join(chat, code)); }
void ChatEnded(qtx_id chat) { Add(126, Join(chat)); }
void FileError(qtx_id userData, qtx_id id, int32_t code) { Add(113, Join(userData, id, code)); }

// Slots that are not recorded keep the default callback and so leave no delivery. The casts remove
// type checking, so each function's parameters must match what its slot is called with, and the
// index must equal the number that function passes to Add.
std::vector<qtx_slot> RecordingTable() {
  std::vector<qtx_slot> t(kCallbackTableSlots, DefaultCallback());
  t[60] = reinterpret_cast<qtx_slot>(&ContactSent);
  t[61] = reinterpret_cast<qtx_slot>(&ContactFailed);
  t[113] = reinterpret_cast<qtx_slot>(&FileError);
  t[120] = reinterpret_cast<qtx_slot>(&ChatError);
  t[123] = reinterpret_cast<qtx_slot>(&ChatSent);
  t[124] = reinterpret_cast<qtx_slot>(&ChatFailed);
  t[126] = reinterpret_cast<qtx_slot>(&ChatEnded);
  return t;
}

// Installs the recording table; Drain delivers what is queued as the host's poll does.
class EventsTest : public ::testing::Test {
 protected:
  // Drain comes before the recording table is installed, so events still queued from an earlier
  // test are flushed first and do not show up in this test's deliveries.
  void SetUp() override {
    ErrorMap::SetEnabled(false);
    Drain();
    table_ = RecordingTable();
    ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
  }
  // The queue is a singleton that outlives the fixture, while table_ dies with it. Taking the
  // table away here comes before that vector is freed.
  void TearDown() override {
    ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_deliveries.clear();
  }
  // Poll runs before the lock is taken because the callbacks it triggers lock g_mutex in Add, and
  // std::mutex is not recursive. The swap empties the shared list, so each call returns only what
  // arrived since the previous one.
  static std::vector<Delivery> Drain() {
    ApplEventQueue::GetInstance().Poll();
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Delivery> out;
    out.swap(g_deliveries);
    return out;
  }
  static std::vector<int> Slots(const std::vector<Delivery>& deliveries) {
    std::vector<int> slots;
    for (const auto& d : deliveries) slots.push_back(d.slot);
    return slots;
  }

  std::vector<qtx_slot> table_;
};

using Handler = MsrpCall::MsrpMessageHandler;

sip::NameAddr Address(const char* display, const char* uri) { return sip::NameAddr(display, sip::Uri(uri)); }

// A received response or REPORT as the stack hands it over.
msrp::CMsrpMessage Answer(int method, int code) {
  // Paths and transaction id are fixed dummies: the tests hand the message straight to a handler,
  // so nothing has to look it up. The method tells a transaction response from a REPORT, which
  // matters for chunked messages.
  msrp::CMsrpMessage m("msrp://127.0.0.1:1/a;tcp", "msrp://127.0.0.1:2/b;tcp", "t1", '$', method);
  m.statusCode() = code;
  return m;
}

std::string Id(uint64_t v) { return std::to_string(v); }

// ---- the handler on its own ----

using HandlerTest = EventsTest;

TEST_F(HandlerTest, CpimEnvelopeNamesTheAddressesOfRecordAndServesEveryRange) {
  const sip::NameAddr alice = Address("Alice", "sip:alice@example.org:5070;transport=tcp");
  const sip::NameAddr bob = Address("", "sips:bob@example.net");
  // With no addresses the envelope starts at this blank line. The Content-Length inside counts the
  // body alone, 5 for "hello", whereas GetLength of a wrapped message counts envelope plus body.
  // In the expected From line the port and the transport parameter of the URI are gone.
  const std::string tail = "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n";
  struct Case {
    const sip::NameAddr* from;
    const sip::NameAddr* to;
    std::string header;
  } cases[] = {
      {&alice, &bob, "From: \"Alice\" <sip:alice@example.org>\r\nTo: <sips:bob@example.net>\r\n" + tail},
      {nullptr, &bob, "To: <sips:bob@example.net>\r\n" + tail},
      {&alice, nullptr, "From: \"Alice\" <sip:alice@example.org>\r\n" + tail},
      {nullptr, nullptr, tail},
  };
  for (const auto& c : cases) {
    Handler h(1, 2, 3, c.from, c.to, "text/plain", "hello", 5, 0);
    EXPECT_EQ(h.GetContentType(), "text/plain");
    h.WrapCpim();
    EXPECT_EQ(h.GetContentType(), "message/CPIM");
    const std::string wire = c.header + "hello";
    EXPECT_EQ(h.GetLength(), wire.size());
    sip::Data bytes;
    // Ranges are 1-based and include both ends, so 1 to GetLength() is the whole message. In the
    // loop below, cut = 1 asks for byte 1 alone and then for byte 2 to the end.
    EXPECT_EQ(h.GetData(bytes, 1, h.GetLength()), 0);
    EXPECT_EQ(bytes.str(), wire);
    // Every split into two chunks puts the same bytes back together.
    for (uint64_t cut = 1; cut < wire.size(); ++cut) {
      sip::Data first;
      sip::Data second;
      h.GetData(first, 1, cut);
      h.GetData(second, cut + 1, wire.size());
      ASSERT_EQ(first.str() + second.str(), wire) << cut;
    }
    h.OnLocalError(45);  // no event check here: keeps the destructor quiet
  }
  Drain();
}

TEST_F(HandlerTest, RangesOutsideTheMessageGiveNothing) {
  Handler plain(1, 2, 3, nullptr, nullptr, "text/plain", "abcdef", 6, 0);
  Handler wrapped(1, 2, 3, nullptr, nullptr, "text/plain", "abcdef", 6, 0);
  wrapped.WrapCpim();
  // Length of the envelope, which is also the 1-based position of its last byte, the '\n'. Body
  // byte 'a' is at header + 1 and 'f' at header + 6, so the range header to header + 2 straddles
  // the border and gives "\nab".
  const uint64_t header = wrapped.GetLength() - 6;
  struct Case {
    Handler* h;
    uint64_t first, last;
    std::string bytes;
  } cases[] = {
      {&plain, 0, 3, ""},
      {&plain, 1, 7, ""},
      {&plain, 4, 3, ""},
      {&plain, 2, 4, "bcd"},
      {&plain, 6, 6, "f"},
      {&wrapped, 1, 2, "\r\n"},  // inside the header only
      {&wrapped, header, header + 2, "\nab"},
      {&wrapped, header + 6, header + 6, "f"},
      {&wrapped, header + 6, header + 7, ""},
  };
  for (const auto& c : cases) {
    // The buffer starts non-empty to show that GetData clears it for a refused range too. A range
    // past the end is refused whole, not shortened: 1 to 7 of six bytes gives nothing. The result
    // is still 0, so the empty buffer is the only sign.
    sip::Data bytes("stale");
    EXPECT_EQ(c.h->GetData(bytes, c.first, c.last), 0);
    EXPECT_EQ(bytes.str(), c.bytes) << c.first << ".." << c.last;
  }
  plain.OnLocalError(45);
  wrapped.OnLocalError(45);
  Drain();
}

TEST_F(HandlerTest, EachMessageReportsOneOutcomeInTheFormItsFlagsChoose) {
  // A parsed SIP response for the OnSipError row. Its 486 must come out as the matching Q.850
  // cause, not as the SIP code itself.
  const std::unique_ptr<sip::SipMessage> busy(sip::SipMessage::make(
      sip::Data("SIP/2.0 486 Busy Here\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nTo: <sip:bob@example.net>;tag=2\r\n"
                "From: <sip:a@example.org>;tag=1\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n"),
      true));
  ASSERT_NE(busy, nullptr);

  struct Case {
    const char* name;
    uint32_t flags;
    bool wrap;
    std::function<void(Handler*)> act;  // may delete the handler (true below)
    bool deletes;
    int slot;
    int code;  // -1: a sent event
  } cases[] = {
      {"200", 0, false, [](Handler* h) { h->OnResponse(Answer(msrp::RESPONSE, 200), 200, "OK"); }, true, 123, -1},
      {"413", 0, false, [](Handler* h) { h->OnResponse(Answer(msrp::RESPONSE, 413), 413, "Too big"); }, true, 124, 17},
      {"wrapped 200", 0, true, [](Handler* h) { h->OnResponse(Answer(msrp::RESPONSE, 200), 200, "OK"); }, true, 123,
       -1},
      {"contact 200", 1, false, [](Handler* h) { h->OnResponse(Answer(msrp::REPORT, 200), 200, "OK"); }, true, 60, -1},
      {"contact 481", 1, false, [](Handler* h) { h->OnResponse(Answer(msrp::RESPONSE, 481), 481, ""); }, true, 61, 3},
      {"local 54 twice", 0, false, [](Handler* h) { h->OnLocalError(54); h->OnLocalError(53); }, false, 124,
       ErrorMap::GetCause(54)},
      {"SIP 486", 1, false, [&](Handler* h) { h->OnSipError(*busy); }, false, 61, SipCodeToQ850Cause(486)},
      {"cancelled by going", 0, false, [](Handler*) {}, false, 124, ErrorMap::GetCause(45)},
      {"outcome then another", 0, false, [](Handler* h) {
         h->OnLocalError(29);
         h->OnResponse(Answer(msrp::RESPONSE, 200), 200, "OK");  // logged only, then gone
       }, true, 124, ErrorMap::GetCause(29)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first three arguments are chat, user and contact, while the events list user, contact,
    // chat. For the "413" row the record is therefore "34|51|17|<id>|text/plain|4|<body>|17",
    // where the first 17 is the chat 0x11 and the last one the cause. Flags 0 picks slots 123 and
    // 124, flags 1 picks 60 and 61.
    auto* h = new Handler(0x11, 0x22, 0x33, nullptr, nullptr, "text/plain", "hi\0!", 4, c.flags);
    if (c.wrap) h->WrapCpim();
    // Read before the action runs, because OnResponse may delete the handler and h would then
    // dangle.
    const uint64_t id = h->GetId();
    c.act(h);
    // Handlers that the action left alive are deleted here. In the "cancelled by going" row this
    // delete is what raises the event: a handler destroyed without an outcome reports the cause of
    // error 45. In the rows that already had an outcome it must add nothing.
    if (!c.deletes) delete h;
    const auto events = Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].slot, c.slot);
    const std::string body("hi\0!", 4);
    // The event carries the message's own type and bytes, never the envelope.
    std::string args = c.slot == 123 || c.slot == 124 ? Join(0x22, 0x33, 0x11, id, "text/plain", 4, body)
                                                      : Join(0x22, 0x33, id, 4, body);
    if (c.code != -1) args += "|" + std::to_string(c.code);
    EXPECT_EQ(events[0].args, args);
  }
}

TEST_F(HandlerTest, ChunkedMessageStaysWithTheStackUntilItsReport) {
  // Ten bytes over the send limit, so the message needs more than one chunk. A 200 to a chunk then
  // settles only that chunk, and the handler has to live on until the REPORT.
  const std::string body(msrp::SendLimit.load() + 10, 'x');
  struct Case {
    const char* name;
    std::vector<int> chunkCodes;  // transaction responses to chunks, in order
    int reportCode;
    std::vector<int> slots;
  } cases[] = {
      {"delivered", {200, 200}, 200, {123}},
      {"a chunk refused", {200, 413}, 413, {124}},
      {"refused, then a success report", {415}, 200, {124}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* h = new Handler(1, 2, 3, nullptr, nullptr, "text/plain", body.data(), body.size(), 0);
    h->SetTransmitted();
    for (int code : c.chunkCodes) h->OnResponse(Answer(msrp::RESPONSE, code), code, "");
    sip::Data bytes;
    // After a refused chunk the stack is told to stop; otherwise it gets the bytes.
    const bool failed = std::find_if(c.chunkCodes.begin(), c.chunkCodes.end(), [](int x) { return x != 200; }) !=
                        c.chunkCodes.end();
    // -1 is distinct from the 0 with an empty buffer that a bad range gives: it ends the sending.
    // The first code other than 200 decides the outcome, so chunk code 415 followed by a 200
    // REPORT still yields a single 124.
    EXPECT_EQ(h->GetData(bytes, 1, 10), failed ? -1 : 0);
    EXPECT_EQ(bytes.size(), failed ? 0u : 10u);
    EXPECT_EQ(h->IsDone(), failed);
    h->OnResponse(Answer(msrp::REPORT, c.reportCode), c.reportCode, "");  // deletes it
    EXPECT_EQ(Slots(Drain()), c.slots);
  }
}

// ---- the call over a real MSRP session ----

// A second MSRP stack with a TCP listener on 127.0.0.1 and one passive session.
struct Peer : msrp::CMsrpHandler {
  // The port in the zeroed address is 0, so the system picks a free one and parallel runs do not
  // collide. The session can only be described after Bind, since its info carries the port really
  // bound.
  Peer() : stack(this, nullptr, 8192, 2048) {
    transport = std::make_shared<msrp::CTcpTransport>(msrp::CTcpTransport::TcpName);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, transport->Bind(reinterpret_cast<const sockaddr&>(address)));
    EXPECT_EQ(0, transport->Listen());
    stack.AddTransport(transport);
    msrp::CSessionInfo info;
    info.host = "127.0.0.1";
    info.port = sip::Data(transport->GetBoundPort());
    info.transportParameter = "tcp";
    info.scheme = "msrp";
    info.handler = this;
    info.transportName = "TCP";
    sessionId = stack.CreateSession(info);
  }
  void OnMessage(const msrp::CMsrpMessage& message) override {
    // Responses, reports and SENDs without a body are skipped. MSRP allows an empty SEND, for
    // instance to open a session, and counting it would upset the tests that wait for a number of
    // received messages.
    if (message.methodType() != msrp::SEND || message.body().empty()) return;
    const auto* type = message.Header(msrp::h_ContentType);
    received.push_back({type != nullptr ? type->value().str() : "", message.body().str()});
  }
  void OnResponse(const msrp::CMsrpMessage&) override {}
  sip::Data Url() const {
    return "msrp://127.0.0.1:" + sip::Data(transport->GetBoundPort()) + "/" + sessionId + ";tcp";
  }
  // Bodies of the composing notices received, as "active/60" or "idle/60".
  std::vector<std::string> Notices() const {
    std::vector<std::string> out;
    for (const auto& [type, body] : received) {
      if (type != "application/im-iscomposing+xml") continue;
      sip::IsComposingContents notice;
      EXPECT_TRUE(sip::IsComposingContents::ParseIsComposing(notice, body));
      out.push_back(std::string(notice.state() == 1 ? "active/" : "idle/") + std::to_string(notice.refresh()));
    }
    return out;
  }
  // The counterpart of Notices: each received body lands in exactly one of the two lists, in order
  // of arrival. The order between a text and a notice is lost here, so a test that cares about it
  // must look at received.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& [type, body] : received) {
      if (type != "application/im-iscomposing+xml") out.push_back(type + ":" + body);
    }
    return out;
  }

  msrp::CMsrpStack stack;
  std::shared_ptr<msrp::CTcpTransport> transport;
  sip::Data sessionId;
  std::vector<std::pair<std::string, std::string>> received;  // (content type, body) of each SEND
};

// What the call's own session handler sees (the call's own stack callbacks are not under test).
struct SessionEvents : msrp::CMsrpHandler {
  void OnMessage(const msrp::CMsrpMessage&) override {}
  void OnResponse(const msrp::CMsrpMessage&) override {}
};

// A running MSRP manager of a SIP call manager without transports, and a chat call of it.
class ChatCallTest : public EventsTest {
 protected:
  ChatCallTest() : scm_(nullptr, nullptr, -1, -1, -1, false) {}

  // The manager gets its DUM before Init, and EnsureTcpTransport opens the port that Connect later
  // reads with GetTcpPort. The call starts idle with the default remote accept types, which reach
  // it only through Establish.
  void SetUp() override {
    EventsTest::SetUp();
    manager_ = std::make_unique<MsrpManager>(&scm_);
    manager_->SetDum(&scm_.Dum());
    ASSERT_EQ(manager_->Init(), 0);
    manager_->EnsureTcpTransport();
    user_ = std::make_shared<UserDefault>();
    call_ = NewCall(7);
    remote_.SetDefaults();
  }
  // The calls are ended under the manager's mutex, but the inner block releases it before the
  // waits. WaitRemoved only polls and sleeps, so the removal has to come from another thread. The
  // manager goes before the base class takes the callback table away.
  void TearDown() override {
    {
      std::lock_guard lock(manager_->Mutex());
      call_.reset();
      manager_->TerminateAllCalls(-1);
    }
    // The clean-up tasks of the hung-up calls name the manager: it must outlive them. A call
    // still idle had nothing to clean up and is dropped here.
    for (uint64_t id : ids_) {
      const auto call = manager_->GetCall(id);
      if (call != nullptr && call->GetState() == MsrpCall::idle) manager_->RemoveCall(id);
      EXPECT_TRUE(WaitRemoved(id));
    }
    manager_.reset();
    EventsTest::TearDown();
  }
  // Registration makes the call findable by GetCall, and the remembered id lets TearDown wait for
  // its removal even when the test has dropped its own pointer. The contact number reappears in
  // contact events and in the graylist check.
  std::shared_ptr<MsrpCall> NewCall(int64_t contact) {
    auto call = manager_->CreateCall(user_, contact, sip::NameAddr("Bob", sip::Uri("sip:bob@example.net")));
    EXPECT_TRUE(manager_->RegisterCall(call));
    ids_.push_back(call->GetId());
    return call;
  }
  bool WaitRemoved(uint64_t id) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (manager_->GetCall(id) != nullptr) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // The call's session towards the peer, answered once the stack has connected.
  void Connect() {
    msrp::CSessionInfo info;
    info.host = "127.0.0.1";
    info.port = sip::Data(manager_->GetTcpPort());
    info.transportParameter = "tcp";
    info.scheme = "msrp";
    info.handler = &session_;
    info.transportName = "TCP";
    std::lock_guard lock(manager_->Mutex());
    sessionId_ = manager_->Stack().CreateActiveSession(peer_.Url(), info);
    MsrpCallTestAccess::Establish(*call_, sessionId_, remote_);
  }
  // Both stacks share one descriptor set, so a single select of at most 5 ms wakes for traffic on
  // either side. Both are then processed on the test's thread, which is why peer_.received is read
  // without a lock.
  void Pass() {
    sip::FdSet fdset;
    manager_->BuildFdSet(fdset);
    peer_.stack.BuildFdSet(fdset);
    fdset.selectMilliSeconds(5);
    manager_->Process(fdset);
    peer_.stack.Process(fdset);
  }
  // The condition is checked before each pass, so one that already holds costs no network step.
  // False means the deadline went by.
  bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pass();
    }
    return true;
  }
  // Passes until n events are queued or the deadline; then delivers them.
  std::vector<Delivery> EventsAfter(size_t n) {
    // A timeout is not reported here: it shows as too few events in the caller's size check. The
    // twenty passes that follow give a surplus event time to arrive, so that it makes the same
    // check fail.
    Until([&] { return ApplEventQueue::GetInstance().Size() >= n; });
    for (int i = 0; i < 20; ++i) Pass();  // nothing more may follow
    return Drain();
  }
  template <class F>
  auto Locked(F&& f) {
    std::lock_guard lock(manager_->Mutex());
    return f(*call_);
  }
  // Zero means only that the call accepted the message. A failure to deliver it comes later as an
  // event carrying the returned id, as in the test with an unknown session.
  uint64_t Send(const std::string& text, uint32_t flags = 0, const char* type = "text/plain") {
    uint64_t id = 0;
    EXPECT_EQ(Locked([&](MsrpCall& c) { return c.SendCustomMessage(type, text.size(), text.data(), &id, flags); }), 0);
    return id;
  }

  // Declared before manager_, which keeps its address, so the SIP call manager is built first and
  // destroyed last.
  SipCallManager scm_;
  std::unique_ptr<MsrpManager> manager_;
  std::shared_ptr<UserDefault> user_;
  std::shared_ptr<MsrpCall> call_;
  MsrpAcceptTypeConfig remote_;
  sip::Data sessionId_;
  Peer peer_;
  SessionEvents session_;
  std::vector<uint64_t> ids_;  // every call the test registered
};

TEST_F(ChatCallTest, MessagesAreRefusedInStatesThatCannotCarryThem) {
  struct Case {
    MsrpCall::State state;
    int result;
  } cases[] = {
      {MsrpCall::idle, -2},
      {MsrpCall::outgoing_init, -2},
      {MsrpCall::incoming_chat_request, -2},
      {MsrpCall::incoming_session_create, -2},
      {MsrpCall::send_file, -2},
      {MsrpCall::terminated, -2},
      {MsrpCall::outgoing_session_create, 0},
      {MsrpCall::outgoing_invite, 0},
  };
  // One call goes through all the rows, so the queue grows: it stays 0 over the refused states,
  // then becomes 1 and 2 in the two session set-up states. Queuing alone raises no event.
  size_t queued = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(MsrpCall::StateName(c.state));
    uint64_t id = 12345;
    Locked([&](MsrpCall& call) {
      call.Transition(c.state);
      EXPECT_EQ(call.SendCustomMessage("text/plain", 2, "hi", &id, 0), c.result);
      return 0;
    });
    if (c.result != 0) {
      EXPECT_EQ(id, 12345u);  // no handle given
    } else {
      EXPECT_NE(id, 12345u);
      ++queued;
    }
    EXPECT_EQ(Locked([](MsrpCall& call) { return MsrpCallTestAccess::Queued(call); }), queued);
    EXPECT_TRUE(Drain().empty());
  }
}

TEST_F(ChatCallTest, QueuedMessagesGoOutInOrderOnceEstablished) {
  Locked([](MsrpCall& c) {
    c.SetFlags(0);
    c.Transition(MsrpCall::outgoing_invite);
    return 0;
  });
  const uint64_t first = Send("one");
  const uint64_t second = Send("two", 1);  // its outcome as the contact's
  Locked([](MsrpCall& c) { return c.SetLocalComposingState(true, 0); });  // recorded, not sent yet
  // Ten passes give a message sent too early the chance to reach the peer before the check that
  // nothing has.
  for (int i = 0; i < 10; ++i) Pass();
  EXPECT_TRUE(peer_.received.empty());
  Connect();
  Locked([](MsrpCall& c) {
    c.Transition(MsrpCall::established);
    return c.ProcessOutputQueueAndComposing();
  });
  ASSERT_TRUE(Until([&] { return peer_.received.size() >= 3; }));
  EXPECT_EQ(peer_.Texts(), (std::vector<std::string>{"text/plain:one", "text/plain:two"}));
  EXPECT_EQ(peer_.Notices(), (std::vector<std::string>{"active/60"}));
  EXPECT_EQ(peer_.received.back().first, "application/im-iscomposing+xml");  // after the messages
  // The peer answers in an order of its own; each message has its one outcome.
  const auto events = EventsAfter(3);
  ASSERT_EQ(events.size(), 3u);
  // The searched parts start with a bar so that an id cannot match the tail of a longer one:
  // "|12|" is not found in "|112|".
  const auto count = [&](int slot, const std::string& part) {
    return std::count_if(events.begin(), events.end(), [&](const Delivery& d) {
      return d.slot == slot && d.args.find(part) != std::string::npos;
    });
  };
  EXPECT_EQ(count(123, "|" + Id(first) + "|text/plain|3|one"), 1);
  EXPECT_EQ(count(60, "|" + Id(second) + "|3|two"), 1);
  EXPECT_EQ(count(123, "|application/im-iscomposing+xml|"), 1);
}

TEST_F(ChatCallTest, TypesThePeerTakesOnlyWrappedGoInCpimOrFail) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> types;  // (type, 0 direct / 1 wrapped)
    bool sent;
    std::string wire;  // content type at the peer
  } cases[] = {
      {"direct", {{"text/plain", 0}}, true, "text/plain"},
      {"wrapped", {{"message/CPIM", 0}, {"text/plain", 1}}, true, "message/CPIM"},
      {"wrapped without CPIM", {{"text/html", 0}, {"text/plain", 1}}, false, ""},
      {"not listed", {{"text/html", 0}}, false, ""},
  };
  Connect();
  Locked([](MsrpCall& c) {
    c.SetFlags(0);
    c.Transition(MsrpCall::established);
    return 0;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row replaces the accept list and establishes the call again with the same session id,
    // so one connection serves the whole table. A type marked as wrapped only can be sent only if
    // message/CPIM is listed too.
    remote_.Clear();
    for (const auto& [type, kind] : c.types) remote_.Add(type, kind, false);
    Locked([&](MsrpCall& call) {
      MsrpCallTestAccess::Establish(call, sessionId_, remote_);
      return 0;
    });
    peer_.received.clear();
    const uint64_t id = Send("hello");
    const auto events = EventsAfter(1);
    ASSERT_EQ(events.size(), 1u);
    if (!c.sent) {
      EXPECT_EQ(events[0].slot, 124);
      EXPECT_NE(events[0].args.find("|" + Id(id) + "|text/plain|5|hello|" + std::to_string(ErrorMap::GetCause(54))),
                std::string::npos)
          << events[0].args;
      EXPECT_TRUE(peer_.received.empty());
      continue;
    }
    EXPECT_EQ(events[0].slot, 123);
    // The event reports the message as the caller gave it, type text/plain and 5 bytes, even when
    // the peer received a longer message/CPIM body.
    EXPECT_NE(events[0].args.find("|text/plain|5|hello"), std::string::npos) << events[0].args;
    ASSERT_EQ(peer_.received.size(), 1u);
    EXPECT_EQ(peer_.received[0].first, c.wire);
    const std::string& body = peer_.received[0].second;
    EXPECT_EQ(body.substr(body.size() - 5), "hello");
    EXPECT_EQ(body.find("Content-Type: text/plain\r\n") != std::string::npos, c.wire == "message/CPIM") << body;
  }
}

TEST_F(ChatCallTest, MessageTheStackCannotSendFailsWithInternalError) {
  Locked([&](MsrpCall& c) {
    MsrpCallTestAccess::Establish(c, "no-such-session", remote_);
    c.Transition(MsrpCall::established);
    return 0;
  });
  const uint64_t id = Send("lost", 1);
  // Drained without a single pass: an unknown session id makes the stack refuse at once, so the
  // failure is queued before Send returns.
  const auto events = Drain();
  ASSERT_EQ(Slots(events), (std::vector<int>{61}));
  EXPECT_EQ(events[0].args, Join(user_->GetId(), 7, id, 4, "lost", ErrorMap::GetCause(53)));
}

TEST_F(ChatCallTest, EndingTheCallFailsTheQueueFirst) {
  struct Case {
    const char* name;
    int32_t flags;
    MsrpCall::State state;
    std::function<void(MsrpCall&)> end;
    int code;                     // of each queued message
    std::vector<int> tail;        // what follows the message failures
  } cases[] = {
      {"hang-up", 0, MsrpCall::outgoing_invite, [](MsrpCall& c) { c.Hangup(); }, ErrorMap::GetCause(45), {126}},
      {"hang-up, contact mode", 1, MsrpCall::outgoing_invite, [](MsrpCall& c) { c.Hangup(); },
       ErrorMap::GetCause(45), {}},
      {"local failure", 0, MsrpCall::outgoing_session_create,
       [](MsrpCall& c) { c.FailOutputQueue(11, __FILE__, __LINE__, "test"); }, ErrorMap::GetCause(11), {120}},
      {"local failure, contact mode", 1, MsrpCall::outgoing_session_create,
       [](MsrpCall& c) { c.FailOutputQueue(11, __FILE__, __LINE__, "test"); }, ErrorMap::GetCause(11), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ending a call is final, so each row needs a fresh one. Contact 8 keeps these calls apart
    // from the fixture's call with contact 7.
    auto call = NewCall(8);
    std::vector<uint64_t> ids(2);
    {
      std::lock_guard lock(manager_->Mutex());
      call->SetFlags(c.flags);
      call->Transition(c.state);
      // The messages' own flags choose their event form, whatever the call's mode.
      ASSERT_EQ(call->SendCustomMessage("text/plain", 1, "a", &ids[0], 0), 0);
      ASSERT_EQ(call->SendCustomMessage("text/plain", 1, "b", &ids[1], 0), 0);
      c.end(*call);
      EXPECT_EQ(MsrpCallTestAccess::Queued(*call), 0u);
    }
    const auto events = Drain();
    // The messages fail first, in the order they were queued. Only then comes the call's own
    // event: 126 after a hang-up, 120 after a local failure, and none in contact mode.
    std::vector<int> expected = {124, 124};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    ASSERT_EQ(Slots(events), expected);
    EXPECT_NE(events[0].args.find("|" + Id(ids[0]) + "|text/plain|1|a|" + std::to_string(c.code)), std::string::npos);
    EXPECT_NE(events[1].args.find("|" + Id(ids[1]) + "|text/plain|1|b|" + std::to_string(c.code)), std::string::npos);
    if (!c.tail.empty() && c.tail[0] == 120) { EXPECT_EQ(events[2].args, Join(call->GetId(), ErrorMap::GetCause(11))); }
    if (!c.tail.empty() && c.tail[0] == 126) { EXPECT_EQ(events[2].args, Join(call->GetId())); }
    // A hang-up cleans the call up, which removes it from the manager.
    if (c.state == MsrpCall::outgoing_invite) {
      // The id is saved before the test lets go of its pointer. Calls of the local failure rows
      // are not waited for here; TearDown terminates them.
      const uint64_t id = call->GetId();
      call.reset();
      EXPECT_TRUE(WaitRemoved(id));
    }
  }
}

TEST_F(ChatCallTest, FailureOfAFileCallReachesItsTransfer) {
  Locked([](MsrpCall& c) {
    // The queue is empty, yet the failure is still reported. In a file state it goes out as the
    // file event 113 and not as the chat error 120.
    c.Transition(MsrpCall::outgoing_file_session_create);
    c.FailOutputQueue(50, __FILE__, __LINE__, "test");
    return 0;
  });
  const auto events = Drain();
  ASSERT_EQ(Slots(events), (std::vector<int>{113}));
  EXPECT_NE(events[0].args.find("|" + std::to_string(ErrorMap::GetCause(50))), std::string::npos) << events[0].args;
}

TEST_F(ChatCallTest, ComposingNoticesFollowTheLocalState) {
  Connect();
  Locked([](MsrpCall& c) {
    c.SetFlags(0);
    c.Transition(MsrpCall::established);
    return 0;
  });
  // Returns 0 also when the state does not change, so the result does not tell whether a notice
  // went out. Only the peer's count does.
  const auto set = [&](bool active) { return Locked([&](MsrpCall& c) { return c.SetLocalComposingState(active, 0); }); };
  EXPECT_EQ(set(true), 0);
  EXPECT_EQ(set(true), 0);  // no change: nothing sent
  EXPECT_EQ(set(false), 0);
  Send("x");
  EXPECT_EQ(set(true), 0);
  Send("y");  // ends the composing state without a notice
  EXPECT_EQ(set(true), 0);
  // Six SENDs: active, idle, "x", active, "y", active. The repeated set(true) adds none, and "y"
  // resets the state silently, which is why the last set(true) sends a notice again instead of
  // being taken as no change.
  ASSERT_TRUE(Until([&] { return peer_.received.size() >= 6; }));
  EXPECT_EQ(Slots(EventsAfter(6)), std::vector<int>(6, 123));
  EXPECT_EQ(peer_.Notices(), (std::vector<std::string>{"active/60", "idle/60", "active/60", "active/60"}));
  // The timer ends the state without a notice, so going active sends again.
  Locked([](MsrpCall& c) {
    c.OnLocalComposingTimeout();
    return 0;
  });
  EXPECT_EQ(set(true), 0);
  ASSERT_TRUE(Until([&] { return peer_.Notices().size() >= 5; }));
  EXPECT_EQ(peer_.Notices().back(), "active/60");
  // Every notice gets its outcome as a chat-session message (flags 0).
  EXPECT_EQ(Slots(EventsAfter(1)), (std::vector<int>{123}));
}

TEST_F(ChatCallTest, AcceptAndRejectOnlyAnOfferedChat) {
  struct Case {
    MsrpCall::State state;
    const char* log;
  } cases[] = {
      {MsrpCall::idle, "Invalid state"},
      {MsrpCall::established, "Invalid state"},
      {MsrpCall::incoming_chat_request, "Server handle invalid"},  // no INVITE session behind it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(MsrpCall::StateName(c.state));
    Locked([&](MsrpCall& call) {
      // Both calls fail with -2 in each row and must leave the state as it was, even for the
      // offered chat, where the state fits but there is no INVITE session to answer.
      call.Transition(c.state);
      EXPECT_EQ(call.ChatSessionAccept(0), -2);
      EXPECT_EQ(call.ChatSessionReject(), -2);
      EXPECT_EQ(call.GetState(), c.state);
      return 0;
    });
  }
  EXPECT_TRUE(Drain().empty());
}

TEST_F(ChatCallTest, DigestFailureFailsTheFileCall) {
  // Atomic because the digest thread sets it while this thread polls it. Waiting for it makes sure
  // the digest has already failed when OnDigestReady looks at the result.
  std::atomic<bool> done{false};
  auto thread = std::make_unique<DigestThread>("/nonexistent/vorlan-file", 1, [&] { done = true; });
  ASSERT_TRUE(thread->Start());
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(done);
  const uint64_t id = call_->GetId();
  Locked([&](MsrpCall& c) {
    // The step acts on a call in the digest state, so that state is set before the thread is
    // handed over. Termination is immediate: the state and the empty session id are checked under
    // the same lock.
    c.Transition(MsrpCall::outgoing_file_digest);
    MsrpCallTestAccess::StartDigest(c, std::move(thread));
    c.OnDigestReady();
    EXPECT_EQ(c.GetState(), MsrpCall::terminated);
    EXPECT_EQ(c.GetSessionId(), "");
    return 0;
  });
  const auto events = Drain();
  ASSERT_EQ(Slots(events), (std::vector<int>{113}));
  EXPECT_NE(events[0].args.find("|" + std::to_string(ErrorMap::GetCause(50))), std::string::npos) << events[0].args;
  EXPECT_TRUE(manager_->IsGraylisted(7));
  // Its clean-up removes it from the manager; a second step finds nothing to do.
  Locked([](MsrpCall& c) {
    // The call object is still alive through call_, even if the manager has already removed its
    // entry. A late digest notification must therefore cope with a terminated call.
    c.OnDigestReady();
    return 0;
  });
  EXPECT_TRUE(WaitRemoved(id));
}

}  // namespace
}  // namespace qtx
