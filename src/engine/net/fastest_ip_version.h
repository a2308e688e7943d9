// One-shot measurement of which IP version answers faster: resolves a public web host and
// times TCP connects to its IPv6 and IPv4 addresses; the faster one becomes the DNS stub's
// preferred version. Created by the DNS manager in automatic mode; the answer is handled on
// the timer queue (it blocks that thread for up to 4 x 20 ms).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "engine/net/dns_handler.h"
#include "sip/stack/DnsStub.h"
#include "sip/base/IpVersion.h"

namespace qtx {

namespace dns {
class Manager;
class Result;
}

class FastestInterfaceIPVersion {
 public:
  virtual ~FastestInterfaceIPVersion() = default;
  virtual bool IsDone() = 0;
  // Sets the done flag; returns its previous value.
  virtual bool Cancel() = 0;

  // Starts the DNS request for `hostName` at once.
  static std::shared_ptr<FastestInterfaceIPVersion> Create(dns::Manager& manager, const sip::Data& hostName);
};

class FastestInterfaceIPVersionImpl : public FastestInterfaceIPVersion,
                                      public dns::DnsHandler,
                                      public std::enable_shared_from_this<FastestInterfaceIPVersionImpl> {
 public:
  explicit FastestInterfaceIPVersionImpl(dns::Manager& manager);
  ~FastestInterfaceIPVersionImpl() override;
  void StartRequest(const sip::Data& hostName);

  bool IsDone() override { return done_.load(); }
  bool Cancel() override { return done_.exchange(true); }
  void onDnsResult(dns::Result& result) override;
  void onDnsFailed(dns::Result& result) override;

  // Measures and applies; V4 when nothing answered.
  sip::IpVersion HandleDnsResult(const std::string& ipv4, const std::string& ipv6);

 private:
  dns::Manager& manager_;
  // The stub is set without the manager's lock: the manager may be replacing this probe
  // under that lock while waiting for this probe's delivery to finish.
  std::weak_ptr<sip::DnsStub> stub_;
  std::atomic<bool> done_{false};
  std::shared_ptr<dns::Result> request_;
};

}  // namespace qtx
