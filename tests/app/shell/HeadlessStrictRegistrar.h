// What the rows against a strict registrar share: kamailio with
// kamailio/strict_registrar.cfg.in (nonces that serve one answer, no stale=true, a password
// the test can change, redirects and a trap port), every request it logged, and the client
// of HeadlessRegistrarClient.h. Test thread only.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessRegistrarClient.h"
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

}  // namespace headless
