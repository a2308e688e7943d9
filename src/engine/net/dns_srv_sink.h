// The SRV road of a resolution: orders the SRV records by RFC 2782 (priority, then weight),
// resolves every target (A, and AAAA when IPv6 is wanted) and reports one list per address
// family to the result. Answers arrive on the DNS thread; lookups start from the timer queue.
#pragma once

#include <memory>
#include <vector>

#include "engine/net/dns_handler.h"
#include "sip/stack/DnsStub.h"

namespace qtx::dns {

class SrvResultSink : public sip::DnsResultSink, public std::enable_shared_from_this<SrvResultSink> {
 public:
  // One target lookup of one family; every SRV record naming that target is one use.
  struct PendingTarget {
    struct Use {
      int32_t port;
      int32_t priority;
      size_t order;  // position of the record after RFC 2782 ordering
    };
    sip::Data name;
    bool ipv6;
    std::vector<Use> uses;
  };

  SrvResultSink(std::weak_ptr<HostResultHandler> handler, bool tryIPv6, std::weak_ptr<sip::DnsStub> stub);
  ~SrvResultSink() override;

  // Schedules the SRV lookup of `name` (10 ms, on the timer queue, owned by this sink).
  void Start(const sip::Data& name);

  // RFC 2782 order of one answer, drawn with `seed` (the current time in seconds).
  static std::vector<sip::DnsSrvRecord> OrderRecords(std::vector<sip::DnsSrvRecord> records, unsigned seed);

  void onDnsResult(const sip::DNSResult<sip::DnsHostRecord>& result) override;
  void onDnsResult(const sip::DNSResult<sip::DnsAAAARecord>& result) override;
  void onDnsResult(const sip::DNSResult<sip::DnsSrvRecord>& result) override;
  void onDnsResult(const sip::DNSResult<sip::DnsNaptrRecord>& result) override;
  void onDnsResult(const sip::DNSResult<sip::DnsCnameRecord>& result) override;

 private:
  struct Entry {
    GenericHostIdentifier host;
    size_t order;
  };

  void ResolveSrvRecord(const sip::DnsSrvRecord& record, size_t order);
  void AddPending(const sip::Data& name, bool ipv6, const PendingTarget::Use& use);
  void StartLookup(sip::RRType type, const sip::Data& name);
  // Takes the pending entry of that name and family out; false when there is none.
  bool TakePending(const sip::Data& name, bool ipv6, PendingTarget& out);
  void ReportResults();

  std::weak_ptr<HostResultHandler> handler_;
  bool tryIPv6_;
  std::weak_ptr<sip::DnsStub> stub_;
  std::vector<PendingTarget> pending_;  // DNS thread only
  std::vector<Entry> ipv4_;
  std::vector<Entry> ipv6_;
  bool reported_ = false;
  uint64_t timerOwner_ = 0;
};

}  // namespace qtx::dns
