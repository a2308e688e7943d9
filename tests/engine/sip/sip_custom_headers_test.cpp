// Application headers of a SIP account: the store's add and remove rules, what the outbound
// decorator writes into real requests (checked on the encoded and re-parsed text), and the
// received-headers event with its callback slots.
#include "engine/sip/sip_custom_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/api_types.h"
#include "engine/core/hook_log_capture.h"
#include "engine/sip/message_decorator.h"
#include "engine/sip/sip_headers_event.h"
#include "sip/message/HeaderTypes.h"
#include "sip/message/SipMessage.h"

namespace {

using qtx::MessageDecorator;
using qtx::SipCustomHeaders;
using qtx::hooktest::LogCapture;
using Values = std::vector<std::string>;

std::unique_ptr<sip::SipMessage> Request(const std::string& method, const std::string& extra = "") {
  const std::string text = method + " sip:bob@b.example SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                           "Max-Forwards: 70\r\n"
                           "To: <sip:bob@b.example>\r\n"
                           "From: <sip:alice@a.example>;tag=1\r\n"
                           "Call-ID: c1@a.example\r\n"
                           "CSeq: 1 " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
  return sip::SipMessage::parse(text.data(), text.size(), false);
}

std::unique_ptr<sip::SipMessage> Response(int code) {
  auto message = Request("INVITE");
  message->makeResponse(code, "OK");
  return message;
}

// The message as it goes on the wire, read back by the parser.
std::unique_ptr<sip::SipMessage> Wire(const sip::SipMessage& message) {
  const sip::Data encoded = message.getEncoded();
  return sip::SipMessage::parse(encoded.data(), encoded.size());
}

Values Extension(const sip::SipMessage& message, const std::string& name) {
  for (const auto& [n, values] : Wire(message)->getExtensionHeaders()) {
    if (n.view() == name) {
      Values out;
      for (const auto& v : values) out.emplace_back(v.c_str());
      return out;
    }
  }
  return {};
}

Values Standard(const sip::SipMessage& message, sip::Headers::Type type) {
  Values out;
  for (const auto& v : Wire(message)->getRawValues(type)) out.emplace_back(v.c_str());
  return out;
}

std::vector<std::string> ExtensionNames(const sip::SipMessage& message) {
  std::vector<std::string> out;
  for (const auto& [n, values] : Wire(message)->getExtensionHeaders()) out.emplace_back(n.c_str());
  return out;
}

TEST(SipCustomHeaders, AddResultsByName) {
  struct Case {
    const char* name;
    int expected;
  } cases[] = {
      {"contact", -1}, {"m", -1}, {"CSEQ", -1}, {"v", -1}, {"i", -1}, {"Via", -1},  {"to", -1},
      {"T", -1},       {"From", -1}, {"f", -1}, {"call-id", -1}, {nullptr, -1}, {"", -1},
      {"Content-Length", 0}, {"Max-Forwards", 0}, {"X-Custom", 0}, {"Supported", 0},
  };
  for (const Case& c : cases) {
    SipCustomHeaders store;
    EXPECT_EQ(store.AddHeaderField(c.name, "1", 1), c.expected) << (c.name ? c.name : "(null)");
    EXPECT_EQ(store.GetEntries().size(), c.expected == 0 ? 1u : 0u) << (c.name ? c.name : "(null)");
  }
}

TEST(SipCustomHeaders, LogLinesOfAdd) {
  LogCapture log;
  SipCustomHeaders store;
  store.AddHeaderField("Contact", "x", 1);
  store.AddHeaderField("X-A", "1", 9);
  store.AddHeaderField("X-A", "2", 1);
  store.AddHeaderField("Subject", "s", 1);
  store.AddHeaderField("Subject", "t", 1);
  store.AddHeaderField("Supported", "timer", 1);
  qtx::hooktest::LoggedLine line;
  ASSERT_TRUE(log.Has("AddHeaderField: forbidden header field, rejecting", &line));
  EXPECT_EQ(line.level, 2);
  EXPECT_EQ(line.category, "WRAPPER");
  EXPECT_TRUE(log.Has("AddHeaderField: UNKNOWN (will add as custom)", &line));
  EXPECT_EQ(line.level, 5);
  EXPECT_TRUE(log.Has("AddHeaderField: new entry for X-A value= 1 sipRequests= 9"));
  EXPECT_TRUE(log.Has("AddHeaderField: adding to existing entry with name= X-A value= 2"));
  ASSERT_TRUE(log.Has("AddHeaderField: standard header field Subject is not multi, rejecting", &line));
  EXPECT_EQ(line.level, 2);
  EXPECT_TRUE(log.Has("AddHeaderField: matched as standard field " +
                      std::to_string(static_cast<int>(sip::Headers::Subject)) + ", multi=0"));
  EXPECT_TRUE(log.Has("AddHeaderField: matched as standard field " +
                      std::to_string(static_cast<int>(sip::Headers::Supported)) + ", multi=1"));
}

TEST(SipCustomHeaders, SingleValuedStandardKeepsFirstValue) {
  SipCustomHeaders store;
  EXPECT_EQ(store.AddHeaderField("Subject", "first", 1), 0);
  EXPECT_EQ(store.AddHeaderField("Subject", "second", 1), -2);
  auto invite = Request("INVITE");
  store.CommitToMessage(*invite);
  EXPECT_EQ(Standard(*invite, sip::Headers::Subject), Values{"first"});
}

TEST(SipCustomHeaders, SecondValueKeepsTheFirstMask) {
  SipCustomHeaders store;
  ASSERT_EQ(store.AddHeaderField("X-Tag", "a", SipCustomHeaders::kRequestInviteFamily), 0);
  ASSERT_EQ(store.AddHeaderField("X-Tag", "b", SipCustomHeaders::kRequestRegister), 0);
  auto invite = Request("INVITE");
  store.CommitToMessage(*invite);
  EXPECT_EQ(Extension(*invite, "X-Tag"), (Values{"a", "b"}));
  auto reg = Request("REGISTER");
  store.CommitToMessage(*reg);
  EXPECT_TRUE(Extension(*reg, "X-Tag").empty());
}

TEST(SipCustomHeaders, NamesDifferingInCaseAreTwoEntriesAndTheLaterReplaces) {
  SipCustomHeaders store;
  ASSERT_EQ(store.AddHeaderField("X-Tag", "upper", 1), 0);
  ASSERT_EQ(store.AddHeaderField("x-tag", "lower", 1), 0);
  EXPECT_EQ(store.GetEntries().size(), 2u);
  auto invite = Request("INVITE");
  store.CommitToMessage(*invite);
  EXPECT_EQ(ExtensionNames(*invite), std::vector<std::string>{"x-tag"});
  EXPECT_EQ(Extension(*invite, "x-tag"), Values{"lower"});
}

TEST(SipCustomHeaders, RequestKindOfEachMethod) {
  struct Case {
    const char* method;
    int32_t bit;
  } cases[] = {
      {"INVITE", 1},  {"BYE", 1},        {"CANCEL", 1},   {"REFER", 1},    {"PRACK", 1},
      {"UPDATE", 1},  {"NOTIFY", 2},     {"OPTIONS", 4},  {"REGISTER", 8}, {"SUBSCRIBE", 16},
      {"MESSAGE", 32}, {"INFO", 64},     {"PUBLISH", 128}, {"SERVICE", 256}, {"ACK", 0}, {"FOO", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SipCustomHeaders::RequestBit(sip::getMethodType(c.method)), c.bit) << c.method;
    // Every kind at once: a request gets the header exactly when its kind has a bit.
    SipCustomHeaders store;
    store.AddHeaderField("X-All", "1", 511);
    store.AddHeaderField("X-Other", "1", 511 & ~c.bit);
    auto request = Request(c.method);
    store.CommitToMessage(*request);
    EXPECT_EQ(Extension(*request, "X-All").size(), c.bit != 0 ? 1u : 0u) << c.method;
    EXPECT_TRUE(Extension(*request, "X-Other").empty()) << c.method;
  }
}

TEST(SipCustomHeaders, RemoveOneOrAll) {
  SipCustomHeaders store;
  store.AddHeaderField("X-A", "1", 1);
  store.AddHeaderField("X-B", "2", 1);
  store.AddHeaderField("Subject", "s", 1);
  EXPECT_EQ(store.RemoveHeaderField("X-Unknown"), 0);
  EXPECT_EQ(store.RemoveHeaderField("x-a"), 0);  // exact name only
  EXPECT_EQ(store.GetEntries().size(), 3u);
  EXPECT_EQ(store.RemoveHeaderField("X-A"), 0);
  EXPECT_EQ(store.GetEntries().size(), 2u);
  EXPECT_EQ(store.RemoveHeaderField(nullptr), 0);
  EXPECT_TRUE(store.GetEntries().empty());
  auto invite = Request("INVITE");
  store.CommitToMessage(*invite);
  EXPECT_TRUE(ExtensionNames(*invite).empty());
  EXPECT_FALSE(Wire(*invite)->exists(sip::Headers::Subject));
}

TEST(SipCustomHeaders, CommitReplacesCustomAndAddsToStandard) {
  SipCustomHeaders store;
  store.AddHeaderField("X-Tag", "mine", 1);
  store.AddHeaderField("Supported", "timer", 1);
  store.AddHeaderField("Max-Forwards", "10", 1);
  auto invite = Request("INVITE", "x-TAG: theirs\r\nSupported: replaces\r\n");
  store.CommitToMessage(*invite);
  EXPECT_EQ(Extension(*invite, "X-Tag"), Values{"mine"});
  EXPECT_EQ(Standard(*invite, sip::Headers::Supported), (Values{"replaces", "timer"}));
  EXPECT_EQ(Standard(*invite, sip::Headers::MaxForwards), Values{"70"});  // the request's own stays
  // A second commit, as on a request re-sent after a 401 or 407: each value goes out once.
  store.CommitToMessage(*invite);
  EXPECT_EQ(Extension(*invite, "X-Tag"), Values{"mine"});
  EXPECT_EQ(Standard(*invite, sip::Headers::Supported), (Values{"replaces", "timer"}));
}

// A value with a line break or a name that is no token would start header lines of its own
// when the request is written: refused when it is added, the others still go out.
TEST(SipCustomHeaders, TextsThatWouldBreakTheRequestAreRefused) {
  LogCapture log;
  SipCustomHeaders store;
  EXPECT_EQ(store.AddHeaderField("X-A", "ok1", 1), 0);
  EXPECT_EQ(store.AddHeaderField("X-A", "bad\r\nVia: SIP/2.0/UDP evil.example", 1), -1);
  EXPECT_TRUE(log.Has("AddHeaderField: header field value with a line break, rejecting"));
  EXPECT_EQ(store.AddHeaderField("X-A", "bad\nend", 1), -1);
  EXPECT_EQ(store.AddHeaderField("X-A", "ok2", 1), 0);
  EXPECT_EQ(store.AddHeaderField("Bad Name", "v", 1), -1);
  EXPECT_TRUE(log.Has("AddHeaderField: header field name is no token, rejecting"));
  EXPECT_EQ(store.AddHeaderField("X-B:", "v", 1), -1);
  EXPECT_EQ(store.AddHeaderField("X-B", "b", 1), 0);
  auto invite = Request("INVITE");
  store.CommitToMessage(*invite);
  EXPECT_EQ(Extension(*invite, "X-A"), (Values{"ok1", "ok2"}));
  EXPECT_EQ(Extension(*invite, "X-B"), Values{"b"});
  EXPECT_EQ(Standard(*invite, sip::Headers::Via).size(), 1u);
  EXPECT_TRUE(log.Has("CommitToMessage: header field X-A, custom"));
  EXPECT_TRUE(log.Has("CommitToMessage:        value ok1"));
}

TEST(SipCustomHeaders, ResponseGetsNothing) {
  LogCapture log;
  SipCustomHeaders store;
  store.AddHeaderField("X-A", "1", 511);
  auto ok = Response(200);
  store.CommitToMessage(*ok);
  EXPECT_TRUE(ExtensionNames(*ok).empty());
  qtx::hooktest::LoggedLine line;
  ASSERT_TRUE(log.Has("CommitToMessage: not commiting custom headers to non request messages", &line));
  EXPECT_EQ(line.level, 2);
}

TEST(SipCustomHeaders, CopyIsIndependent) {
  SipCustomHeaders store;
  store.AddHeaderField("X-A", "1", 1);
  SipCustomHeaders copy(store);
  copy.AddHeaderField("X-A", "2", 1);
  EXPECT_EQ(store.GetEntries().at("X-A").values.size(), 1u);
  EXPECT_EQ(copy.GetEntries().at("X-A").values.size(), 2u);
}

// ---- the outbound decorator ----

TEST(MessageDecorator, RequestsOfTheirKindOnlyResponsesNever) {
  auto headers = std::make_shared<SipCustomHeaders>();
  headers->AddHeaderField("X-Call", "c", SipCustomHeaders::kRequestInviteFamily);
  headers->AddHeaderField("X-Reg", "r", SipCustomHeaders::kRequestRegister);
  MessageDecorator decorator(headers);
  const sip::Tuple any;
  auto reg = Request("REGISTER");
  auto invite = Request("INVITE");
  auto ok = Response(200);
  LogCapture log;
  for (auto* m : {reg.get(), invite.get(), ok.get()}) decorator.decorateMessage(*m, any, any, "");
  EXPECT_EQ(ExtensionNames(*reg), std::vector<std::string>{"X-Reg"});
  EXPECT_EQ(ExtensionNames(*invite), std::vector<std::string>{"X-Call"});
  EXPECT_TRUE(ExtensionNames(*ok).empty());
  // A response is not even handed to the store.
  EXPECT_FALSE(log.Has("CommitToMessage: not commiting custom headers to non request messages"));
  EXPECT_FALSE(decorator.copyToStackCancels());
  EXPECT_FALSE(decorator.copyToStackFailureAcks());
}

TEST(MessageDecorator, EmptyHeaderSetLeavesMessagesAlone) {
  MessageDecorator decorator(nullptr);
  auto invite = Request("INVITE");
  const sip::Data before = invite->getEncoded();
  decorator.decorateMessage(*invite, sip::Tuple(), sip::Tuple(), "");
  decorator.rollbackMessage(*invite);
  EXPECT_EQ(invite->getEncoded(), before);
}

TEST(MessageDecorator, CloneSharesTheHeaderSet) {
  auto headers = std::make_shared<SipCustomHeaders>();
  headers->AddHeaderField("X-A", "1", 1);
  MessageDecorator original(headers);
  std::unique_ptr<sip::MessageDecorator> clone = original.clone();
  headers->AddHeaderField("X-B", "2", 1);  // after cloning: reaches both
  for (sip::MessageDecorator* d : {static_cast<sip::MessageDecorator*>(&original), clone.get()}) {
    auto invite = Request("INVITE");
    d->decorateMessage(*invite, sip::Tuple(), sip::Tuple(), "");
    EXPECT_EQ(ExtensionNames(*invite), (std::vector<std::string>{"X-A", "X-B"}));
  }
  EXPECT_EQ(headers.use_count(), 3);
}

// ---- received headers ----

struct Delivered {
  int slot = 0;
  qtx_id handle = 0;
  std::vector<std::pair<std::string, Values>> headers;
};
Delivered g_delivered;

std::vector<std::pair<std::string, Values>> Read(const qtx_sip_header* headers) {
  std::vector<std::pair<std::string, Values>> out;
  for (; headers->name != nullptr; ++headers) {
    Values values;
    for (const char* const* v = headers->values; *v != nullptr; ++v) values.emplace_back(*v);
    out.emplace_back(headers->name, std::move(values));
  }
  EXPECT_EQ(headers->values, nullptr);  // the closing pair is two nulls
  return out;
}

template <int Slot>
void Record(qtx_id handle, const qtx_sip_header* headers) {
  g_delivered.slot = Slot;
  g_delivered.handle = handle;
  g_delivered.headers = Read(headers);
}

TEST(SipHeadersEvent, StandardHeadersInTableOrderThenExtensions) {
  const std::string text =
      "INVITE sip:bob@b.example SIP/2.0\r\n"
      "X-A: 1\r\n"
      "CSeq: 1 INVITE\r\n"
      "Route: <sip:p1.example;lr>\r\n"
      "Call-ID: c1@a.example\r\n"
      "x-second: q\r\n"
      "From: <sip:alice@a.example>;tag=1\r\n"
      "Route: <sip:p2.example;lr>\r\n"
      "To: <sip:bob@b.example>\r\n"
      "Max-Forwards: 70\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
      "WWW-Authenticate: Digest realm=\"a\", nonce=\"n\"\r\n"
      "Content-Length: 0\r\n\r\n";
  auto message = sip::SipMessage::parse(text.data(), text.size());
  qtx::SipHeadersEvent event(42, *message, true);
  const auto headers = Read(event.GetHeaders());
  const std::vector<std::pair<std::string, Values>> expected = {
      {"Via", {"SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1"}},
      {"Max-Forwards", {"70"}},
      {"Route", {"<sip:p1.example;lr>", "<sip:p2.example;lr>"}},
      {"To", {"<sip:bob@b.example>"}},
      {"From", {"<sip:alice@a.example>;tag=1"}},
      {"Call-ID", {"c1@a.example"}},
      {"CSeq", {"1 INVITE"}},
      {"Content-Length", {"0"}},
      {"WWW-Authenticate", {"Digest realm=\"a\", nonce=\"n\""}},
      {"X-A", {"1"}},
      {"x-second", {"q"}},
  };
  EXPECT_EQ(headers, expected);
}

TEST(SipHeadersEvent, InvokesTheSlotOfItsKind) {
  auto message = Request("REGISTER", "X-A: 1\r\n");
  std::vector<qtx_slot> table(qtx::kCallbackTableSlots, nullptr);
  table[qtx::kSlotCallSipHeaders] = reinterpret_cast<qtx_slot>(&Record<73>);
  table[qtx::kSlotUserSipHeaders] = reinterpret_cast<qtx_slot>(&Record<75>);

  g_delivered = {};
  qtx::SipHeadersEvent(7, *message, true).Invoke(table.data());
  EXPECT_EQ(g_delivered.slot, 73);
  EXPECT_EQ(g_delivered.handle, 7u);
  ASSERT_FALSE(g_delivered.headers.empty());
  EXPECT_EQ(g_delivered.headers.back(), (std::pair<std::string, Values>{"X-A", {"1"}}));

  g_delivered = {};
  qtx::SipHeadersEvent user(9, *message, false);
  EXPECT_FALSE(user.IsCallEvent());
  user.Invoke(table.data());
  EXPECT_EQ(g_delivered.slot, 75);
  EXPECT_EQ(g_delivered.handle, 9u);

  // No table, or an empty slot: nothing is called.
  g_delivered = {};
  user.Invoke(nullptr);
  table[qtx::kSlotUserSipHeaders] = nullptr;
  user.Invoke(table.data());
  EXPECT_EQ(g_delivered.slot, 0);
  EXPECT_EQ(qtx::ToString(user), "[qtx::SipHeadersEvent]");
}

}  // namespace
