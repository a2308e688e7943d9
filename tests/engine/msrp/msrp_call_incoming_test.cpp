// Receiving side of an MSRP call: SEND chunks put back together into one received-message
// event (chat-session and contact-message forms), CPIM senders and dates, stale and
// unfinished messages, the success REPORT over a real session to a second stack on
// 127.0.0.1, the peer's is-composing notices and their time-out, requests in other states;
// then an incoming MSRP INVITE becoming a call through the SIP call manager's dialog set.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <chrono>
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
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_test_support.h"
#include "engine/sip/handled_dialog_set.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_user.h"
#include "msrp/msrp_message.h"
#include "msrp/msrp_stack.h"
#include "msrp/msrp_transport.h"
#include "sip/message/SipMessage.h"

namespace qtx {

// Reaches the call's private session id and composing table, and makes the conversion to the
// stack's handler interface here, so that the tests need no public accessors for them.
struct MsrpCallTestAccess {
  static void SetSession(MsrpCall& call, const sip::Data& sessionId) { call.m_SessionId = sessionId; }
  static bool RemoteActive(MsrpCall& call, int64_t contact) { return call.m_RemoteComposing[contact].active; }
  static msrp::CMsrpHandler* Handler(MsrpCall& call) { return &call; }
};

namespace {

using hooktest::LogCapture;
using msrptest::Join;

// Upper limit for the socket loop of the REPORT test. If no report arrives, the loop ends after
// this time and the comparison fails instead of the test hanging.
constexpr auto kDeadline = std::chrono::seconds(20);
constexpr int64_t kContact = 7;

// One recorded callback: the slot it came through and its arguments as text joined with "|", so
// that a test can compare a whole event as a single string.
struct Delivery {
  int slot;
  std::string args;
};
// Guards g_deliveries. Both are globals because the callbacks are plain C functions that get no
// pointer back to the running test.
std::mutex g_mutex;
std::vector<Delivery> g_deliveries;

void Add(int slot, std::string args) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_deliveries.push_back({slot, std::move(args)});
}

// 59: (user, contact, user part, display name, type, size, body); 62: (user, contact, user
// part, display name, state, type, last-active); 122: (user, contact, chat, user part,
// display name, uri, type, size, body, date); 125: (user, chat, contact, user part, display
// name, uri, state).
void ContactMessage(qtx_id user, qtx_id contact, const char* part, const char* name, const char* type, int32_t size,
                    const uint8_t* body) {
  // The body is a pointer with a length, not a terminated string, so it is copied by size before
  // the callback returns.
  Add(59, Join(user, contact, part, name, type, size,
               std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(size))));
}
void ContactComposing(qtx_id user, qtx_id contact, const char* part, const char* name, int32_t state,
                      const char* type, const char* last) {
  Add(62, Join(user, contact, part, name, state, type, last));
}
// The last integer is left unnamed and is not recorded, so no expected row can check it.
void ChatMessage(qtx_id user, qtx_id contact, qtx_id chat, const char* part, const char* name, const char* uri,
                 const char* type, int32_t size, const char* body, const char* date, int32_t) {
  Add(122, Join(user, contact, chat, part, name, uri, type, size, std::string(body, static_cast<size_t>(size)), date));
}
void ChatComposing(qtx_id user, qtx_id chat, qtx_id contact, const char* part, const char* name, const char* uri,
                   int32_t state) {
  Add(125, Join(user, chat, contact, part, name, uri, state));
}

// Fills each slot with the default callback first, so an event that these tests do not watch still
// has something to call. The four recorders then replace their slots by number. The casts drop the
// signatures, so each recorder's parameter list has to match the one its slot is called with.
std::vector<qtx_slot> RecordingTable() {
  std::vector<qtx_slot> t(kCallbackTableSlots, DefaultCallback());
  t[59] = reinterpret_cast<qtx_slot>(&ContactMessage);
  t[62] = reinterpret_cast<qtx_slot>(&ContactComposing);
  t[122] = reinterpret_cast<qtx_slot>(&ChatMessage);
  t[125] = reinterpret_cast<qtx_slot>(&ChatComposing);
  return t;
}

// Describes one SEND piece. The range is written "first-last/total", counted from 1. The flag is
// the MSRP continuation flag: '+' when more chunks follow, '$' on the last one, and 0 here for a
// request whose end has not arrived yet.
struct ChunkSpec {
  const char* messageId;
  const char* range;  // null: none
  std::string body;
  char flag;
  const char* contentType = "text/plain";  // null: none
  const char* successReport = nullptr;
};

// A received SEND piece as the session hands it to the call.
msrp::CMsrpMessage Chunk(const ChunkSpec& c, const char* transaction = "t1", int method = msrp::SEND) {
  // The two paths are fixed placeholders, since the tests hand the message straight to the call
  // and no stack routes it. The transaction id tells one request from the next, which is why later
  // chunks pass "t2", "t3" and so on.
  msrp::CMsrpMessage m("msrp://127.0.0.1:1/a;tcp", "msrp://127.0.0.1:2/b;tcp", transaction, c.flag, method);
  m.request() = true;
  // A null field adds no header at all, which is a different case from a header with an empty
  // value.
  if (c.messageId != nullptr) m.AddHeader(msrp::HT_MessageId, "Message-ID", c.messageId);
  if (c.range != nullptr) m.AddHeader(msrp::HT_ByteRange, "Byte-Range", c.range);
  if (c.contentType != nullptr) m.AddHeader(msrp::HT_ContentType, "Content-Type", c.contentType);
  if (c.successReport != nullptr) m.AddHeader(msrp::HT_SuccessReport, "Success-Report", c.successReport);
  m.body() = sip::Data(c.body);
  // Marks the request as complete. The large-request test overwrites this with MessagePartial for
  // its first piece.
  m.state() = msrp::MessageReceived;
  return m;
}

// Builds an is-composing document. Without a refresh or type the element is left out entirely, so
// the receiver has to manage without it.
std::string Composing(const char* state, const char* refresh = nullptr, const char* type = nullptr) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">\n<state>";
  xml += state;
  xml += "</state>\n";
  if (type != nullptr) xml += std::string("<contenttype>") + type + "</contenttype>\n";
  if (refresh != nullptr) xml += std::string("<refresh>") + refresh + "</refresh>\n";
  return xml + "</isComposing>\n";
}

// A CPIM body has two header blocks: the message headers up to the first blank line, then the MIME
// header of the wrapped content up to the second. With body "hello" the expected events report
// size 5, the wrapped part alone, and the inner content type.
std::string Cpim(const std::string& headers, const std::string& type, const std::string& body) {
  return headers + "\r\n\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

// A second MSRP stack on 127.0.0.1 with one passive session; keeps the REPORTs it receives.
struct Peer : msrp::CMsrpHandler {
  // The address is zeroed, so its port is 0 and the system picks a free one at Bind. The port
  // therefore has to be read back after binding, both for the session info and for Url.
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
  void OnMessage(const msrp::CMsrpMessage& message) override { Record(message); }
  // A REPORT for a message this stack never sent comes here.
  void OnResponse(const msrp::CMsrpMessage& message) override { Record(message); }
  // Keeps REPORT requests and drops other methods. A missing header is stored as empty text, so it
  // shows up in the comparison instead of crashing the test.
  void Record(const msrp::CMsrpMessage& message) {
    if (message.methodType() != msrp::REPORT) return;
    const auto* id = message.Header(msrp::h_MessageId);
    const auto* status = message.Header(msrp::h_Status);
    const auto* range = message.Header(msrp::h_ByteRange);
    reports.push_back(Join(id != nullptr ? id->value().c_str() : "", status != nullptr ? status->value().c_str() : "",
                           range != nullptr ? range->value().c_str() : ""));
  }
  // The path an active session connects to. It combines the port chosen at Bind with the session
  // id made by the stack, so it is valid only once the constructor has finished.
  sip::Data Url() const {
    return "msrp://127.0.0.1:" + sip::Data(transport->GetBoundPort()) + "/" + sessionId + ";tcp";
  }

  msrp::CMsrpStack stack;
  std::shared_ptr<msrp::CTcpTransport> transport;
  sip::Data sessionId;
  std::vector<std::string> reports;  // "message id|status|byte range"
};

// A running MSRP manager of a SIP call manager without transports or thread, and one
// registered call of a live account with contact 7 and target "Bob" <sip:bob@example.net>.
class IncomingTest : public ::testing::Test {
 protected:
  IncomingTest() : scm_(nullptr, nullptr, -1, -1, -1, false) {}

  void SetUp() override {
    // Flushes events still queued from earlier work before the recording table is installed, so
    // they cannot appear among this test's deliveries.
    ApplEventQueue::GetInstance().Poll();
    table_ = RecordingTable();
    // Only the raw pointer is passed, so table_ has to stay alive and unresized until TearDown
    // sets the table back to null.
    ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
    manager_ = std::make_unique<MsrpManager>(&scm_);
    manager_->SetDum(&scm_.Dum());
    ASSERT_EQ(manager_->Init(), 0);
    user_ = std::make_shared<UserDefault>();
    call_ = manager_->CreateCall(user_, kContact, sip::NameAddr("Bob", sip::Uri("sip:bob@example.net")));
    ASSERT_TRUE(manager_->RegisterCall(call_));
    // The ids differ from run to run, so the expected rows are built from these texts rather than
    // from fixed numbers.
    userId_ = std::to_string(user_->GetId());
    chatId_ = std::to_string(call_->GetId());
  }
  void TearDown() override {
    {
      // The calls are ended under the manager's lock, and the inner scope releases it before the
      // timer queue is drained, because queued steps take the same lock.
      std::lock_guard lock(manager_->Mutex());
      call_.reset();
      manager_->TerminateAllCalls(-1);
    }
    // The calls' clean-up posts their removal, which names the manager.
    EXPECT_TRUE(msrptest::DrainTimerQueue());
    manager_.reset();
    ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_deliveries.clear();
  }

  // Established; chat: the chat-session form, else the contact-message form.
  void Establish(bool chat) {
    // Puts the call straight into established with no signalling. Flags 0 give events 122 and 125,
    // the default flags give 59 and 62. It can be called again on the same call, so one test can
    // run through both forms.
    std::lock_guard lock(manager_->Mutex());
    call_->SetFlags(chat ? 0 : MsrpCall::kDefaultFlags);
    call_->Transition(MsrpCall::established);
  }
  // ProcessChatChunk's own answer for the piece.
  int Receive(const ChunkSpec& spec, const char* transaction = "t1") {
    // Bypasses OnMessage, and with it the state check and the logging there, to get at the return
    // code: 0 for an accepted piece, -2 for a dropped one.
    std::lock_guard lock(manager_->Mutex());
    return call_->ProcessChatChunk(Chunk(spec, transaction));
  }
  // Hands the piece to the call as the stack does.
  void Deliver(const ChunkSpec& spec, const char* transaction = "t1") {
    std::lock_guard lock(manager_->Mutex());
    call_->OnMessage(Chunk(spec, transaction));
  }
  static std::vector<Delivery> Drain() {
    // Poll runs the recording callbacks, which lock g_mutex in Add. It therefore has to come
    // before the lock below, as a std::mutex cannot be taken twice by one thread.
    ApplEventQueue::GetInstance().Poll();
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Delivery> out;
    // The swap leaves the shared list empty, so each Drain returns just the events since the
    // previous one.
    out.swap(g_deliveries);
    return out;
  }
  static std::vector<std::string> Rows(const std::vector<Delivery>& deliveries) {
    std::vector<std::string> rows;
    for (const auto& d : deliveries) rows.push_back(std::to_string(d.slot) + ":" + d.args);
    return rows;
  }
  // The expected composing event of the chat-session form for the call's own target. State 1 means
  // composing and 0 means idle.
  std::string BobChat(int state) const {
    return "125:" + userId_ + "|" + chatId_ + "|7|bob|Bob|sip:bob@example.net|" + std::to_string(state);
  }
  // The contact-message counterpart. This form also carries the content type being composed, which
  // the chat form does not have.
  std::string BobContact(int state, const char* type = "", const char* last = "") const {
    return "62:" + userId_ + "|7|bob|Bob|" + std::to_string(state) + "|" + type + "|" + last;
  }

  // Declared before manager_, which holds a pointer to it, so that it is destroyed after the
  // manager.
  SipCallManager scm_;
  std::unique_ptr<MsrpManager> manager_;
  std::shared_ptr<UserDefault> user_;
  std::shared_ptr<MsrpCall> call_;
  std::vector<qtx_slot> table_;
  std::string userId_;
  std::string chatId_;
};

// ---- reassembly into received events ----

TEST_F(IncomingTest, ThreeChunksMakeOneMessageAndALateChunkIsStale) {
  struct Case {
    bool chat;
    std::vector<std::string> events;
  };
  // Thirty characters, sent as three chunks of ten. Byte-Range counts from 1 and substr from 0, so
  // the range 11-20 is substr(10, 10).
  const std::string body = "0123456789abcdefghijKLMNOPQRST";
  const Case cases[] = {
      {true,
       {BobChat(0), "122:" + userId_ + "|7|" + chatId_ + "|bob|Bob|sip:bob@example.net|text/plain|30|" + body + "|"}},
      {false, {BobContact(0), "59:" + userId_ + "|7|bob|Bob|text/plain|30|" + body}},
  };
  for (const Case& c : cases) {
    Establish(c.chat);
    LogCapture log;
    // Both passes use the same call, which remembers finished message ids. A shared id would make
    // the second pass's chunks stale.
    const std::string id = c.chat ? "chat1" : "contact1";
    Deliver({id.c_str(), "1-10/30", body.substr(0, 10), '+'});
    Deliver({id.c_str(), "11-20/30", body.substr(10, 10), '+'}, "t2");
    EXPECT_TRUE(Drain().empty()) << c.chat;
    // The '$' chunk completes the message. Two events follow: the idle notice for the sender
    // first, then the message with the full 30 bytes.
    Deliver({id.c_str(), "21-30/30", body.substr(20), '$'}, "t3");
    EXPECT_EQ(Rows(Drain()), c.events) << c.chat;
    // The same last chunk again under a new transaction. The Message-ID is already finished, so
    // the chunk is logged and dropped rather than starting a second message.
    Deliver({id.c_str(), "21-30/30", body.substr(20), '$'}, "t4");
    EXPECT_TRUE(Drain().empty()) << c.chat;
    EXPECT_TRUE(log.Has("Ignoring chunk from stale message with MessageId= " + id)) << c.chat;
  }
}

TEST_F(IncomingTest, InterleavedMessagesAreBothReassembled) {
  Establish(false);
  // Pieces are collected by Message-ID, not by arrival order. "b" ends first, so its text comes
  // out first although "a" was opened earlier.
  Deliver({"a", "1-3/6", "abc", '+'});
  Deliver({"b", "1-3/6", "123", '+'}, "t2");
  Deliver({"b", "4-6/6", "456", '$'}, "t3");
  Deliver({"a", "4-6/6", "def", '$'}, "t4");
  const auto rows = Rows(Drain());
  // Each message yields an idle notice and then its text, so the texts are at rows 1 and 3.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], "59:" + userId_ + "|7|bob|Bob|text/plain|6|123456");
  EXPECT_EQ(rows[3], "59:" + userId_ + "|7|bob|Bob|text/plain|6|abcdef");
}

TEST_F(IncomingTest, ContentTypeDecidesDeliveryAndLogging) {
  Establish(false);
  // A missing content type alone does not stop delivery: "raw" still arrives with an empty type.
  // The message is ignored only when the body is empty as well. The two spaces in the last log
  // lines are where the type would be.
  struct Case {
    const char* type;
    std::string body;
    bool delivered;
    const char* line;  // the message's log line ("" for an ignored message)
  } cases[] = {
      {"text/plain", "hi", true, "Message m0 text/plain 2\n\nhi\n\n"},
      {"text/plain;charset=UTF-8", "hi", true, "Message m1 text/plain;charset=UTF-8 2\n\nhi\n\n"},
      {"application/foo+xml", "<a/>", true, "Message m2 application/foo+xml 4\n\n<a/>\n\n"},
      {"image/png", "PNG", true, "Message m3 image/png 3"},
      {nullptr, "raw", true, "Message m4  3"},
      {nullptr, "", false, "Message m5  0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    LogCapture log;
    const std::string id = "m" + std::to_string(n++);
    // For the empty body this gives "1-0/0", a range whose end lies before its start, and the call
    // has to cope with it.
    const std::string range = "1-" + std::to_string(c.body.size()) + "/" + std::to_string(c.body.size());
    Deliver({id.c_str(), range.c_str(), c.body, '$', c.type});
    EXPECT_TRUE(log.Has(c.line)) << id;
    const auto rows = Rows(Drain());
    EXPECT_EQ(rows.size(), c.delivered ? 2u : 0u) << id;
    EXPECT_EQ(log.Has("Ignoring empty message without content-type"), !c.delivered) << id;
  }
}

TEST_F(IncomingTest, CpimSenderAndDate) {
  // Contact -1 crosses the C interface as a handle.
  const std::string kNoContact = std::to_string(~uint64_t{0});
  // In the chat form a From header replaces the call's contact with -1, even when it names Bob
  // himself, as in the third case. If the header cannot be parsed, the contact is still -1 but the
  // name and URI fall back to the call's target. With no From at all, contact 7 stays.
  struct Case {
    const char* name;
    bool chat;
    std::string headers;
    std::string contact;
    std::string sender;  // the chat form's user part|display name|uri; the contact form's two texts
    std::string date;
  } cases[] = {
      {"unknown From", true, "From: \"Carol\" <sip:carol@example.org>\r\nDateTime: 2026-12-19T10:00:00Z", kNoContact,
       "carol|Carol|sip:carol@example.org", "2026-12-19T10:00:00Z"},
      {"no From", true, "To: <sip:me@example.org>", "7", "bob|Bob|sip:bob@example.net", ""},
      {"lower-case datetime", true, "From: <sip:bob@example.net>\r\ndatetime: 2026-01-01T00:00:00Z", kNoContact,
       "bob||sip:bob@example.net", "2026-01-01T00:00:00Z"},
      {"From that does not parse", true, "From: <sip:broken", kNoContact, "bob|Bob|sip:bob@example.net", ""},
      {"contact form ignores From", false, "From: <sip:carol@example.org>", "7", "bob|Bob", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    Establish(c.chat);
    const std::string body = Cpim(c.headers, "text/plain", "hello");
    const std::string range = "1-" + std::to_string(body.size()) + "/" + std::to_string(body.size());
    const std::string id = "cpim" + std::to_string(n++);
    LogCapture log;
    Deliver({id.c_str(), range.c_str(), body, '$', "message/CPIM"});
    EXPECT_TRUE(log.Has("CPIM Message " + id + " unwrapped")) << c.name;
    const auto rows = Rows(Drain());
    // In the chat form the sender found in the wrapper is used for the idle notice as well as for
    // the message, so both rows carry the same contact and name.
    if (c.chat) {
      const std::vector<std::string> expected{
          "125:" + userId_ + "|" + chatId_ + "|" + c.contact + "|" + c.sender + "|0",
          "122:" + userId_ + "|" + c.contact + "|" + chatId_ + "|" + c.sender + "|text/plain|5|hello|" + c.date};
      EXPECT_EQ(rows, expected) << c.name;
    } else {
      const std::vector<std::string> expected{
          BobContact(0), "59:" + userId_ + "|" + c.contact + "|" + c.sender + "|text/plain|5|hello"};
      EXPECT_EQ(rows, expected) << c.name;
    }
  }
}

TEST_F(IncomingTest, DroppedRequests) {
  Establish(false);
  // Without a Message-ID the piece cannot be assigned to any message, so it is refused with -2.
  EXPECT_EQ(Receive({nullptr, "1-2/2", "hi", '$'}), -2);
  {
    LogCapture log;
    std::lock_guard lock(manager_->Mutex());
    call_->OnMessage(Chunk({"r1", "1-2/2", "hi", '$'}, "t9", msrp::REPORT));
    EXPECT_TRUE(log.Has("Unhandled method type REPORT"));
  }
  // States in which a SEND is not taken as chat. The request is logged with the state's name and
  // produces no event, which the single Drain after the loop checks for all of them.
  for (MsrpCall::State state : {MsrpCall::incoming_init, MsrpCall::send_file, MsrpCall::terminated}) {
    LogCapture log;
    {
      std::lock_guard lock(manager_->Mutex());
      call_->Transition(state);
    }
    Deliver({"x", "1-2/2", "hi", '$'});
    EXPECT_TRUE(log.Has(std::string("Ignoring message in state ") + MsrpCall::StateName(state)));
  }
  EXPECT_TRUE(Drain().empty());
  // The account has gone: the call is stale and drops what comes.
  Establish(false);
  // The fixture holds the last owning reference to the account, so this reset ends its life while
  // the call still exists. The call must notice that rather than keep the account alive.
  user_.reset();
  LogCapture log;
  EXPECT_EQ(Receive({"late", "1-2/2", "hi", '$'}), -2);
  EXPECT_TRUE(log.Has("ProcessChatChunk: Stale SipUser!"));
  EXPECT_TRUE(Drain().empty());
}

TEST_F(IncomingTest, RequestWhileWaitingForTheConnectionSchedulesOneStepEach) {
  {
    std::lock_guard lock(manager_->Mutex());
    call_->Transition(MsrpCall::incoming_file_wait_connection);
  }
  LogCapture log;
  {
    // Both before the first step can run: it takes the lock held here.
    std::lock_guard lock(manager_->Mutex());
    // Deliver locks the manager's mutex again on the thread that already holds it, so Mutex() has
    // to stay recursive.
    Deliver({"f1", "1-2/4", "hi", '+'});
    Deliver({"f1", "3-4/4", "yo", '$'}, "t2");
  }
  int posted = 0;
  // Each comparison adds 0 or 1, which counts the matching lines. Two requests are expected to
  // give two posted steps, with no merging, and no chat event.
  for (const auto& line : log.Lines()) posted += line.text == "Posting ConnectionCompleted event";
  EXPECT_EQ(posted, 2);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(IncomingTest, PieceOfALargeRequestIsLoggedOnce) {
  Establish(false);
  LogCapture log;
  // Both pieces keep the default transaction "t1", so they belong to one request. The first has no
  // continuation flag yet because the request's end line is still to come.
  msrp::CMsrpMessage first = Chunk({"big", "1-4/8", "abcd", 0});
  first.state() = msrp::MessagePartial;
  msrp::CMsrpMessage last = Chunk({"big", "5-8/8", "efgh", '$'});
  {
    std::lock_guard lock(manager_->Mutex());
    call_->OnMessage(first);
    call_->OnMessage(last);
    call_->OnMessage(Chunk({"next", "1-1/1", "z", '$'}, "t7"));
  }
  int logged = 0;
  // rfind with position 0 matches only at the start of the line, so lines that merely contain
  // "OnMessage " further on are not counted.
  for (const auto& line : log.Lines()) logged += line.text.rfind("OnMessage ", 0) == 0;
  EXPECT_EQ(logged, 2);  // the first piece of t1, then t7
}

// A peer that starts messages and never ends them holds at most the cap of partial bodies.
TEST_F(IncomingTest, UnfinishedMessagesAreCapped) {
  Establish(false);
  // Each message sends one byte of an announced 1048576 and flags more to come, so it stays open
  // and takes up one place under the cap.
  for (size_t i = 0; i < MsrpCall::kMaxUnfinishedMessages; ++i) {
    EXPECT_EQ(Receive({("open" + std::to_string(i)).c_str(), "1-1/1048576", "x", '+'}), 0);
  }
  EXPECT_EQ(call_->CountUnfinishedMessages(), MsrpCall::kMaxUnfinishedMessages);
  // This message is complete in one chunk and would need no storage afterwards, yet it is refused
  // too, because a new Message-ID is checked against the cap first.
  EXPECT_EQ(Receive({"one-too-many", "1-2/2", "hi", '$'}), -2);
  EXPECT_TRUE(Drain().empty());
  // Chunks of messages already open still count, and a finished one makes room again.
  EXPECT_EQ(Receive({"open0", "2-2/2", "y", '$'}), 0);
  // An idle notice and the finished message. "open0" ended after 2 bytes through its '$' flag,
  // although its first chunk had announced 1048576.
  EXPECT_EQ(Rows(Drain()).size(), 2u);
  EXPECT_EQ(Receive({"now-fits", "1-2/2", "hi", '$'}), 0);
  EXPECT_EQ(Rows(Drain()).size(), 2u);
}

// ---- is-composing ----

TEST_F(IncomingTest, ComposingNoticesFollowTheStateInBothForms) {
  for (bool chat : {true, false}) {
    Establish(chat);
    // Gives the two passes different message ids, since the call would treat a repeated id as
    // stale.
    const std::string tag = chat ? "c" : "k";
    int n = 0;
    // Sends the whole document as a single finished chunk and returns the events it caused. The
    // charset parameter in the type must not keep it from being recognised as a composing notice.
    auto notice = [&](const std::string& xml) {
      const std::string id = tag + std::to_string(n++);
      const std::string range = "1-" + std::to_string(xml.size()) + "/" + std::to_string(xml.size());
      Deliver({id.c_str(), range.c_str(), xml, '$', "application/im-iscomposing+xml; charset=utf-8"});
      return Rows(Drain());
    };
    const std::string active = chat ? BobChat(1) : BobContact(1, "text/plain");
    // Only a change of state is reported: the first "active" gives one event and the repeat gives
    // none, and the same holds for "idle" below.
    EXPECT_EQ(notice(Composing("active", "90", "text/plain")), std::vector<std::string>{active}) << chat;
    EXPECT_TRUE(notice(Composing("active", "90", "text/plain")).empty()) << chat;
    EXPECT_EQ(notice(Composing("idle")), std::vector<std::string>{chat ? BobChat(0) : BobContact(0)}) << chat;
    EXPECT_TRUE(notice(Composing("idle")).empty()) << chat;
    {
      // A document cut off in the middle is logged and changes nothing, so the contact is still
      // idle at the check after it.
      LogCapture log;
      EXPECT_TRUE(notice("<isComposing><state>act").empty()) << chat;
      EXPECT_TRUE(log.Has("ProcessRemoteComposing: failed to parse xml")) << chat;
    }
    EXPECT_FALSE(MsrpCallTestAccess::RemoteActive(*call_, kContact));
  }
}

TEST_F(IncomingTest, TimeoutAndMessagesEndTheComposingState) {
  const std::string xml = Composing("active", nullptr, "text/html");
  const std::string range = "1-" + std::to_string(xml.size()) + "/" + std::to_string(xml.size());
  auto activate = [&](const char* id) {
    Deliver({id, range.c_str(), xml, '$', "application/im-iscomposing+xml"});
  };
  // Calls the time-out handler directly, so the test does not wait for a real refresh period to
  // pass.
  auto timeout = [&] {
    std::lock_guard lock(manager_->Mutex());
    call_->OnRemoteComposingTimeout(kContact, sip::NameAddr("Bob", sip::Uri("sip:bob@example.net")));
  };
  for (bool chat : {true, false}) {
    Establish(chat);
    activate(chat ? "a1" : "b1");
    EXPECT_EQ(Drain().size(), 1u);
    timeout();
    // On a time-out the contact form repeats the type from the last active notice, text/html. When
    // a message ends the composing state instead, the type in the idle notice is empty.
    EXPECT_EQ(Rows(Drain()), std::vector<std::string>{chat ? BobChat(0) : BobContact(0, "text/html")}) << chat;
    timeout();
    EXPECT_TRUE(Drain().empty()) << chat;

    // A message in between: the idle notice first, and the later time-out is silent.
    activate(chat ? "a2" : "b2");
    EXPECT_EQ(Drain().size(), 1u);
    Deliver({chat ? "a3" : "b3", "1-2/2", "hi", '$'});
    const auto rows = Rows(Drain());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], chat ? BobChat(0) : BobContact(0));
    timeout();
    EXPECT_TRUE(Drain().empty()) << chat;
  }
  // Outside established the time-out posts nothing.
  Establish(true);
  activate("a4");
  EXPECT_EQ(Drain().size(), 1u);
  {
    std::lock_guard lock(manager_->Mutex());
    call_->Transition(MsrpCall::terminated);
  }
  // The contact is still marked as composing here, so it is the terminated state alone that keeps
  // the time-out from posting an idle notice.
  LogCapture log;
  timeout();
  EXPECT_TRUE(log.Has("Invalid state terminated"));
  EXPECT_TRUE(Drain().empty());
}

// ---- success report over a real session ----

TEST_F(IncomingTest, SuccessReportYesOnTheLastChunkSendsOneReport) {
  Establish(false);
  // Opens the manager's listening transport, whose port goes into the session info below.
  manager_->EnsureTcpTransport();
  Peer peer;
  {
    msrp::CSessionInfo info;
    info.host = "127.0.0.1";
    info.port = sip::Data(manager_->GetTcpPort());
    info.transportParameter = "tcp";
    info.scheme = "msrp";
    info.handler = MsrpCallTestAccess::Handler(*call_);
    info.transportName = "TCP";
    std::lock_guard lock(manager_->Mutex());
    // The call answers on the session whose id it holds, so the REPORT goes out over this active
    // session to the peer. Without it the chunks would be put together with nowhere to report to.
    MsrpCallTestAccess::SetSession(*call_, manager_->Stack().CreateActiveSession(peer.Url(), info));
  }
  // The header on the last chunk decides. In the "no" case the first chunk asks for a report and
  // the last one declines, and none is sent. "partial" does not count as a request for success
  // either.
  struct Case {
    const char* id;
    const char* first;  // Success-Report of the first chunk
    const char* last;   // and of the last
    bool report;
  } cases[] = {
      {"yes", nullptr, "yes", true}, {"no", "yes", "no", false}, {"none", nullptr, nullptr, false},
      {"partial", nullptr, "partial", false},
  };
  for (const Case& c : cases) {
    ChunkSpec first{c.id, "1-3/6", "abc", '+'};
    first.successReport = c.first;
    ChunkSpec last{c.id, "4-6/6", "def", '$'};
    last.successReport = c.last;
    Deliver(first);
    Deliver(last, "t2");
  }
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  // The quiet counter stays at 0 until a report has arrived and then allows 40 more rounds of up
  // to 5 ms each, which gives an unwanted second report time to show up.
  for (int quiet = 0; quiet < 40 && std::chrono::steady_clock::now() < end;) {
    // One set holds the sockets of both stacks, so a single wait wakes for either side and one
    // thread can drive the whole exchange.
    sip::FdSet fdset;
    manager_->BuildFdSet(fdset);
    peer.stack.BuildFdSet(fdset);
    fdset.selectMilliSeconds(5);
    manager_->Process(fdset);
    peer.stack.Process(fdset);
    quiet = peer.reports.empty() ? 0 : quiet + 1;
  }
  // The report covers the whole message, 1-6/6, and not just the last chunk's 4-6.
  EXPECT_EQ(peer.reports, std::vector<std::string>{"yes|000 200 OK|1-6/6"});
  Drain();
}

// ---- an incoming INVITE becoming a call ----

std::unique_ptr<sip::SipMessage> Invite(const std::string& media) {
  // The media lines are appended to a fixed session part, and Content-Length is computed from the
  // joined text so that the parser takes in the complete description.
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media;
  const std::string text =
      "INVITE sip:alice@example.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK77\r\n"
      "To: <sip:alice@example.test>\r\nFrom: \"Bob\" <sip:bob@example.net>;tag=9\r\nCall-ID: inv1\r\n"
      "CSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.1:5099>\r\nContent-Type: application/sdp\r\n"
      "Content-Length: " +
      std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  return std::unique_ptr<sip::SipMessage>(sip::SipMessage::make(sip::Data(text), true));
}

const char* const kChatMedium = "m=message 2855 TCP/MSRP *\r\na=path:msrp://127.0.0.1:2855/s1;tcp\r\n";

class IncomingInviteTest : public ::testing::Test {
 protected:
  // Both members are built before this body runs, scm_ first because msrp_ takes its address.
  // Attaching registers msrp_ as the handler for MSRP invites. It is not started with Init in this
  // fixture.
  IncomingInviteTest() : scm_(nullptr, nullptr, -1, -1, -1, false) { EXPECT_EQ(msrp_.AttachToSip(), 0); }
  SipCallManager scm_;
  MsrpManager msrp_{&scm_};  // attached as at engine start
};

TEST_F(IncomingInviteTest, MsrpInviteGetsTheManagersDialogSetAndOtherRequestsAPlainOne) {
  // An invite counts as MSRP when its message medium is the only one and has a path. Adding an
  // audio line to a valid chat medium, or leaving out the path, gives an ordinary call.
  struct Case {
    std::string media;
    bool msrp;
  } cases[] = {
      {kChatMedium, true},
      {"m=message 2855 TCP/TLS/MSRP *\r\na=path:msrps://127.0.0.1:2855/s1;tcp\r\n", true},
      {"m=audio 4000 RTP/AVP 0\r\n", false},
      {std::string(kChatMedium) + "m=audio 4000 RTP/AVP 0\r\n", false},
      {"m=message 2855 TCP/MSRP *\r\n", false},  // no path
  };
  for (const Case& c : cases) {
    const auto invite = Invite(c.media);
    ASSERT_NE(invite, nullptr);
    LogCapture log;
    std::unique_ptr<sip::AppDialogSet> set = scm_.onCreateAppDialogSet(scm_.Dum(), *invite);
    ASSERT_NE(set, nullptr);
    // The type of the set shows which way the invite went: the cast yields null for an ordinary
    // call.
    auto* handled = dynamic_cast<HandledDialogSet<sip::InviteSessionHandler>*>(set.get());
    EXPECT_EQ(handled != nullptr, c.msrp) << c.media;
    if (handled != nullptr) {
      EXPECT_EQ(handled->GetHandler(), static_cast<sip::InviteSessionHandler*>(&msrp_));
    }
    EXPECT_TRUE(log.Has(c.msrp ? "onCreateAppDialogSet: MSRP detected" : "onCreateAppDialogSet: Plain old call detected"));
  }
}

TEST_F(IncomingInviteTest, IncomingCallRegistersACallOrRefuses) {
  const int64_t id = scm_.CreateSipUser("alice", "pw", "", "example.test", "", "", false);
  ASSERT_GE(id, 0);
  const std::shared_ptr<SipUser> user = scm_.GetSipUser(static_cast<uint64_t>(id));
  ASSERT_NE(user, nullptr);
  const auto invite = Invite(kChatMedium);
  const sip::NameAddr from = invite->header(sip::h_From);
  // The manager's own state and the account's MSRP setting are checked separately. Either one
  // leads to -2, and the log line tells which check refused.
  struct Case {
    const char* name;
    bool running;
    bool msrp;
    int result;
    const char* line;
  } cases[] = {
      {"idle manager", false, true, -2, "Invalid state: idle"},
      {"MSRP disabled", true, false, -2, " has MSRP disabled"},
      {"accepted", true, true, 0, "Added MsrpCall id= "},
  };
  for (const Case& c : cases) {
    // A fresh manager for each case, separate from the attached msrp_. The dialog set therefore
    // starts out pointing at msrp_, and a changed handler proves that a call has taken it over.
    MsrpManager manager(&scm_);
    manager.SetDum(&scm_.Dum());
    if (c.running) {
      ASSERT_EQ(manager.Init(), 0);
    }
    manager.UpdateAccountSettings(user->GetId(), [&](qtx::MsrpAccountSettings& s) { s.enabled = c.msrp; });
    std::unique_ptr<sip::AppDialogSet> set = scm_.onCreateAppDialogSet(scm_.Dum(), *invite);
    auto* handled = dynamic_cast<HandledDialogSet<sip::InviteSessionHandler>*>(set.get());
    ASSERT_NE(handled, nullptr);
    LogCapture log;
    EXPECT_EQ(manager.IncomingCall(user, -1, from, *invite, handled, sip::ServerInviteSessionHandle(),
                                   sip::InviteSessionHandler::Offer),
              c.result)
        << c.name;
    bool found = false;
    for (const auto& line : log.Lines()) found |= line.text.find(c.line) != std::string::npos;
    EXPECT_TRUE(found) << c.name;
    if (c.result == 0) {
      // One registered call of the account in incoming_init, owning the dialog set now.
      std::shared_ptr<MsrpCall> call;
      for (const auto& line : log.Lines()) {
        const auto at = line.text.find("Added MsrpCall id= 0x");
        // The call's id is taken from the log. The text before "0x" is 19 characters long, so the
        // number is parsed from the "0x" on, a prefix that stoull accepts in base 16.
        if (at != std::string::npos) call = manager.GetCall(std::stoull(line.text.substr(at + 19), nullptr, 16));
      }
      ASSERT_NE(call, nullptr);
      EXPECT_EQ(call->GetState(), MsrpCall::incoming_init);
      EXPECT_EQ(call->GetUserId(), id);
      EXPECT_EQ(call->GetContactId(), -1);
      EXPECT_EQ(call->GetTarget().uri().user(), "bob");
      EXPECT_NE(handled->GetHandler(), nullptr);
      EXPECT_NE(handled->GetHandler(), static_cast<sip::InviteSessionHandler*>(&msrp_));
      std::lock_guard lock(manager.Mutex());
      // The set still belongs to the test's unique_ptr and is destroyed at the end of this round,
      // so the call lets go of it before being terminated.
      call->DetachDialogSet();
      manager.TerminateAllCalls(-1);
    } else {
      // A refused invite leaves the set with the handler it was created with.
      EXPECT_EQ(handled->GetHandler(), static_cast<sip::InviteSessionHandler*>(&msrp_));
    }
    // The call's clean-up posts its removal, which names the manager.
    EXPECT_TRUE(msrptest::DrainTimerQueue());
  }
}

TEST_F(IncomingInviteTest, AccountOfAnIncomingRequest) {
  const int64_t alice = scm_.CreateSipUser("alice", "pw", "", "example.test", "", "", false);
  const int64_t bob = scm_.CreateSipUser("bob", "pw", "", "other.test", "", "", false);
  ASSERT_GE(alice, 0);
  ASSERT_GE(bob, 0);
  // Gives the second account an instance tag that a request URI can carry, so that the first case
  // can tell the tag apart from the user name.
  scm_.GetSipUser(static_cast<uint64_t>(bob))->m_Rinstance = "abc";
  auto request = [](const std::string& ruri, const std::string& to) {
    const std::string text = "OPTIONS " + ruri + " SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK1\r\n" +
                             (to.empty() ? "" : "To: <" + to + ">\r\n") +
                             "From: <sip:x@192.0.2.9>;tag=1\r\nCall-ID: m1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    return std::unique_ptr<sip::SipMessage>(sip::SipMessage::make(sip::Data(text), true));
  };
  // The cases show the precedence. The instance tag wins, even though URI user and To both name
  // alice. A To address equal to an account's finds it when the URI user is unknown. An account's
  // user name in the URI is enough when To is foreign. With no match at all the result is null.
  struct Case {
    std::string ruri;
    std::string to;
    int64_t user;  // -1: none
  } cases[] = {
      {"sip:alice@127.0.0.1;rinstance=abc", "sip:alice@example.test", bob},
      {"sip:zz@127.0.0.1", "sip:alice@example.test", alice},
      {"sip:bob@127.0.0.1", "sip:nobody@other.test", bob},
      {"sip:alice@127.0.0.1", "sip:x@elsewhere.test", alice},
      {"sip:carol@127.0.0.1", "sip:carol@elsewhere.test", -1},
  };
  for (const Case& c : cases) {
    const auto message = request(c.ruri, c.to);
    ASSERT_NE(message, nullptr);
    const std::shared_ptr<SipUser> found = scm_.MatchSipUser(*message);
    // A null result is turned into -1, so that "no account" can be compared in the same way as an
    // id.
    EXPECT_EQ(found != nullptr ? static_cast<int64_t>(found->GetId()) : -1, c.user) << c.ruri << " " << c.to;
  }
}

}  // namespace
}  // namespace qtx
