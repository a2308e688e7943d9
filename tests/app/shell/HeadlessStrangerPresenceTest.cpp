// Presence only for the contacts the person saved, through the real headless program and a
// JSON-RPC client set up as a client is: a stranger nobody saved (bob of alice's domain, zed
// of another) texts or calls one of the program's accounts (alice, or dave beside her), and
// the phone keeps a hidden contact of the stranger for the conversation. Until the person
// saves the stranger as a contact (a new contact of the number, as the window's "Add contact"
// makes one, or the hidden contact a text made, made visible) the stranger's SUBSCRIBE to the
// account's presence is refused and the phone sends the stranger no SUBSCRIBE; once saved,
// the phone watches the stranger and serves that SUBSCRIBE with the user's presence, though not
// one from the saved user's address at another port of the account's host.
// kamailio relays every SUBSCRIBE to the binding of its user, as a domain without a presence
// server does; baresip is bob's phone and a socket of the row's own the stranger's watcher.
// Each row in a namespace of its own.
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "HeadlessStranger.h"
#include "baresip/baresip_process.h"
#include "peer/loopback_capture.h"

namespace {

using namespace headless;

const char kServiceEvents[] = R"({"type":"scriptObject","scriptObject":31})";

// dave added beside alice through the API, at kamailio as alice is, watching his contacts'
// presence, applied and registered: the account, or "" when a step failed.
std::string RegisteredDave(CallSetUp& setUp) {
  AccountClient& client = setUp.client;
  const std::string accounts = ObjectOf(client.Get(client.root, "accounts"));
  const AddedAccount dave =
      AddAccount(client, accounts,
                 "0,\"dave\",\"dave@127.0.0.1\",\"secret\",\"\",\"127.0.0.1:" + std::to_string(setUp.kamailio.port()) +
                     "\",\"\",");
  if (!dave.answered || dave.account.empty()) return "";
  const std::string stun = ObjectOf(client.Get(dave.account, "optionsSTUN"));
  if (stun.empty() || !client.Set(stun, "STUNMode", "0") || !client.Set(dave.account, "useRport", "false") ||
      !client.Set(dave.account, "subscribePresence", "true") ||
      client.Execute(dave.account, "apply").find("error") != std::string::npos)
    return "";
  return StateOnceRegistered(client, dave.account, std::chrono::seconds(30)) == "3" ? dave.account : "";
}

// What the stranger's watcher learns (PresenceSeenBy), the client answering its callbacks
// meanwhile as a client does: the watch makes the phone tell the client of presences, and a
// callback left unanswered for "callback_timeout" ends the client's connection, its texts
// never released.
std::string PresenceSeenAnswering(AccountClient& client, const std::string& stranger, int port,
                                  const std::string& user, const std::string& id) {
  std::future<std::string> seen =
      std::async(std::launch::async, [&] { return PresenceSeenBy(stranger, port, user, id); });
  client.AnswerUntil([&] { return seen.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return seen.get();
}

TEST(HeadlessStrangerPresence, AStrangerIsNeitherWatchedNorAWatcherUntilSavedAsAContact) {
  enum How { kText, kCall };
  enum Save { kNewContact, kMadeVisible };
  const struct {
    const char* name;
    How how;               // how the stranger first reaches the account
    const char* stranger;  // the stranger's address (baresip's bob for a call)
    const char* number;    // the number of the contact the person saves
    Save save;             // how the person saves the stranger
    bool second;           // the account is dave, beside alice, not the default one
  } rows[] = {
      {"a text, then a new contact of the number", kText, "bob@127.0.0.1", "bob", kNewContact, false},
      {"a call, then a new contact of the number", kCall, "bob@127.0.0.1", "bob", kNewContact, false},
      {"a text, then the hidden contact made visible", kText, "bob@127.0.0.1", "bob", kMadeVisible, false},
      {"a text of another domain's zed, then a new contact of that address", kText, "zed@other.example",
       "sip:zed@other.example", kNewContact, false},
      {"a text to the second account, then a new contact watched through it", kText, "bob@127.0.0.1", "bob",
       kNewContact, true},
      {"a call to the second account, then a new contact watched through it", kCall, "bob@127.0.0.1", "bob",
       kNewContact, true},
      {"a text to the second account, then the hidden contact made visible", kText, "bob@127.0.0.1", "bob",
       kMadeVisible, true},
  };
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ExpectPassed(peertest::InLoopbackNamespace([&r] {
      CallSetUp setUp("", "", false, 0, "tests/app/shell/kamailio/presence_relay.cfg.in");
      // alice watches the presence of her contacts: the row is about what is watched.
      setUp.beforeApply = [](AccountClient& client, const std::string& account) {
        return client.Set(account, "subscribePresence", "true");
      };
      int step = 0;
      CHILD_CHECK(setUp.Up("auto", step), step);
      AccountClient& client = setUp.client;
      CHILD_CHECK(WatchContacts(client, kServiceEvents), 20);
      const std::string local = ReadyLocalService(client);
      CHILD_CHECK(!local.empty(), 20);
      const std::string account = r.second ? RegisteredDave(setUp) : setUp.account;
      CHILD_CHECK(!account.empty(), 21);
      const std::string user = r.second ? "dave" : "alice";
      const int port = setUp.kamailio.port();
      peertest::LoopbackCapture wire(port);
      CHILD_CHECK(wire.ok(), 21);
      std::vector<std::string> seen;
      const auto drain = [&] {
        for (std::string& datagram : wire.Drain()) seen.push_back(std::move(datagram));
      };

      // The stranger reaches the account: the phone keeps a hidden contact of the stranger.
      std::string hidden;
      if (r.how == kText) {
        const size_t told = ContactEvents(client, "incoming_message").size();
        CHILD_CHECK(TextFrom(r.stranger, port, user, "text-1") == 200, 22);
        CHILD_CHECK(client.AnswerUntil([&] { return ContactEvents(client, "incoming_message").size() > told; }), 23);
        hidden = ContactOfEvent(ContactEvents(client, "incoming_message").back());
      } else {
        // A call bob gives up while it rings: its contact, kept by the client, is the one the
        // phone stores hidden for it.
        const size_t before = client.callbacks.size();
        CHILD_CHECK(setUp.bob.Command("/dial " + user), 22);
        std::string call;
        CHILD_CHECK(client.AnswerUntil(
                        [&] { return !(call = CallOfEvent(CallbacksSince(client, before), "incoming")).empty(); }),
                    22);
        hidden = ObjectOf(client.Get(call, "contact"));
        const std::string active = ObjectOf(client.Get(client.root, "activeObjects"));
        CHILD_CHECK(
            !hidden.empty() && client.Execute(active, "addObject", hidden).find(R"("result":0)") != std::string::npos,
            23);
        CHILD_CHECK(setUp.bob.Command("/hangup") && client.AnswerUntil([&] {
          return Has(CallEvents(CallbacksSince(client, before), call), "removed");
        }),
                    23);
      }
      CHILD_CHECK(!hidden.empty() && client.AnswerUntil([&] { return client.Get(hidden, "hidden") == "true"; }), 24);

      // Refused, and not watched.
      const std::string before = PresenceSeenAnswering(client, r.stranger, port, user, "watch-1");
      std::fprintf(stderr, "the stranger's watch before: %s\n", before.c_str());
      CHILD_CHECK(before == "refused", 25);
      Settle(client, std::chrono::seconds(1));
      drain();
      std::fprintf(stderr, "SUBSCRIBEs to the stranger before: %zu\n", SubscribesTo(r.stranger, seen));
      CHILD_CHECK(SubscribesTo(r.stranger, seen) == 0, 26);

      // The person saves the stranger.
      if (r.save == kNewContact) {
        const std::string saved = NewLocalContact(client, local, "Saved", "Stranger", r.number);
        CHILD_CHECK(!saved.empty(), 30);
        const std::string phone = LastItem(client);
        if (r.second) {
          const std::string ident = client.Get(account, "ident");
          CHILD_CHECK(
              client.Set(phone, "presenceAccountMappingType", "3") && client.Set(phone, "presenceAccountID", ident),
              31);
        } else {
          // As the window's form maps a new number: watched through the default account.
          CHILD_CHECK(client.Set(phone, "presenceAccountMappingType", "1"), 31);
        }
        CHILD_CHECK(client.Execute(saved, "apply").find(R"("result":0)") != std::string::npos, 32);
      } else {
        CHILD_CHECK(client.Set(hidden, "hidden", "false") && client.Set(hidden, "nameFirst", "\"Saved\"") &&
                        client.Execute(hidden, "apply").find(R"("result":0)") != std::string::npos,
                    30);
      }

      // Watched, and served with the user's presence.
      CHILD_CHECK(client.AnswerUntil([&] {
        drain();
        return SubscribesTo(r.stranger, seen) > 0;
      }),
                  33);
      const std::string after = PresenceSeenAnswering(client, r.stranger, port, user, "watch-2");
      std::fprintf(stderr, "the stranger's watch after: %s\n", after.c_str());
      CHILD_CHECK(after == "open Online", 34);
      // The port counts as the host does: the saved user at the account's host but another port
      // is another party, refused (before, served as the saved contact); with the default port
      // it is the contact's own address.
      if (std::string(r.stranger).find("@127.0.0.1") != std::string::npos) {
        const std::string otherPort =
            PresenceSeenAnswering(client, std::string(r.stranger) + ":5099", port, user, "watch-3");
        const std::string defaultPort =
            PresenceSeenAnswering(client, std::string(r.stranger) + ":5060", port, user, "watch-4");
        std::fprintf(stderr, "at port 5099: %s; at port 5060: %s\n", otherPort.c_str(), defaultPort.c_str());
        CHILD_CHECK(otherPort == "refused", 35);
        CHILD_CHECK(defaultPort == "open Online", 36);
      }
      CHILD_CHECK(ReleaseMessages(client) && setUp.Stop(), 40);
      return 0;
    }));
  }
}

}  // namespace
