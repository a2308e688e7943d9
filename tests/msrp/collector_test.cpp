// The MSRP byte-stream collector: messages cut at every position and in random reads come
// out the same, several messages in one read, bodies far above the receive limit leave as
// pieces, direct chunk handlers and the '$' flag, the session key of accepted connections,
// the start-line and header checks that end in Error, and the state names.
#include "msrp/msrp_collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "msrp/msrp_handlers.h"
#include "msrp/msrp_limits.h"
#include "msrp/msrp_message.h"
#include "msrp_log_capture.h"

namespace msrp {
namespace {

using Texts = std::vector<std::string>;

// One message as the peer sends it: head (start line, header lines, the blank line before a
// body), body and end line.
struct Wire {
  std::string head;
  std::string body;
  std::string endLine;
};

Wire Send(const std::string& tid, const std::string& body, char flag, const std::string& session = "s1x2") {
  return {"MSRP " + tid + " SEND\r\n"
          "To-Path: msrp://192.0.2.10:2855/" + session + ";tcp\r\n"
          "From-Path: msrp://192.0.2.20:7777/peer9;tcp\r\n"
          "Message-ID: m" + tid + "\r\n"
          "Byte-Range: 1-" + std::to_string(body.size()) + "/" + std::to_string(body.size()) + "\r\n"
          "Content-Type: text/plain\r\n\r\n",
          body, "\r\n-------" + tid + flag + "\r\n"};
}

Wire Bodyless(const std::string& first, const std::string& tid, char flag = '$') {
  return {"MSRP " + tid + " " + first + "\r\n"
          "To-Path: msrp://192.0.2.20:7777/peer9;tcp\r\n"
          "From-Path: msrp://192.0.2.10:2855/s1x2;tcp\r\n",
          "", "-------" + tid + flag + "\r\n"};
}

// Bytes of every value, with CRLFs, end-line look-alikes and partial markers mixed in.
std::string BinaryBody(size_t size, unsigned seed, const std::string& tid) {
  std::mt19937 rng(seed);
  const Texts traps = {"\r\n", "\r\n-------", "-------" + tid, "\r\n-------" + tid, "-------" + tid + "$",
                       "\r\n-------" + tid.substr(0, 2) + "$\r\n", "\n", "\r"};
  std::string out;
  while (out.size() < size) {
    if (rng() % 16 == 0) {
      out += traps[rng() % traps.size()];
    } else {
      out += static_cast<char>(rng() & 0xff);
    }
  }
  out.resize(size);
  // A sender picks a transaction id its body does not close (RFC 4975 section 7.1): break
  // any chance end line.
  const std::string marker = "-------" + tid;
  for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
    const size_t flag = at + marker.size();
    if (flag < out.size() && (out[flag] == '$' || out[flag] == '+' || out[flag] == '#')) out[flag] = '!';
  }
  return out;
}

// What a receiver rebuilds from the delivered pieces of one message.
struct Rebuilt {
  std::string head;  // start line and headers as the first piece encodes them
  std::string body;  // all pieces' bodies
  char flag = 0;
  std::vector<int> states;
  size_t pieces = 0;
  bool operator==(const Rebuilt& o) const {
    return head == o.head && body == o.body && flag == o.flag;
  }
};

std::string HeadOf(const CMsrpMessage& m) { return CMsrpMessage(m, "", "").ToData().str(); }

std::ostream& operator<<(std::ostream& os, const Rebuilt& r) {
  return os << "{head=" << r.head << " body(" << r.body.size() << ") flag=" << (r.flag ? r.flag : '0')
            << " pieces=" << r.pieces << "}";
}

Rebuilt Expected(const Wire& w) {
  Rebuilt r;
  r.head = HeadOf(CMsrpMessage(w.head, "", ""));
  r.body = w.body;
  r.flag = w.endLine.empty() ? 0 : w.endLine[w.endLine.size() - 3];
  return r;
}

// Groups the queue into messages: a message ends with the first piece carrying an end line.
std::vector<Rebuilt> RebuildAll(const MsrpMessageList& queue, bool* open = nullptr) {
  std::vector<Rebuilt> out;
  bool inMessage = false;
  for (const auto& m : queue) {
    if (!inMessage) {
      out.emplace_back();
      out.back().head = HeadOf(*m);
      inMessage = true;
    }
    Rebuilt& r = out.back();
    r.body += m->body().str();
    r.states.push_back(m->state());
    ++r.pieces;
    if (!m->endLine().IsEmpty()) {
      r.flag = m->endLine().flag();
      inMessage = false;
    }
  }
  if (open) *open = inMessage;
  return out;
}

// Hands the bytes to the collector in reads of the given sizes (cycled), each read also
// cut to the free space the collector offers, as a connection's recv would be.
bool Feed(CMsrpCollector& c, const std::string& bytes, const std::vector<size_t>& reads) {
  size_t at = 0;
  size_t i = 0;
  bool ok = true;
  while (at < bytes.size()) {
    char* space = nullptr;
    int room = 0;
    if (!c.GetBuffer(space, room)) return false;
    size_t n = reads.empty() ? bytes.size() - at : reads[i++ % reads.size()];
    n = std::min({n, bytes.size() - at, static_cast<size_t>(room)});
    std::copy_n(bytes.data() + at, n, space);
    at += n;
    ok = c.Process(static_cast<int>(n)) && ok;
  }
  return ok;
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ReceiveLimit.load();
    ReceiveLimit = 2048;
  }
  void TearDown() override { ReceiveLimit = saved_; }

  std::unique_ptr<CMsrpCollector> Make() {
    auto c = std::make_unique<CMsrpCollector>(&key_, &keyState_);
    c->SetMessageQueue(&queue_);
    return c;
  }

  MsrpMessageList queue_;
  sip::Data key_;
  int keyState_ = 0;
  uint32_t saved_ = 0;
};

std::vector<Wire> SampleStream() {
  return {
      Send("a786hjs2", "Hello world", '$'),
      Bodyless("200 OK", "a786hjs2"),
      // A body holding the end marker inside a line, and lines of its own.
      Send("dkei38sd", "line one\r\n-------dkei38sd inside\r\nx-------dkei38sdz\r\n", '+'),
      Bodyless("REPORT", "dkei38sd"),
      Send("Z=9.%+-q", BinaryBody(700, 7, "Z=9.%+-q"), '#', "other"),
      Send("abcd", "\r\n", '$'),
  };
}

std::string Concat(const std::vector<Wire>& ws) {
  std::string s;
  for (const auto& w : ws) s += w.head + w.body + w.endLine;
  return s;
}

std::vector<Rebuilt> ExpectedAll(const std::vector<Wire>& ws) {
  std::vector<Rebuilt> out;
  for (const auto& w : ws) out.push_back(Expected(w));
  return out;
}

TEST_F(CollectorTest, SameMessagesWhateverTheReads) {
  const auto wires = SampleStream();
  const std::string stream = Concat(wires);
  const auto expected = ExpectedAll(wires);

  struct Case {
    const char* name;
    std::vector<size_t> reads;
  };
  std::vector<Case> cases = {{"one read", {}}, {"one byte per read", {1}}, {"two bytes", {2}},
                             {"primes", {3, 5, 7, 11, 13}}};
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    std::vector<size_t> reads;
    for (int i = 0; i < 64; ++i) reads.push_back(1 + rng() % 90);
    cases.push_back({"random", reads});
  }
  for (const auto& c : cases) {
    queue_.clear();
    auto collector = Make();
    EXPECT_TRUE(Feed(*collector, stream, c.reads)) << c.name;
    bool open = true;
    EXPECT_EQ(RebuildAll(queue_, &open), expected) << c.name;
    EXPECT_FALSE(open) << c.name;
    EXPECT_EQ(collector->GetState(), CMsrpCollector::Collect_Startline) << c.name;
  }
}

TEST_F(CollectorTest, EveryCutOfOneMessage) {
  for (const Wire& w : {Send("tx1234", "0123456789abcdef\r\nline", '$'), Bodyless("200 OK", "tx1234")}) {
    const std::string text = w.head + w.body + w.endLine;
    const Rebuilt expected = Expected(w);
    for (size_t cut = 1; cut < text.size(); ++cut) {
      queue_.clear();
      auto c = Make();
      ASSERT_TRUE(Feed(*c, text, {cut, text.size()})) << cut;
      const auto got = RebuildAll(queue_);
      ASSERT_EQ(got.size(), 1u) << cut;
      EXPECT_EQ(got[0], expected) << "cut at " << cut;
      if (w.body.empty()) {
        // A message without body is always delivered whole.
        EXPECT_EQ(got[0].pieces, 1u) << cut;
        EXPECT_EQ(got[0].states, std::vector<int>{MessageReceived}) << cut;
      }
    }
  }
}

TEST_F(CollectorTest, WholeSendIsOneMessageSplitEndLineGivesPieces) {
  const Wire w = Send("d93kswow", "Hi there, this is the body", '$');
  const std::string text = w.head + w.body + w.endLine;

  auto whole = Make();
  ASSERT_TRUE(Feed(*whole, text, {}));
  ASSERT_EQ(queue_.size(), 1u);
  EXPECT_EQ(queue_.front()->state(), MessageReceived);
  EXPECT_EQ(queue_.front()->body(), w.body);
  EXPECT_EQ(queue_.front()->endLine().flag(), '$');
  EXPECT_EQ(queue_.front()->endLine().transactionId(), "d93kswow");

  // Cuts between the flag and CR, and between CR and LF.
  for (size_t back : {size_t{2}, size_t{1}}) {
    queue_.clear();
    auto c = Make();
    ASSERT_TRUE(Feed(*c, text, {text.size() - back, back}));
    ASSERT_GE(queue_.size(), 2u) << back;
    EXPECT_EQ(queue_.front()->state(), MessagePartial);
    EXPECT_TRUE(queue_.front()->endLine().IsEmpty());
    EXPECT_TRUE(queue_.back()->endLine().flag() == '$');
    std::string body;
    for (const auto& m : queue_) {
      EXPECT_EQ(m->state(), MessagePartial);
      body += m->body().str();
    }
    EXPECT_EQ(body, w.body) << back;
  }
}

TEST_F(CollectorTest, HeadGoesOutAsSoonAsTheBodyBegins) {
  const Wire w = Send("hd7Xk2", "body bytes", '$');
  auto c = Make();
  // The head and one body byte: no body passes (it may be the end line), the head does.
  ASSERT_TRUE(Feed(*c, w.head + "b", {}));
  ASSERT_EQ(queue_.size(), 1u);
  EXPECT_EQ(queue_.front()->state(), MessagePartial);
  EXPECT_TRUE(queue_.front()->body().empty());
  ASSERT_NE(queue_.front()->Header(h_ContentType), nullptr);
  ASSERT_TRUE(Feed(*c, w.body.substr(1) + w.endLine, {}));
  bool open = true;
  const auto got = RebuildAll(queue_, &open);
  EXPECT_FALSE(open);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Expected(w));
}

TEST_F(CollectorTest, BodiesAboveTheReceiveLimitLeaveAsPieces) {
  const std::string tid = "bigfile01";
  const std::string body = BinaryBody(100000, 3, tid);
  const Wire w = Send(tid, body, '$');
  auto c = Make();
  ASSERT_EQ(c->Capacity(), 2048 + 64);
  const int endLineLength = static_cast<int>(("-------" + tid).size()) + 3;

  // Reads as large as the collector allows; after each one at most the possible start of the
  // end line stays behind.
  const std::string text = w.head + w.body + w.endLine;
  size_t at = 0;
  bool inBody = false;
  while (at < text.size()) {
    char* space = nullptr;
    int room = 0;
    ASSERT_TRUE(c->GetBuffer(space, room));
    if (inBody) {
      EXPECT_GE(room, c->Capacity() - (endLineLength + 1));
    }
    const size_t n = std::min(text.size() - at, static_cast<size_t>(room));
    std::copy_n(text.data() + at, n, space);
    at += n;
    ASSERT_TRUE(c->Process(static_cast<int>(n)));
    inBody = c->GetState() == CMsrpCollector::Body;
  }
  bool open = true;
  const auto got = RebuildAll(queue_, &open);
  EXPECT_FALSE(open);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Expected(w));
  EXPECT_GT(got[0].pieces, body.size() / 2112);
  for (const auto& m : queue_) EXPECT_LE(m->body().size(), static_cast<size_t>(c->Capacity()));

  // The buffer follows the limit in force when the collector is made.
  ReceiveLimit = 8192;
  EXPECT_EQ(Make()->Capacity(), 8256);
}

// Records what the collector hands a direct chunk handler.
class ChunkRecorder : public MsrpDirectChunkHandler {
 public:
  void OnChunk(const CMsrpMessage& message, const sip::Data& bytes, bool last) override {
    messages.push_back(&message);
    bytes_ += bytes.str();
    lasts.push_back(last);
    endFlags.push_back(message.endLine().flag());
  }
  std::vector<const CMsrpMessage*> messages;
  std::string bytes_;
  std::vector<bool> lasts;
  std::vector<char> endFlags;
};

TEST_F(CollectorTest, DirectChunkHandlerTakesTheRestOfTheBody) {
  struct Case {
    char flag;
    bool last;
  };
  for (const Case& k : {Case{'$', true}, Case{'+', false}, Case{'#', false}}) {
    queue_.clear();
    const std::string tid = "fch3ks";
    const Wire w = Send(tid, BinaryBody(5000, 11, tid), k.flag);
    const Wire next = Bodyless("200 OK", "after1");
    auto c = Make();
    ASSERT_TRUE(Feed(*c, w.head + w.body.substr(0, 100), {}));
    ASSERT_EQ(queue_.size(), 1u);
    const MsrpMessagePtr first = queue_.front();
    const std::string firstBody = first->body().str();
    ChunkRecorder recorder;
    first->setDirectChunkHandler(&recorder);

    ASSERT_TRUE(Feed(*c, w.body.substr(100) + w.endLine + next.head + next.endLine, {333}));
    // The pieces went to the handler, not to the queue; the next message is queued again.
    ASSERT_EQ(queue_.size(), 2u) << k.flag;
    EXPECT_EQ(queue_.back()->transactionId(), "after1");
    EXPECT_EQ(firstBody + recorder.bytes_, w.body) << k.flag;
    ASSERT_GE(recorder.lasts.size(), 2u);
    for (size_t i = 0; i + 1 < recorder.lasts.size(); ++i) {
      EXPECT_FALSE(recorder.lasts[i]) << i;
      EXPECT_EQ(recorder.endFlags[i], 0) << i;
      EXPECT_EQ(recorder.messages[i], first.get());
    }
    EXPECT_EQ(recorder.lasts.back(), k.last) << k.flag;
    // The end line is put on the message the handler holds.
    EXPECT_EQ(recorder.endFlags.back(), k.flag);
    EXPECT_EQ(first->endLine().flag(), k.flag);
  }
}

TEST_F(CollectorTest, AcceptedConnectionLearnsItsSessionOnce) {
  struct Case {
    const char* name;
    int keyState;
    std::vector<Wire> wires;
    const char* key;
    int keyStateAfter;
  };
  Wire noToPath = {"MSRP nt1234 SEND\r\nFrom-Path: msrp://h:1/x;tcp\r\n", "", "-------nt1234$\r\n"};
  const Case cases[] = {
      {"accepted", 1, {Send("k1k1k1", "x", '$', "sessA"), Send("k2k2k2", "y", '$', "sessB")}, "sessA", 2},
      {"head piece names it", 1, {Send("k1k1k1", std::string(4000, 'z'), '$', "sessC")}, "sessC", 2},
      {"already keyed", 0, {Send("k1k1k1", "x", '$', "sessA")}, "mine", 0},
      {"no To-Path waits for one", 1, {noToPath, Send("k3k3k3", "x", '$', "sessD")}, "sessD", 2},
  };
  for (const auto& k : cases) {
    queue_.clear();
    key_ = "mine";
    keyState_ = k.keyState;
    auto c = Make();
    ASSERT_TRUE(Feed(*c, Concat(k.wires), {}));
    EXPECT_EQ(key_, k.key) << k.name;
    EXPECT_EQ(keyState_, k.keyStateAfter) << k.name;
  }
}

TEST_F(CollectorTest, StartLineLimits) {
  struct Case {
    const char* name;
    std::string startLine;  // CRLF included
    bool accepted;
  };
  auto response = [](size_t length) {
    const std::string prefix = "MSRP abcd 200 ";
    return prefix + std::string(length - prefix.size() - 2, 'c') + "\r\n";
  };
  const Case cases[] = {
      {"257 bytes", response(257), true},
      {"4-character id", "MSRP abcd SEND\r\n", true},
      {"32-character id", "MSRP " + std::string(32, 'i') + " SEND\r\n", true},
      {"id characters", "MSRP aZ09%+-.= SEND\r\n", true},
      {"3-character id", "MSRP abc SEND\r\n", false},
      {"33-character id", "MSRP " + std::string(33, 'i') + " SEND\r\n", false},
      {"tab after id", "MSRP abcdef\tSEND\r\n", false},
      {"other byte in id", "MSRP abc/def SEND\r\n", false},
      {"lower-case msrp", "msrp abcdef SEND\r\n", false},
      {"two blanks", "MSRP  abcdef SEND\r\n", false},
  };
  for (const auto& k : cases) {
    queue_.clear();
    auto c = Make();
    const std::string tid = k.startLine.substr(5, k.startLine.find_first_of(" \t", 5) - 5);
    const std::string text = k.startLine + "To-Path: msrp://h:1/s;tcp\r\n-------" + tid + "$\r\n";
    EXPECT_EQ(Feed(*c, text, {1}), k.accepted) << k.name;
    EXPECT_EQ(c->IsValid(), k.accepted) << k.name;
    EXPECT_EQ(queue_.size(), k.accepted ? 1u : 0u) << k.name;
    if (k.accepted && !queue_.empty()) {
      EXPECT_EQ(queue_.front()->transactionId(), tid) << k.name;
      EXPECT_EQ(queue_.front()->state(), MessageReceived) << k.name;
    }
  }
}

TEST_F(CollectorTest, BadStreamsEndInError) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* log;  // text after the collector's address
  };
  const std::string longLine(257, 'M');
  const Case cases[] = {
      {"garbage without line feed", std::string(300, 'x'), ": start line limit overflow"},
      {"258-byte start line", "MSRP abcd 200 " + std::string(242, 'c') + "\r\n", ": start line limit overflow"},
      {"HTTP request", "GET /index.html HTTP/1.1\r\n", ": expecting MSRP"},
      {"short start line", "MSRP a SEND\r\n", ": invalid start line"},
      {"bare line feed start line", "MSRP abcdef SEND\n", ": invalid start line"},
      {"3-character id", "MSRP abc SENDX\r\n", ": invalid start line: MSRP abc SENDX"},
      {"header with bare line feed", "MSRP abcdef SEND\r\nTo-Path: msrp://h:1/s;tcp\n", ": invalid header line at 18, size 26"},
      {"empty line with bare line feed", "MSRP abcdef SEND\r\nTo-Path: msrp://h:1/s;tcp\r\n\n", ": invalid header line at 45, size 1"},
      {"second message bad", Bodyless("200 OK", "good12").head + Bodyless("200 OK", "good12").endLine + "BAD abcdef SEND\r\n", ": expecting MSRP"},
  };
  for (const auto& k : cases) {
    msrp_test::MsrpLogCapture log;
    queue_.clear();
    auto c = Make();
    EXPECT_FALSE(Feed(*c, k.bytes, {})) << k.name;
    EXPECT_FALSE(c->IsValid()) << k.name;
    EXPECT_STREQ(c->GetStateName(), "Error") << k.name;
    std::ostringstream want;
    want << static_cast<const void*>(c.get()) << k.log;
    bool found = false;
    for (const auto& l : log.Lines()) found = found || (l.level == sip::Log::Debug && l.text.rfind(want.str(), 0) == 0);
    EXPECT_TRUE(found) << k.name << ": no line " << want.str();
  }
}

TEST_F(CollectorTest, ErrorIsFinal) {
  auto c = Make();
  ASSERT_FALSE(Feed(*c, "GET / HTTP/1.1\r\n", {}));
  queue_.clear();
  const Wire good = Bodyless("200 OK", "fine12");
  // A valid message after the fault is neither parsed nor delivered.
  EXPECT_FALSE(Feed(*c, good.head + good.endLine, {}));
  EXPECT_TRUE(queue_.empty());
  EXPECT_FALSE(c->Process(0));

  // The bytes stay; once the buffer is full GetBuffer fails.
  msrp_test::MsrpLogCapture log;
  char* space = nullptr;
  int room = 0;
  while (c->GetBuffer(space, room)) {
    ASSERT_GT(room, 0);
    std::fill_n(space, room, 'x');
    EXPECT_FALSE(c->Process(room));
  }
  EXPECT_TRUE(queue_.empty());
  EXPECT_FALSE(log.LinesStartingWith((std::ostringstream() << static_cast<const void*>(c.get()) << ": overflow").str()).empty());
}

TEST_F(CollectorTest, WrongTransactionIdInTheEndLineIsNoEnd) {
  {
    // After headers, a line that is no end line of this message is one more header line.
    auto c = Make();
    const Wire w = Bodyless("200 OK", "right1");
    EXPECT_TRUE(Feed(*c, w.head + "-------wrong1$\r\n", {}));
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(c->GetState(), CMsrpCollector::Header);
  }
  {
    // In a body it is body: the message stays open and the bytes go on as its body.
    queue_.clear();
    auto c = Make();
    const Wire w = Send("right1", "text", '$');
    const std::string wrongEnd = "\r\n-------wrong1$\r\n";
    EXPECT_TRUE(Feed(*c, w.head + w.body + wrongEnd + std::string(200, 'y'), {7}));
    bool open = false;
    const auto got = RebuildAll(queue_, &open);
    EXPECT_TRUE(open);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, (w.body + wrongEnd + std::string(200, 'y')).substr(0, got[0].body.size()));
    EXPECT_GE(got[0].body.size(), w.body.size() + wrongEnd.size());
    EXPECT_EQ(c->GetState(), CMsrpCollector::Body);
    // The right end line still closes it.
    ASSERT_TRUE(Feed(*c, w.endLine, {}));
    EXPECT_EQ(RebuildAll(queue_, &open)[0].flag, '$');
    EXPECT_FALSE(open);
  }
}

TEST_F(CollectorTest, BadCountsAreRefused) {
  for (int count : {-1, 2048 + 64 + 1}) {
    msrp_test::MsrpLogCapture log;
    auto c = Make();
    EXPECT_FALSE(c->Process(count)) << count;
    EXPECT_FALSE(c->IsValid()) << count;
    std::ostringstream want;
    want << static_cast<const void*>(c.get()) << ": overflow, write pos= 0 added= " << count;
    EXPECT_EQ(log.LinesStartingWith(want.str()).size(), 1u) << count;
  }
}

TEST_F(CollectorTest, StateNamesAndTransitions) {
  const std::pair<int, const char*> names[] = {
      {CMsrpCollector::Collect_Startline, "Collect_Startline"}, {CMsrpCollector::Process_Startline, "Process_Startline"},
      {CMsrpCollector::Header, "Header"}, {CMsrpCollector::Body, "Body"}, {CMsrpCollector::Error, "Error"},
      {5, "Unknown"}, {-1, "Unknown"}};
  for (const auto& [state, name] : names) EXPECT_STREQ(CMsrpCollector::StateName(state), name) << state;

  msrp_test::MsrpLogCapture log(sip::Log::Stack);
  auto c = Make();
  EXPECT_STREQ(c->GetStateName(), "Collect_Startline");
  const Wire w = Send("tr4nsx", "b", '$');
  ASSERT_TRUE(Feed(*c, w.head + w.body + w.endLine, {}));
  std::ostringstream self;
  self << static_cast<const void*>(c.get());
  Texts seen;
  for (const auto& l : log.LinesStartingWith("Transition " + self.str() + " ")) seen.push_back(l.substr(12 + self.str().size()));
  EXPECT_EQ(seen, (Texts{"Collect_Startline -> Process_Startline", "Process_Startline -> Header",
                         "Header -> Body", "Body -> Collect_Startline"}));
  EXPECT_EQ(log.LinesStartingWith("CMsrpCollector " + self.str()).size(), 1u);
  c.reset();
  EXPECT_EQ(log.LinesStartingWith("~CMsrpCollector " + self.str()).size(), 1u);
}

}  // namespace
}  // namespace msrp
