// A small authoritative DNS responder for the network tests: UDP on 127.0.0.1 with an
// ephemeral port, answers A, AAAA and SRV questions from a table, drops the names it is told
// to drop (so the client times out) and counts every question. Its own thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/dns_manager.h"
#include "engine/net/network_helper.h"

namespace nettest {

class DnsResponder {
 public:
  struct Srv {
    int priority;
    int weight;
    int port;
    std::string target;
  };

  DnsResponder();
  ~DnsResponder();

  uint16_t Port() const { return port_; }

  // A DNS manager set-up that asks only this responder (no system servers), one try per
  // question with the given time-out, and probes the IP version with a name of the test zone.
  qtx::dns::Manager::Config ManagerConfig(int timeoutMs) const {
    qtx::dns::Manager::Config config;
    config.stubOptions.includeSystemServers = false;
    config.stubOptions.timeoutMs = timeoutMs;
    config.stubOptions.tries = 1;
    qtx::SocketAddress server;
    qtx::NetworkHelper::ParseAddress(sip::Data("127.0.0.1"), server, false);
    qtx::NetworkHelper::SetPort(port_, server);
    config.nameServers.push_back(server);
    config.probeHostName = "probe.test";
    return config;
  }

  void AddA(const std::string& name, const std::string& ipv4);
  void AddAAAA(const std::string& name, const std::string& ipv6);
  void AddSrv(const std::string& name, const Srv& srv);
  void Drop(const std::string& name);
  // Questions seen for name with type (1 A, 28 AAAA, 33 SRV); type 0 counts all types.
  int Questions(const std::string& name, int type = 0);
  int TotalQuestions();

 private:
  void Run();
  std::vector<uint8_t> Answer(const uint8_t* query, size_t length);

  int fd_ = -1;
  int stop_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::vector<in_addr>> a_;
  std::map<std::string, std::vector<in6_addr>> aaaa_;
  std::map<std::string, std::vector<Srv>> srv_;
  std::set<std::string> drop_;
  std::map<std::pair<std::string, int>, int> questions_;
  std::thread thread_;
};

}  // namespace nettest
