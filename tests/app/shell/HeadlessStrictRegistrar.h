// What the rows against a strict registrar share: kamailio with
// kamailio/strict_registrar.cfg.in (nonces that serve one answer, no stale=true, a password
// the test can change, redirects and a trap port), every request it logged, and a client
// that adds SIP accounts as a client does and watches their states. Test thread only.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "peer/kamailio.h"
#include "peer/peer_port.h"
#include "peer/sip_request.h"

namespace headless {

// kamailio as the strict registrar; with tls it also listens for TLS with a certificate of
// a CA it made, which TrustingConfig() has the program trust.
struct StrictRegistrar {
  explicit StrictRegistrar(bool tls = false)
      : movedPort(peertest::FreeLoopbackPort()), trapPort(peertest::FreeLoopbackPort()),
        kamailio("tests/app/shell/kamailio/strict_registrar.cfg.in",
                 {{"MOVED_PORT", std::to_string(movedPort)}, {"TRAP_PORT", std::to_string(trapPort)}}, {}, tls) {}
  std::string TrustingConfig() const {
    return "<sip_options>\n  <tls_certificate_file>" + kamailio.dir() +
           "/ca.crt</tls_certificate_file>\n</sip_options>\n";
  }
  // The password it takes from now on: "changed" (locked) or "secret"; false when not told.
  bool Lock(bool locked) const {
    return peertest::FinalStatusThroughProxy(kamailio.port(), [&](const std::string& me) {
             const std::string user = locked ? "lock" : "unlock";
             return "OPTIONS sip:" + user + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-" + user +
                    "\r\nMax-Forwards: 70\r\nFrom: <sip:test@" + me + ">;tag=t\r\nTo: <sip:" + user +
                    "@127.0.0.1>\r\nCall-ID: " + user + "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
           }) == 200;
  }
  const int movedPort;
  const int trapPort;
  peertest::Kamailio kamailio;
};

// One request as the strict registrar logged it.
struct Logged {
  std::string method, user;
  int port = 0;
  std::string proto;
  double time = 0;  // seconds since the epoch
  std::string callId;
  long cseq = 0;
  std::string contact, event, credentials;
  int answer = 0;
  bool Answered() const { return credentials.find("Digest") != std::string::npos; }
};
inline std::vector<Logged> LoggedRequests(const std::string& log, const std::string& user) {
  static const std::regex line(
      R"re(strict: (\S+) (\S*) port ([0-9]+) proto (\S+) time ([0-9.]+) callid (\S+) cseq ([0-9]+) contact \[([^\]]*)\] event \[([^\]]*)\] credentials \[([^\]]*)\] answered ([0-9]+))re");
  std::vector<Logged> found;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    const std::smatch& m = *it;
    if (m[2].str() != user) continue;
    found.push_back({m[1].str(), m[2].str(), std::stoi(m[3].str()), m[4].str(), std::stod(m[5].str()), m[6].str(),
                     std::stol(m[7].str()), m[8].str(), m[9].str(), m[10].str(), std::stoi(m[11].str())});
  }
  return found;
}

// Now, as the registrar's log writes times.
inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A client with the account list at hand that adds SIP accounts and watches their states.
struct RegistrarClient : AccountClient {
  std::string accounts;
  bool OpenList(int port) {
    if (!Open(port)) return false;
    accounts = Get(root, "accounts");
    return !accounts.empty();
  }
  // A SIP account added through the list (server: its outbound proxy, "" for none), with
  // its transport (0 UDP, 1 TCP, 2 TLS), a registration expiry when expiry is above 0, STUN
  // off; not applied. The object, "" when none came back.
  std::string Add(const std::string& user, const std::string& address, const std::string& password,
                  const std::string& proxy, int transport, int expiry = 0) {
    const size_t before = callbacks.size();
    const std::string reply = Execute(
        accounts, "addAccount",
        "0,\"" + user + "\",\"" + address + "\",\"" + password + "\",\"\",\"" + proxy + "\",\"\"," + kListCallback);
    if (reply.find(R"("result":0)") == std::string::npos) return "";
    const std::string account = ObjectReportedTo(callbacks, before, kListCallback);
    if (account.empty() || !Set(Get(account, "optionsSTUN"), "STUNMode", "0") ||
        !Set(account, "transportType", std::to_string(transport)))
      return "";
    if (expiry > 0 && (!Set(account, "registrationExpiryMode", "1") ||
                       !Set(account, "registrationExpiryTime", std::to_string(expiry))))
      return "";
    return account;
  }
  bool Apply(const std::string& account) {
    return Execute(account, "apply").find(R"("result":{"type":"empty"})") != std::string::npos;
  }
  // The callbacks answered for a while; each account's state read every half second, and
  // every state that differs from `held` noted in `left` (a text per account).
  void Watch(std::chrono::seconds length, const std::vector<std::string>& watched = {}, const std::string& held = "",
             std::vector<std::string>* left = nullptr) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
      AwaitCallbacks(
          ws, callbacks, [n = callbacks.size()](const std::vector<std::string>& c) { return c.size() > n; }, 500);
      for (size_t i = 0; i < watched.size() && left != nullptr; ++i) {
        const std::string state = Get(watched[i], "state");
        if (state != held) (*left)[i] += state + " ";
      }
    }
  }
  // The error records the account's "reg_state" events handed over, in order.
  std::vector<std::string> ErrorsOf(const std::string& account) const {
    const std::string head = R"("params":[)" + std::string(kAccountCallback) + "," + account + R"(,"reg_state",)";
    std::vector<std::string> found;
    for (const std::string& c : callbacks) {
      const size_t at = c.find(head);
      if (at != std::string::npos) found.push_back(ObjectOf(c.substr(at + head.size())));
    }
    return found;
  }
};

// The program ended by SIGTERM as a desktop session ends it.
inline bool StopProgram(ServedProgram& program) {
  if (::kill(program.pid, SIGTERM) != 0 || WaitForExit(program.pid, std::chrono::seconds(60)) != 0) return false;
  program.reaper.Release();
  return true;
}

}  // namespace headless
