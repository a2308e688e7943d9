// A contact phone whose SIP address holds a password ("sip:bob:<password>@127.0.0.1", at
// alice's own domain), through the real headless program and a JSON-RPC client set up as a
// client is; kamailio alice's outbound proxy, or her server alone, and baresip as bob, each
// row in a namespace of its own. The phone reads the address without the password and is
// reached as bob at alice's domain in each of the four ways a contact phone is reached: its
// watch, a text (bob's answer is its contact's), a call from it, and History's "Call back"
// (the number of the call's row dialled through the root's "createCall", as the window
// does). The root's "createCall" of the address itself (bare or in a name-addr) and a blind
// transfer to it go without the password too. The password is nowhere on the wire (every
// UDP datagram on loopback), nor anywhere in the data folder (ContactsV2.db, HistoryV2.db,
// the debug log), nor in the program's output, in any way the address is written (no scheme,
// capitals, a name-addr, two colons).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"
#include "peer/loopback_capture.h"

namespace {

using namespace headless;

const char kServiceEvents[] = R"({"type":"scriptObject","scriptObject":31})";
// The "history-filter" callback and the one "addFilter" hands its filter to.
const char kFilterEvents[] = R"({"type":"scriptObject","scriptObject":26})";
const char kAddFilter[] = R"({"type":"scriptObject","scriptObject":27})";

constexpr char kPassword[] = "zp-7c1e4a90";

// The files of the folder and those below it that hold the ASCII text, in UTF-8 or in
// UTF-16 (the stores may keep their texts so), each as "path: where".
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    if (!entry.is_regular_file(ignored)) continue;
    const std::string bytes = ReadBytes(entry.path().string());
    for (const std::string& form : {text, wide}) {
      const size_t at = bytes.find(form);
      if (at != std::string::npos)
        found.push_back(entry.path().string() + ": " + bytes.substr(at > 40 ? at - 40 : 0, 80));
    }
  }
  return found;
}

// The request's address up to its parameters.
std::string Bare(const std::string& address) { return address.substr(0, address.find(';')); }

// The number of the latest call row the history lists, as History's "Call back" reads it; ""
// when none could be read.
std::string CallBackNumber(AccountClient& client) {
  const std::string service = ObjectOf(client.Get(client.root, "historyService"));
  const size_t before = client.callbacks.size();
  if (service.empty() || client.Execute(service, "addFilter", kAddFilter).find(R"("result":0)") == std::string::npos)
    return "";
  const std::string filter = ObjectReportedTo(client.callbacks, before, kAddFilter);
  const auto completed = [&] { return Count(client, kFilterEvents, "search_completed"); };
  const int searched = completed();
  if (filter.empty() || client.Execute(filter, "addType", "16").find(R"("result":0)") == std::string::npos ||
      client.Execute(filter, "apply", "1,100").find(R"("result":0)") == std::string::npos ||
      !client.AnswerUntil([&] { return completed() > searched; }))
    return "";
  const std::string item = ItemAt(client, ObjectOf(client.Get(filter, "histories")), 0);
  return item.empty() ? "" : client.Get(item, "phone");
}

TEST(HeadlessContactPassword, AContactPhonesPasswordNeverLeavesThePhone) {
  // The requests' address is bob at alice's domain, placed where her server is when she has
  // no outbound proxy.
  const struct {
    const char* name;
    bool server;  // kamailio is alice's server alone, with no outbound proxy
  } rows[] = {
      {"kamailio alice's outbound proxy", false},
      {"kamailio alice's server alone", true},
  };
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ExpectPassed(peertest::InLoopbackNamespace([&r] {
      CallSetUp setUp(kDiagnosticsOn);
      setUp.kamailioAsServer = r.server;
      // alice watches the presence of her contacts: the watch is one of the four ways.
      setUp.beforeApply = [](AccountClient& client, const std::string& account) {
        return client.Set(account, "subscribePresence", "true");
      };
      int step = 0;
      CHILD_CHECK(setUp.Up("auto", step), step);
      AccountClient& client = setUp.client;
      CHILD_CHECK(WatchContacts(client, kServiceEvents), 20);
      CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("history-filter",)") + kFilterEvents)
                          .find(R"("result":0)") != std::string::npos,
                  20);
      const std::string local = ReadyLocalService(client);
      CHILD_CHECK(!local.empty(), 20);
      peertest::LoopbackCapture wire(0);
      CHILD_CHECK(wire.ok(), 20);
      std::vector<std::string> seen;
      const auto drain = [&] {
        for (std::string& datagram : wire.Drain()) seen.push_back(std::move(datagram));
      };
      const std::string written = std::string("sip:bob:") + kPassword + "@127.0.0.1";
      const std::string bob =
          r.server ? "sip:bob@127.0.0.1:" + std::to_string(setUp.kamailio.port()) : std::string("sip:bob@127.0.0.1");

      // The stored number is the address without its password, filed as alice's bob.
      std::string zed;
      const std::string phone = WatchedPhone(client, local, "Zed", "Password", written, zed);
      CHILD_CHECK(!phone.empty(), 21);
      std::fprintf(stderr, "phone %s, normalized %s\n", client.Get(phone, "phone").c_str(),
                   client.Get(phone, "normalizedPhone").c_str());
      CHILD_CHECK(client.Get(phone, "phone") == R"("sip:bob@127.0.0.1")", 22);
      CHILD_CHECK(client.Get(phone, "normalizedPhone") == R"("bob")", 23);

      // The watch and a text: at bob, who takes the text.
      const std::string sent = SendFrom(client, phone, "hello bob");
      CHILD_CHECK(!sent.empty(), 24);
      client.AnswerUntil([&] {
        drain();
        return !RequestAddress(seen, "SUBSCRIBE").empty() && client.Get(MessageOf(sent), "state") != "0";
      });
      std::fprintf(stderr, "SUBSCRIBE %s, MESSAGE %s, text state %s\n", RequestAddress(seen, "SUBSCRIBE").c_str(),
                   RequestAddress(seen, "MESSAGE").c_str(), client.Get(MessageOf(sent), "state").c_str());
      CHILD_CHECK(Bare(RequestAddress(seen, "SUBSCRIBE")) == bob, 25);
      CHILD_CHECK(Bare(RequestAddress(seen, "MESSAGE")) == bob, 26);
      CHILD_CHECK(client.Get(MessageOf(sent), "state") == "1", 27);
      // bob's answer is Zed's, its row filed as the sent one is.
      const size_t told = ContactEvents(client, "incoming_message").size();
      CHILD_CHECK(MessageToAlice(setUp.kamailio.port(), "bob@127.0.0.1", "answer-1", "text/plain", "hello zed") == 200,
                  28);
      CHILD_CHECK(client.AnswerUntil([&] { return ContactEvents(client, "incoming_message").size() > told; }), 28);
      CHILD_CHECK(client.Get(ContactOfEvent(ContactEvents(client, "incoming_message").back()), "ident") ==
                      client.Get(zed, "ident"),
                  29);

      // The other ways a password is written: no scheme, the scheme in capitals, a name-addr
      // with parameters, an empty password and two colons. Each phone reads without it and a
      // text from it goes out without it (where, the no-scheme one being no SIP address, is
      // no matter here).
      const auto messages = [&] {
        size_t n = 0;
        for (const std::string& datagram : seen) n += datagram.rfind("MESSAGE ", 0) == 0;
        return n;
      };
      const struct {
        std::string written, phone;
      } forms[] = {
          {std::string("bob:") + kPassword + "@127.0.0.1", R"("bob@127.0.0.1")"},
          {std::string("SIP:bob:") + kPassword + "@127.0.0.1", R"("SIP:bob@127.0.0.1")"},
          {std::string("Bob <sip:bob:") + kPassword + "@127.0.0.1;transport=udp>",
           R"("Bob <sip:bob@127.0.0.1;transport=udp>")"},
          {std::string("sip:bob:") + kPassword + ":x@127.0.0.1", R"("sip:bob@127.0.0.1")"},
      };
      for (const auto& form : forms) {
        std::string other;
        const std::string written = WatchedPhone(client, local, "Zed", "Form", form.written, other);
        CHILD_CHECK(!written.empty(), 35);
        std::fprintf(stderr, "%s: phone %s\n", form.phone.c_str(), client.Get(written, "phone").c_str());
        CHILD_CHECK(client.Get(written, "phone") == form.phone, 36);
        drain();
        const size_t went = messages();
        CHILD_CHECK(!SendFrom(client, written, "hello again").empty(), 37);
        CHILD_CHECK(client.AnswerUntil([&] {
          drain();
          return messages() > went;
        }),
                    38);
      }

      // A CSV import of the forms, copied into the local store: each phone reads without it.
      const std::string csv = setUp.program.sandbox.Root() + "/tmp/passwords.csv";
      {
        std::ofstream out(csv, std::ios::binary);
        out << "Name,Phone\n";
        for (const auto& form : forms) out << "Csv,\"" << form.written << "\"\n";
      }
      const std::string import =
          PinnedItem(client, client.root, "createContactCSVImport", std::string(R"(",","\"",)") + kItem);
      CHILD_CHECK(
          !import.empty() &&
              client.Execute(import, "analyzeFile", "\"" + csv + "\"").find(R"("result":0)") != std::string::npos &&
              client.Execute(import, "setColumnType", "0,4").find(R"("result":0)") != std::string::npos &&
              client.Execute(import, "setColumnType", "1,14").find(R"("result":0)") != std::string::npos &&
              client.Execute(import, "processData").find(R"("result":0)") != std::string::npos,
          39);
      const std::string imported = ObjectOf(client.Get(import, "contacts"));
      CHILD_CHECK(client.Get(imported, "count") == std::to_string(std::size(forms)), 39);
      for (size_t i = 0; i < std::size(forms); ++i) {
        const std::string item = ItemAt(client, imported, static_cast<int>(i));
        const std::string phone = item.empty() ? "" : ItemAt(client, ObjectOf(client.Get(item, "phones")), 0);
        const std::string number = phone.empty() ? "" : client.Get(phone, "phone");
        std::fprintf(stderr, "imported: %s\n", number.c_str());
        CHILD_CHECK(!number.empty() && number.find(kPassword) == std::string::npos, 39);
        const int saved = Count(client, kContactEvents, R"("saved")");
        CHILD_CHECK(client.Execute(item, "copy", local).find(R"("result":0)") != std::string::npos &&
                        client.AnswerUntil([&] { return Count(client, kContactEvents, R"("saved")") > saved; }),
                    39);
      }
      client.Execute(import, "release");

      // A call from the phone: answered by bob, then hung up.
      size_t before = client.callbacks.size();
      CHILD_CHECK(
          client.Execute(phone, "createCall", std::string(R"(false,"",)") + kCreateCallback).find(R"("result":0)") !=
              std::string::npos,
          30);
      std::string call = CreatedCall(CallbacksSince(client, before));
      CHILD_CHECK(!call.empty(), 31);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "accepted"); }),
                  32);
      drain();
      std::fprintf(stderr, "INVITE %s\n", RequestAddress(seen, "INVITE").c_str());
      CHILD_CHECK(Bare(RequestAddress(seen, "INVITE")) == bob, 33);
      CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos && client.AnswerUntil([&] {
        return Has(CallEvents(CallbacksSince(client, before), call), "removed");
      }),
                  34);

      // "Call back" of the call's row dials its number, bob, who answers; a blind transfer of
      // that call to the address with the password sends the REFER without it.
      const std::string number = CallBackNumber(client);
      std::fprintf(stderr, "the row's number %s\n", number.c_str());
      CHILD_CHECK(number == R"("bob")", 40);
      call = AcceptedCallTo(client, "bob");
      CHILD_CHECK(!call.empty(), 41);
      before = client.callbacks.size();
      CHILD_CHECK(
          setUp.Execute(call, "transferBlind", "\"" + written + "\"").find(R"("result":0)") != std::string::npos, 42);
      CHILD_CHECK(client.AnswerUntil([&] {
        drain();
        return !RequestAddress(seen, "REFER").empty();
      }),
                  43);
      setUp.Execute(call, "hangup");
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "removed"); }),
                  44);

      // The root's "createCall" of the address itself, bare and with a display name: each
      // INVITE without the password.
      const auto invites = [&] {
        size_t n = 0;
        for (const std::string& datagram : seen) n += datagram.rfind("INVITE ", 0) == 0;
        return n;
      };
      for (const std::string& dialled :
           {written, "Zed <" + written + ">", std::string("SIP:bob:") + kPassword + "@127.0.0.1",
            std::string("bob:") + kPassword + "@127.0.0.1"}) {
        const size_t sent = invites();
        before = client.callbacks.size();
        call = CreateCallTo(client, dialled, before);
        CHILD_CHECK(!call.empty(), 50);
        CHILD_CHECK(client.AnswerUntil([&] {
          drain();
          return invites() > sent;
        }),
                    51);
        setUp.Execute(call, "hangup");
        CHILD_CHECK(
            client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "removed"); }), 52);
      }

      CHILD_CHECK(ReleaseMessages(client) && setUp.Stop(), 60);
      drain();
      std::string leaked;
      for (const std::string& datagram : seen)
        if (datagram.find(kPassword) != std::string::npos) leaked += datagram.substr(0, datagram.find("\r\n")) + "\n";
      if (!leaked.empty()) std::fprintf(stderr, "on the wire:\n%s", leaked.c_str());
      CHILD_CHECK(leaked.empty(), 61);
      const std::vector<std::string> files = FilesHolding(setUp.program.sandbox.Root() + "/data", kPassword);
      for (const std::string& file : files) std::fprintf(stderr, "in %s\n", file.c_str());
      CHILD_CHECK(files.empty(), 62);
      const std::string output = ReadBytes(setUp.program.sandbox.Output()) + ReadBytes(setUp.program.sandbox.Errors());
      CHILD_CHECK(output.find(kPassword) == std::string::npos, 63);
      return 0;
    }));
  }
}

}  // namespace
