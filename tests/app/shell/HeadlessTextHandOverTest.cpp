// What the "contact" events' texts leave behind, through the real headless program and JSON-RPC
// clients set up as clients are: the clients that take a text's event (a text from bob, or one
// alice sends him) hold it until one calls "release"; a client whose connection ends without
// one, closed by the client or by the phone for a callback it left unanswered, holds it no
// more, and once the last that took it is gone the phone has let the text go. A client beside
// them that never took the event reads the text by its number while it is held, and "Invalid
// API object" once it is gone. One client's "release" leaves another its text, and a gone
// text's number never names a later one. kamailio, baresip as bob and the program on 127.0.0.1 in a
// namespace of the row's own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"

namespace {

using namespace headless;

// The callbacks of every client answered in turns until done() holds, for at most 30 s: a
// client left unanswered while another was served would be one that does not read.
template <typename Done>
bool AnswerAllUntil(const std::vector<AccountClient*>& clients, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    for (AccountClient* c : clients)
      AwaitCallbacks(
          c->ws, c->callbacks, [n = c->callbacks.size()](const std::vector<std::string>& all) { return all.size() > n; },
          100);
  return done();
}

// client's request answered while the others' callbacks are answered in turns, at most 30 s:
// the phone answers no request while it waits for one of theirs. client's own callbacks that
// come first are answered and kept; "" when no reply came.
std::string CallAmong(AccountClient& client, const std::string& request, const std::vector<AccountClient*>& others) {
  if (!client.ws.SendText(request)) return "";
  static const std::regex callbackId(R"re("id":("[^"]*"|[0-9]+))re");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (AccountClient* c : others)
      AwaitCallbacks(
          c->ws, c->callbacks, [n = c->callbacks.size()](const std::vector<std::string>& all) { return all.size() > n; },
          50);
    std::string reply;
    if (!client.ws.Receive(reply, 50)) continue;
    reply = Compact(reply);
    std::fprintf(stderr, "> %s\n< %s\n", request.c_str(), reply.c_str());
    if (reply.find(R"("method":"callback")") == std::string::npos) return reply;
    client.callbacks.push_back(reply);
    std::smatch id;
    if (!std::regex_search(reply, id, callbackId) ||
        !client.ws.SendText(R"({"jsonrpc":"2.0","id":)" + id[1].str() + R"(,"result":null})"))
      return "";
  }
  return "";
}

// The reply to client's "get" of message's text by its number, the others answered meanwhile.
std::string TextReply(AccountClient& client, const std::string& message, const std::vector<AccountClient*>& others) {
  return CallAmong(client, Request(++client.id, "get", message + R"(,"text")"), others);
}

// What the phone answers for an object that is gone.
bool Gone(const std::string& reply) { return reply.find("Invalid API object.") != std::string::npos; }

// A text's first "contact" event of name at client, or "".
std::string FirstEvent(const AccountClient& client, const std::string& name) {
  const std::vector<std::string> events = ContactEvents(client, name);
  return events.empty() ? "" : events.front();
}

TEST(HeadlessTextHandOver, ATextIsLetGoOnceEveryClientThatTookItIsGone) {
  enum Text { kReceived, kSent };
  // How a client that took the text goes: it closes its connection, or it leaves the phone's
  // next callback unanswered and the phone closes the connection after "callback_timeout".
  enum End { kCloses, kStopsReading };
  const struct {
    const char* name;
    Text text;
    std::vector<End> takers;  // the clients that take the text's event, in the order they go
  } rows[] = {
      {"a received text, its one client closes", kReceived, {kCloses}},
      {"a sent text, its one client closes", kSent, {kCloses}},
      {"a received text kept by the second of two clients until it closes too", kReceived, {kCloses, kCloses}},
      {"a received text, its one client stops reading", kReceived, {kStopsReading}},
  };
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ExpectPassed(WithCallSetUp("auto", [&r](CallSetUp& setUp) {
      AccountClient& client = setUp.client;  // sets up and sends; no "contact" callback of its own
      const std::string local = ReadyLocalService(client);
      CHILD_CHECK(!local.empty(), 20);
      // bob's contact is saved before the others listen: its events are the set-up's.
      std::string bob;
      const std::string phone = r.text == kSent ? WatchedPhone(client, local, "Bob", "Texted", "bob", bob) : "";
      CHILD_CHECK(r.text != kSent || !phone.empty(), 20);
      std::vector<std::unique_ptr<AccountClient>> takers;
      for (size_t i = 0; i < r.takers.size(); ++i) {
        takers.push_back(std::make_unique<AccountClient>());
        CHILD_CHECK(takers.back()->Open(setUp.program.port) && RegisterContactEvents(*takers.back()), 21);
      }
      AccountClient beside;
      CHILD_CHECK(beside.Open(setUp.program.port), 21);
      std::vector<AccountClient*> everyone{&client};  // all but beside
      for (const auto& t : takers) everyone.push_back(t.get());
      std::vector<AccountClient*> all = everyone;
      all.push_back(&beside);

      const std::string body = r.text == kReceived ? "hello from bob" : "hello bob";
      const std::string event = r.text == kReceived ? "incoming_message" : "outgoing_message";
      if (r.text == kReceived) {
        CHILD_CHECK(MessageToAlice(setUp.kamailio.port(), "bob@127.0.0.1", "text-1", "text/plain", body) == 200, 22);
      } else {
        std::vector<AccountClient*> others(everyone.begin() + 1, everyone.end());
        others.push_back(&beside);
        CHILD_CHECK(CallAmong(client, Request(++client.id, "execute", phone + R"(,"sendMessage","hello bob")"), others)
                            .find(R"("result":0)") != std::string::npos,
                    22);
      }
      CHILD_CHECK(AnswerAllUntil(all,
                                 [&] {
                                   for (const auto& t : takers)
                                     if (FirstEvent(*t, event).empty()) return false;
                                   return true;
                                 }),
                  23);
      const std::string message = MessageOf(FirstEvent(*takers.front(), event));
      CHILD_CHECK(!message.empty(), 24);
      const std::string held = R"("result":")" + body + "\"";
      CHILD_CHECK(TextReply(beside, message, everyone).find(held) != std::string::npos, 24);

      for (size_t i = 0; i < takers.size(); ++i) {
        const int step = 30 + 2 * static_cast<int>(i);
        AccountClient& taker = *takers[i];
        everyone.erase(std::find(everyone.begin(), everyone.end(), &taker));
        if (r.takers[i] == kCloses) {
          taker.ws.Close();
        } else {
          // Another text: its event waits for this client's answer, which never comes, and the
          // phone closes the connection (the others are answered meanwhile).
          CHILD_CHECK(MessageToAlice(setUp.kamailio.port(), "bob@127.0.0.1", "text-2", "text/plain", "again") == 200,
                      step);
          uint16_t code = 0;
          CHILD_CHECK(taker.ws.ReceiveClose(code, nullptr, 20000) && code == 1008, step);
        }
        if (i + 1 < takers.size()) {
          // Still held for the clients that took it and remain, however long the phone took to
          // end this one's connection.
          AnswerAllUntil(everyone, [until = std::chrono::steady_clock::now() + std::chrono::seconds(3)] {
            return std::chrono::steady_clock::now() > until;
          });
          CHILD_CHECK(TextReply(beside, message, everyone).find(held) != std::string::npos, step + 1);
        } else {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!Gone(TextReply(beside, message, everyone)) && std::chrono::steady_clock::now() < deadline)
            AnswerAllUntil(all, [until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200)] {
              return std::chrono::steady_clock::now() > until;
            });
          CHILD_CHECK(Gone(TextReply(beside, message, everyone)), step + 1);
        }
      }
      CHILD_CHECK(setUp.Stop(), 40);
      return 0;
    }));
  }
}

// Two clients take each text bob sends. The first one's "release" gives back its own hold
// only: the second still reads the text, and the first's second "release" takes nothing from
// it. Once the second has released it too the text is gone, and a later text, from another
// person, never takes its number: the number answers "Invalid API object.", where it read the
// later text. Five rounds, as the texts' objects come and go.
TEST(HeadlessTextHandOver, OneClientsReleaseLeavesTheOtherItsTextAndAGoneTextsNumberNamesNoLaterOne) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient first, second;
    CHILD_CHECK(first.Open(setUp.program.port) && RegisterContactEvents(first), 20);
    CHILD_CHECK(second.Open(setUp.program.port) && RegisterContactEvents(second), 21);
    const std::vector<AccountClient*> all{&setUp.client, &first, &second};
    const auto others = [&all](const AccountClient* me) {
      std::vector<AccountClient*> rest;
      for (AccountClient* c : all)
        if (c != me) rest.push_back(c);
      return rest;
    };
    // The text both clients were handed for a MESSAGE from sip:from, or "".
    const auto received = [&](const std::string& from, const std::string& id, const std::string& body) {
      const size_t seenFirst = ContactEvents(first, "incoming_message").size();
      const size_t seenSecond = ContactEvents(second, "incoming_message").size();
      if (MessageToAlice(setUp.kamailio.port(), from, id, "text/plain", body) != 200) return std::string();
      if (!AnswerAllUntil(all, [&] {
            return ContactEvents(first, "incoming_message").size() > seenFirst &&
                   ContactEvents(second, "incoming_message").size() > seenSecond;
          }))
        return std::string();
      const std::string text = MessageOf(ContactEvents(first, "incoming_message").back());
      return text == MessageOf(ContactEvents(second, "incoming_message").back()) ? text : std::string();
    };
    const auto release = [&](AccountClient& client, const std::string& text) {
      return CallAmong(client, Request(++client.id, "execute", text + R"(,"release")"), others(&client))
                 .find(R"("result")") != std::string::npos;
    };
    std::vector<std::string> gone;
    for (int round = 0; round < 5; ++round) {
      const int step = 30 + 10 * round;
      const std::string body = "from bob " + std::to_string(round);
      const std::string text = received("bob@127.0.0.1", "bob-" + std::to_string(round), body);
      CHILD_CHECK(!text.empty(), step);
      CHILD_CHECK(std::find(gone.begin(), gone.end(), text) == gone.end(), step + 1);
      const std::string held = R"("result":")" + body + "\"";
      CHILD_CHECK(release(first, text), step + 2);
      CHILD_CHECK(TextReply(second, text, others(&second)).find(held) != std::string::npos, step + 3);
      CHILD_CHECK(release(first, text) && TextReply(second, text, others(&second)).find(held) != std::string::npos,
                  step + 4);
      CHILD_CHECK(release(second, text), step + 5);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!Gone(TextReply(second, text, others(&second))) && std::chrono::steady_clock::now() < deadline)
        AnswerAllUntil(all, [until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100)] {
          return std::chrono::steady_clock::now() > until;
        });
      CHILD_CHECK(Gone(TextReply(second, text, others(&second))), step + 6);
      gone.push_back(text);
      const std::string later = received("carol@127.0.0.1", "carol-" + std::to_string(round), "from carol");
      CHILD_CHECK(!later.empty() && std::find(gone.begin(), gone.end(), later) == gone.end(), step + 7);
      CHILD_CHECK(Gone(TextReply(second, text, others(&second))), step + 8);
      CHILD_CHECK(release(first, later) && release(second, later), step + 9);
    }
    CHILD_CHECK(setUp.Stop(), 90);
    return 0;
  }));
}

}  // namespace
