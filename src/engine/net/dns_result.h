// One resolution: a host name, an IP literal or either with ":port" becomes an ordered list
// of socket addresses, told once to its DnsHandler. The result joins the A and AAAA answers
// by the stub's preferred IP version; the SRV road is SrvResultSink's. Made by the DNS
// manager's requests; answers arrive on the DNS thread, the handler is called on the timer
// queue 10 ms after the last answer needed.
#pragma once

#include <memory>
#include <mutex>

#include "engine/net/dns_handler.h"
#include "sip/stack/DnsStub.h"

namespace qtx::dns {

class HostResultSink;
class SrvResultSink;

class Result : public HostResultHandler {
 public:
  // `stub` is the DNS manager's stub; `weakHandler`, when set, is locked for each delivery
  // and a handler that is gone is never called.
  Result(std::weak_ptr<sip::DnsStub> stub, DnsHandler* handler, std::weak_ptr<DnsHandler> weakHandler,
         const sip::Data& query, QueryType type, bool tryIPv6, const sip::Data& scheme,
         const sip::Data& transport);
  ~Result() override;

  void LookUp();
  // Clears the handler: nothing is delivered from now on. Waits for a delivery that is
  // running on another thread, so a handler may call it from its destructor.
  void Cancel();

  uint64_t GetId() const { return id_; }
  const sip::Data& GetQuery() const { return query_; }
  QueryType GetQueryType() const { return type_; }
  int32_t GetPort() const { return port_; }
  // Only for a non-empty list (inside onDnsResult).
  const SocketAddress& GetFirstAddress() const;
  const SocketAddress& GetFirstIPv6Address() const;
  const HostIdentifiers& GetHostIdentifiers() const { return hosts_; }

  void onDnsIPv4Result(HostIdentifiers& hosts) override;
  void onDnsIPv4Failed() override;
  void onDnsIPv6Result(HostIdentifiers& hosts) override;
  void onDnsIPv6Failed() override;
  void onDnsSrvFailed() override;

 private:
  void Deliver(bool success);
  sip::IpVersion Preferred() const;

  std::shared_ptr<HostResultSink> aSink_;
  std::shared_ptr<HostResultSink> aaaaSink_;
  std::shared_ptr<SrvResultSink> srvSink_;
  uint64_t id_;
  std::recursive_mutex deliveryMutex_;  // held while the handler runs; guards handler_
  DnsHandler* handler_;                 // not owned; null once cancelled or destroyed
  std::weak_ptr<DnsHandler> weakHandler_;
  bool weakHandlerSet_;
  std::weak_ptr<sip::DnsStub> stub_;
  sip::Data query_;
  QueryType type_;
  bool tryIPv6_;
  sip::Data scheme_;
  sip::Data transport_;
  int32_t port_ = 0;
  HostIdentifiers hosts_;  // written on the DNS thread, read after delivery
  bool ipv4Failed_ = false;
  bool ipv6Failed_ = false;
  uint64_t timerOwner_ = 0;
};

// Receives the A or AAAA answer of a host lookup for a result.
class HostResultSink : public sip::DnsResultSink, public std::enable_shared_from_this<HostResultSink> {
 public:
  HostResultSink(std::weak_ptr<HostResultHandler> handler, int32_t port);
  ~HostResultSink() override;

  // Schedules the lookup (10 ms, on the timer queue, owned by this sink).
  void Start(std::weak_ptr<sip::DnsStub> stub, sip::RRType type, const sip::Data& name);

  void onDnsResult(const sip::DNSResult<sip::DnsHostRecord>& result) override;
  void onDnsResult(const sip::DNSResult<sip::DnsAAAARecord>& result) override;
  void onDnsResult(const sip::DNSResult<sip::DnsSrvRecord>& result) override;
  void onDnsResult(const sip::DNSResult<sip::DnsNaptrRecord>& result) override;
  void onDnsResult(const sip::DNSResult<sip::DnsCnameRecord>& result) override;

 private:
  std::weak_ptr<HostResultHandler> handler_;
  int32_t port_;
  uint64_t timerOwner_ = 0;
};

}  // namespace qtx::dns
