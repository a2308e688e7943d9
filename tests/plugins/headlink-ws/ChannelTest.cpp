// headlink-ws's message channel and JSON pieces against a service peer made by hand: the
// handshake it accepts, the order in which waiting handlers and the default handler see each
// message, and acknowledged requests with their bounded wait.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "plugins/headlink-ws/Communication.h"
#include "plugins/headlink-ws/JsonTools.h"
#include "plugins/headlink-ws/RawServicePeer.h"
#include "plugins/headlink-ws/SennheiserMessages.h"

using wstest::RawServicePeer;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

TEST(WsJson, PairsValuesAndTexts) {
  TJSONRefCount object = ParseJson("{\"n\":0,\"s\":\"x\",\"null\":null}");
  ASSERT_NE(object, nullptr);
  json_object_set_new(object, "z", json_stringn("x\0y", 3));
  struct Row {
    std::string key;
    std::string value;
    bool pair;
  };
  const Row rows[] = {
      {"n", "0", false}, {"n", "", true},   {"s", "x", true},       {"s", "X", false},
      {"s", "", false},  {"z", "x", false}, {"missing", "", false}, {"null", "", true},
  };
  for (const Row& row : rows) EXPECT_EQ(HasPair(object, {row.key, row.value}), row.pair) << row.key << "=" << row.value;
  EXPECT_TRUE(HasValue(object, "null"));
  EXPECT_FALSE(HasValue(object, "x"));
  EXPECT_EQ(GetJSONString(json_object_get(object, "z")), std::string("x\0y", 3));
  EXPECT_EQ(GetJSONString(json_object_get(object, "n")), "");
  EXPECT_EQ(GetJSONString(nullptr), "");

  for (const char* text : {"[1]", "{}", "{\"a\":[]}"}) EXPECT_NE(ParseJson(text), nullptr) << text;
  for (const char* text : {"1", "\"s\"", "null", "x", "", "{\"a\":1} {}"}) EXPECT_EQ(ParseJson(text), nullptr) << text;

  TJSONRefCount message(json_object(), false);
  json_object_set_new(message, "Event", json_string("SPLoggedIn"));
  json_object_set_new(message, "EventType", json_string("Request"));
  EXPECT_EQ(DumpJSONToString(message), "{\"Event\":\"SPLoggedIn\",\"EventType\":\"Request\"}");
  EXPECT_EQ(DumpJSONToString(nullptr), "");
}

TEST(WsJson, TheHandleOwnsOneReference) {
  json_t* value = json_array();
  {
    TJSONRefCount adopted(value, false);
    EXPECT_EQ(value->refcount, 1u);
    {
      TJSONRefCount added(value, true);
      TJSONRefCount copy(added);
      EXPECT_EQ(value->refcount, 3u);
      copy = value;  // the same pointer: unchanged
      EXPECT_EQ(value->refcount, 3u);
      copy = nullptr;
      EXPECT_EQ(value->refcount, 2u);
    }
    EXPECT_EQ(value->refcount, 1u);
  }
}

TEST(WsChannel, RefusesAHandshakeThatIsNoUpgrade) {
  struct Row {
    RawServicePeer::Handshake handshake;
    bool started;
  };
  const Row rows[] = {
      {RawServicePeer::Proper, true},       {RawServicePeer::Status200, false}, {RawServicePeer::NoUpgrade, false},
      {RawServicePeer::WrongAccept, false}, {RawServicePeer::LongLine, false},  {RawServicePeer::CloseEarly, false},
  };
  for (const Row& row : rows) {
    RawServicePeer peer(row.handshake);
    CCommunication channel;
    EXPECT_EQ(channel.Start(peer.Port(), nullptr), row.started) << row.handshake;
    EXPECT_EQ(channel.IsWebSocketStarted(), row.started) << row.handshake;
    EXPECT_EQ(channel.Send("{}"), row.started) << row.handshake;
    channel.Stop();
  }
  // Nobody listening.
  int port = 0;
  {
    RawServicePeer gone;
    port = gone.Port();
  }
  CCommunication channel;
  EXPECT_FALSE(channel.Start(port, nullptr));
  EXPECT_FALSE(channel.Send("{}"));
}

// A started channel whose default handler records what reaches it.
class WsChannelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(channel_.Start(peer_.Port(), [this](const std::string& m) { Record("default:" + m); }));
    ASSERT_TRUE(peer_.Connected());
  }
  void TearDown() override { channel_.Stop(); }
  void Record(const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(line);
    }
    changed_.notify_all();
  }
  WaitingHandler Waiter(const std::string& name, messageCalbackResult answer) {
    return [this, name, answer](const std::string& m) {
      Record(name + ":" + m);
      return answer;
    };
  }
  // Everything seen once the default handler has had "end": the reader handles in order.
  Lines SeenUpToEnd() {
    EXPECT_TRUE(peer_.Send("end"));
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !seen_.empty() && seen_.back() == "default:end"; });
    Lines lines = std::move(seen_);
    seen_.clear();
    return lines;
  }
  // Starts a call request on its own thread and answers it with reply once it arrived.
  bool AnsweredCall(const std::string& reply, std::string* request = nullptr) {
    const size_t before = peer_.WaitFor(0).size();
    auto result =
        std::async(std::launch::async, [this] { return SennheiserMessages::Call::Event(channel_, "CallHold", 7); });
    const Lines in = peer_.WaitFor(before + 1);
    if (in.size() > before && request != nullptr) *request = in[before];
    if (!reply.empty()) {
      EXPECT_TRUE(peer_.Send(reply));
    }
    return result.get();
  }

  RawServicePeer peer_;
  CCommunication channel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Lines seen_;
};

TEST_F(WsChannelFixture, NewestWaiterFirstAndAConsumedMessageStopsAtTheDefault) {
  channel_.ExpectMessage(Waiter("older", messageIgnored));
  channel_.ExpectMessage(Waiter("newer", messageConsumed));
  ASSERT_TRUE(peer_.Send("one"));
  // "newer" is gone after consuming; "older" stays and lets the next one on.
  EXPECT_EQ(SeenUpToEnd(), (Lines{"newer:one", "older:one", "older:end", "default:end"}));
  channel_.ExpectMessage(Waiter("finished", messageFinished));
  ASSERT_TRUE(peer_.Send("two"));
  EXPECT_EQ(SeenUpToEnd(), (Lines{"finished:two", "older:two", "default:two", "older:end", "default:end"}));
}

TEST_F(WsChannelFixture, ACallRequestIsTrueOnlyForItsAcknowledgement) {
  struct Row {
    std::string reply;
    bool acknowledged;
    bool reachesDefault;
  };
  const Row rows[] = {
      {"{\"Event\":\"CallHold\",\"EventType\":\"Acknowledgement\",\"ReturnCode\":0,\"CallID\":99}", true, false},
      {"{\"Event\":\"CallHold\",\"EventType\":\"Acknowledgement\",\"ReturnCode\":\"x\"}", true, false},
      {"{\"Event\":\"CallHold\",\"EventType\":\"Acknowledgement\",\"ReturnCode\":3}", false, true},
      {"{\"Event\":\"CallHold\",\"EventType\":\"Acknowledgement\"}", false, true},
      {"{\"Event\":\"CallEnded\",\"EventType\":\"Acknowledgement\",\"ReturnCode\":0}", false, true},
      {"{\"Event\":\"CallHold\",\"EventType\":\"Request\",\"ReturnCode\":0}", false, true},
      {"not json", false, true},
  };
  for (const Row& row : rows) {
    std::string request;
    EXPECT_EQ(AnsweredCall(row.reply, &request), row.acknowledged) << row.reply;
    EXPECT_EQ(request, "{\"Event\":\"CallHold\",\"EventType\":\"Request\",\"CallID\":7}");
    // A settled waiter changes nothing later: the next message goes by to the default.
    const Lines expected = row.reachesDefault ? Lines{"default:" + row.reply, "default:end"} : Lines{"default:end"};
    EXPECT_EQ(SeenUpToEnd(), expected) << row.reply;
  }
}

TEST_F(WsChannelFixture, ASilentServiceFailsTheRequestWithinItsLimit) {
  const auto start = Clock::now();
  EXPECT_FALSE(AnsweredCall(""));
  EXPECT_LT(Clock::now() - start, SennheiserMessages::kAcknowledgementLimit + std::chrono::seconds(5));
  // Its late acknowledgement settles nothing and goes by.
  const std::string late = "{\"Event\":\"CallHold\",\"EventType\":\"Acknowledgement\",\"ReturnCode\":0}";
  ASSERT_TRUE(peer_.Send(late));
  EXPECT_EQ(SeenUpToEnd(), (Lines{"default:end"}));
}

TEST_F(WsChannelFixture, TheReadersEndSettlesEveryWaiter) {
  std::promise<bool> first;
  std::future<bool> firstAnswer = first.get_future();
  channel_.ExpectMessage(SennheiserMessages::bindPromise(&SennheiserMessages::Ack, std::move(first), "CallEnded"));
  auto call =
      std::async(std::launch::async, [this] { return SennheiserMessages::Call::Event(channel_, "CallHold", 1); });
  ASSERT_EQ(peer_.WaitFor(1).size(), 1u);
  const auto start = Clock::now();
  peer_.Drop();
  EXPECT_FALSE(call.get());
  ASSERT_EQ(firstAnswer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(firstAnswer.get());
  // Settled by the reader's end, not by the time limit.
  EXPECT_LT(Clock::now() - start, SennheiserMessages::kAcknowledgementLimit);
  // Stopping a channel whose reader has ended: true, at once; a second time: false.
  EXPECT_TRUE(channel_.IsWebSocketStarted());
  EXPECT_TRUE(channel_.Stop());
  EXPECT_FALSE(channel_.Stop());
  EXPECT_FALSE(channel_.IsWebSocketStarted());
}

}  // namespace
