// Finds out whether the host sits behind NAT64/DNS64 (RFC 6052, RFC 7050) and with which
// prefix layout, by resolving two probe names that have only A records, and rewrites IPv4
// destinations into the network's IPv6 form. One per process (GetInstance). DNS answers
// arrive on the timer queue; translation runs on the SIP, STUN and account code.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/net/dns_handler.h"
#include "engine/net/socket_address.h"

namespace qtx {

namespace dns {
class Manager;
}

class NAT64Detector : public dns::DnsHandler {
 public:
  struct Config {
    sip::Data firstProbeName = "ipv4only.arpa";
    sip::Data secondProbeName = "ipv4only.arpa";
    std::function<bool()> haveIPv6Interface;  // default: a V6 interface probe
    std::function<bool()> haveIPv4Interface;  // default: a V4 interface probe
  };

  static NAT64Detector& GetInstance();

  NAT64Detector(dns::Manager& manager, Config config);
  ~NAT64Detector() override;

  void nat64Reset();
  bool IsBehindNAT64() const;
  bool ShouldTranslate(const SocketAddress& address);
  bool IsAddressNAT64(const SocketAddress& address);
  // 0 translated (or not IPv4, left alone); 1 discovery not finished; -2 not behind NAT64.
  int TranslateIPv4Address(SocketAddress& address);
  // Prefix length in bits of the detected layout, 0 when none.
  int DetectedPrefixLength();

  void onDnsResult(dns::Result& result) override;
  void onDnsFailed(dns::Result& result) override;

 private:
  void StartLocked();
  void CheckNAT64();  // lock held
  void Finish(bool detected);  // lock held

  dns::Manager& manager_;
  Config config_;
  std::recursive_mutex mutex_;
  std::shared_ptr<dns::Result> first_;
  std::shared_ptr<dns::Result> second_;
  SocketAddress firstAnswer_;
  SocketAddress secondAnswer_;
  std::vector<uint8_t> prefix_;
  std::vector<uint8_t> suffix_;
  int layout_ = -1;
  std::atomic<int> state_{0};  // bits 1, 2 requests started, 4, 8 answers stored; -1 finished
  std::atomic<bool> detected_{false};
};

}  // namespace qtx
