// Two of our headless programs (each with its own port, data folder and user) registered at a
// real kamailio, each with one account and a JSON-RPC client of its own: what the rows that call
// from one program to the other share. Test thread only.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "peer/kamailio.h"
#include "peer/loopback_capture.h"

namespace headless {

// The client's handles for its "call", "createCall", "addAccount" and "itemAt" callbacks.
const char kCallCallback[] = R"({"type":"scriptObject","scriptObject":23})";
const char kCreateCallback[] = R"({"type":"scriptObject","scriptObject":24})";
const char kListCallback[] = R"({"type":"scriptObject","scriptObject":22})";
const char kItemCallback[] = R"({"type":"scriptObject","scriptObject":25})";

// The object a callback of handle (a scriptObject number) handed over with code 0, the
// latest such callback first; "" when none did.
inline std::string ObjectOfCallback(const std::vector<std::string>& callbacks, int handle) {
  const std::regex given(R"re(\{"type":"scriptObject","scriptObject":)re" + std::to_string(handle) +
                         R"re(\},0,(\{"type":"scriptObject","scriptObject":[0-9]+\}))re");
  std::smatch match;
  for (auto c = callbacks.rbegin(); c != callbacks.rend(); ++c)
    if (std::regex_search(*c, match, given)) return match[1].str();
  return "";
}

inline bool HasEvent(const std::vector<std::string>& callbacks, const std::string& call, const std::string& name) {
  const std::vector<std::string> names = EventNames(callbacks, kCallCallback, call);
  return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr uid_t kNobody = 65534;

// A headless program of a sandbox of its own run as uid (made where uid can enter it, and
// given to uid), listening on a free port; pid is -1 when it did not come up. Each user's
// program holds its own single-instance port ("--use-vdi"), so that two programs of two users
// run side by side; environment adds to the program's ("NAME=value").
struct UserProgram {
  explicit UserProgram(uid_t uid, const std::vector<std::string>& environment = {})
      : port(peertest::FreeLoopbackPort()), sandbox(port, kDiagnosticsOn, "", uid), pid(Start(uid, environment)),
        reaper(pid) {}
  pid_t Start(uid_t uid, const std::vector<std::string>& environment) {
    if (port <= 0) return -1;
    sandbox.environment = environment;
    if (uid != 0) {
      if (::chown(sandbox.Root().c_str(), uid, uid) != 0) return -1;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.Root()))
        if (::chown(entry.path().c_str(), uid, uid) != 0) return -1;
    }
    const pid_t started = sandbox.Start({"--start-as-rpc-api-server", "--use-vdi"}, uid);
    if (started <= 0) return -1;
    if (!headless::WaitUntilStarted(sandbox, started) ||
        peertest::WaitUntilHeld(started, peertest::Proto::kTcp, port, std::chrono::seconds(60)) !=
            peertest::Wait::kHeld) {
      ::kill(-started, SIGKILL);
      ::waitpid(started, nullptr, 0);
      return -1;
    }
    return started;
  }
  const int port;
  Sandbox sandbox;
  const pid_t pid;
  Reaper reaper;
};

// One headless program with one account and a client of its own.
struct Phone {
  explicit Phone(uid_t uid = 0, const std::vector<std::string>& environment = {}) : program(uid, environment) {}

  std::string Execute(const std::string& object, const std::string& method, const std::string& arguments = "") {
    return client.Execute(object, method, arguments);
  }
  bool Set(const std::string& object, const std::string& property, const std::string& value) {
    return client.Set(object, property, value);
  }
  std::string Object(const std::string& object, const std::string& property) {
    return ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", object + ",\"" + property + "\""), client.callbacks));
  }
  // Every item of a list object (its "count" and "itemAt"), in order; false when one is missing.
  bool Items(const std::string& list, std::vector<std::string>& items) {
    if (list.empty()) return false;
    const int count = std::atoi(client.Get(list, "count").c_str());
    for (int i = 0; i < count; ++i) {
      if (Execute(list, "itemAt", std::to_string(i) + "," + kItemCallback).find(R"("result":0)") == std::string::npos)
        return false;
      items.push_back(ObjectOfCallback(client.callbacks, 25));
      if (items.back().empty()) return false;
    }
    return true;
  }
  // The entries at the indexes of the ZRTP options' list property, each selected or not.
  bool Select(const std::string& list, const std::vector<bool>& selected) {
    const std::string object = Object(zrtp, list);
    for (size_t i = 0; i < selected.size(); ++i) {
      if (Execute(object, "itemAt", std::to_string(i) + "," + kItemCallback).find(R"("result":0)") == std::string::npos)
        return false;
      const std::string entry = ObjectOfCallback(client.callbacks, 25);
      if (entry.empty() || !Set(entry, "selected", selected[i] ? "true" : "false")) return false;
    }
    return true;
  }
  // Up with the account user at the registrar on kamailioPort (0: none, the account applied
  // without waiting for a registration), its ZRTP settings made by configure before the apply.
  bool Up(const std::string& user, int kamailioPort, const std::function<bool(Phone&)>& configure, int& step) {
    step = 1;
    if (program.pid <= 0 || !client.Open(program.port)) return false;
    step = 2;
    if (Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback).find(R"("result":0)") ==
        std::string::npos)
      return false;
    step = 3;
    const std::string accounts = Object(client.root, "accounts");
    // Without a registrar: a domain where nobody answers and no outbound proxy, so that the
    // call goes straight to the address dialled.
    const std::string identity =
        user + "@127.0.0.1" + (kamailioPort > 0 ? "" : ":" + std::to_string(peertest::FreeLoopbackPort()));
    const std::string proxy = kamailioPort > 0 ? "127.0.0.1:" + std::to_string(kamailioPort) : "";
    if (accounts.empty() ||
        Execute(accounts, "addAccount",
                "0,\"" + user + "\",\"" + identity + "\",\"secret\",\"\",\"" + proxy + "\",\"\"," + kListCallback)
                .find(R"("result":0)") == std::string::npos)
      return false;
    step = 4;
    account = ObjectOfCallback(client.callbacks, 22);
    const std::string stun = account.empty() ? "" : Object(account, "optionsSTUN");
    if (stun.empty() || !Set(stun, "STUNMode", "0") || !Set(account, "useRport", "false") ||
        !Set(accounts, "defaultAccount", account))
      return false;
    step = 5;
    zrtp = Object(account, "optionsZRTP");
    if (zrtp.empty() || !configure(*this)) return false;
    step = 6;
    const size_t applied = client.callbacks.size();
    if (Execute(account, "apply").find("error") != std::string::npos) return false;
    // Without a registrar the registration fails, and that too is answered first.
    step = 7;
    if (!client.AnswerRegistration(applied)) return false;
    if (kamailioPort == 0) return true;
    step = 8;
    int attempt = 0;
    const int status = AwaitBinding(kamailioPort, attempt, user);
    return status != 404 && status != 0;
  }
  // A property of the call's ZRTP result as the compacted result text ("" without one).
  std::string Zrtp(const std::string& call, const std::string& property) {
    const std::string result = Object(call, "zrtp");
    return result.empty() ? "" : client.Get(result, property);
  }
  // True when the program ended with 0; otherwise says how it ended (ExitReported).
  bool Stop() {
    if (::kill(program.pid, SIGTERM) != 0) return false;
    const int status = ExitReported(program.pid, program.sandbox, std::chrono::seconds(60));
    program.reaper.Release();
    return status == 0;
  }

  UserProgram program;
  AccountClient client;
  std::string account, zrtp;
};

// The payload type list of the first "m=audio" line among SIP datagrams carrying an INVITE.
inline std::string OfferedAudioFormats(const std::vector<peertest::LoopbackCapture::Datagram>& datagrams) {
  for (const auto& d : datagrams) {
    if (d.payload.rfind("INVITE ", 0) != 0) continue;
    const size_t m = d.payload.find("\r\nm=audio ");
    if (m == std::string::npos) continue;
    const size_t line_end = d.payload.find("\r\n", m + 2);
    const std::string line = d.payload.substr(m + 2, line_end - m - 2);   // m=audio <port> RTP/AVP <formats>
    const size_t profile = line.find("RTP/");
    const size_t formats = line.find(' ', profile);
    return formats == std::string::npos ? "" : line.substr(formats + 1);
  }
  return "";
}

// Answers both programs' callbacks, in turns, until done() holds; at most 30 s.
inline bool BothUntil(Phone& a, Phone& b, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    for (Phone* p : {&a, &b})
      AwaitCallbacks(
          p->client.ws, p->client.callbacks,
          [n = p->client.callbacks.size()](const std::vector<std::string>& c) { return c.size() > n; }, 100);
  }
  return done();
}

// A call from alice to bob, answered by bob; both call objects, or "" when it failed.
inline std::pair<std::string, std::string> Connect(Phone& alice, Phone& bob) {
  alice.client.callbacks.clear();
  bob.client.callbacks.clear();
  if (alice.Execute(alice.client.root, "createCall", std::string(R"("bob",false,"",)") + kCreateCallback)
          .find(R"("result":0)") == std::string::npos)
    return {};
  const std::string ours = ObjectOfCallback(alice.client.callbacks, 24);
  if (ours.empty() || !BothUntil(alice, bob, [&] { return !CallOfEvent(bob.client.callbacks, "incoming").empty(); }))
    return {};
  const std::string theirs = CallOfEvent(bob.client.callbacks, "incoming");
  if (bob.Execute(theirs, "accept", "false").find(R"("result":0)") == std::string::npos) return {};
  return {ours, theirs};
}

inline bool HangUp(Phone& alice, Phone& bob, const std::string& ours, const std::string& theirs) {
  return alice.Execute(ours, "hangup").find(R"("result":0)") != std::string::npos && BothUntil(alice, bob, [&] {
           return HasEvent(alice.client.callbacks, ours, "removed") &&
                  HasEvent(bob.client.callbacks, theirs, "removed");
         });
}

// Runs body(alice, bob) with both programs up at one kamailio in a loopback namespace, each
// account set up by its configure before the apply; on a failure onFailure(alice, bob) may add
// what it knows to the output. aliceEnvironment adds to alice's program's environment.
template <typename Body>
int WithTwoPhones(const std::function<bool(Phone&)>& aliceConfigure, const std::function<bool(Phone&)>& bobConfigure,
                  Body body, const std::function<void(Phone&, Phone&)>& onFailure = nullptr,
                  const std::vector<std::string>& aliceEnvironment = {}) {
  return peertest::InLoopbackNamespace([&] {
    peertest::Kamailio kamailio;
    CHILD_CHECK(kamailio.ok(), 1);
    Phone alice(0, aliceEnvironment), bob(kNobody);
    int step = 0;
    const bool aliceUp = alice.Up("alice", kamailio.port(), aliceConfigure, step);
    if (!aliceUp) std::fprintf(stderr, "%s\n", ReadBytes(alice.program.sandbox.Output()).c_str());
    CHILD_CHECK(aliceUp, 10 + step);
    const bool bobUp = bob.Up("bob", kamailio.port(), bobConfigure, step);
    if (!bobUp) std::fprintf(stderr, "%s\n", ReadBytes(bob.program.sandbox.Output()).c_str());
    CHILD_CHECK(bobUp, 20 + step);
    const int rc = body(alice, bob);
    if (rc != 0) {
      std::fprintf(stderr, "%s\n%s\n", ReadBytes(alice.program.sandbox.Output()).c_str(),
                   ReadBytes(bob.program.sandbox.Output()).c_str());
      if (onFailure) onFailure(alice, bob);
    }
    CHILD_CHECK(rc == 0, rc);
    CHILD_CHECK(alice.Stop() && bob.Stop(), 99);
    return 0;
  });
}

}  // namespace headless
