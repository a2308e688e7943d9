// RFC 3263 server location for one request: from the next-hop URI to an ordered list of
// destinations (address, port, transport, target domain), by NAPTR where present, SRV
// (priority, then weight), and A/AAAA in the preferred IP version's order. IP literals and
// explicit ports skip the steps they make needless. Answers arrive on the DNS stub's thread;
// the finished list is handed to the completion callback there (the stack queues it for its
// own thread). Internal state is locked.
#pragma once

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "sip/base/Mutex.h"
#include "sip/message/Uri.h"
#include "sip/stack/DnsStub.h"

namespace sip {

class ServerLocator : public DnsResultSink, public std::enable_shared_from_this<ServerLocator> {
 public:
  // Transport types and IP versions the caller can send over.
  struct Capabilities {
    std::set<std::pair<TransportType, IpVersion>> transports;
    bool has(TransportType t) const { return transports.count({t, V4}) || transports.count({t, V6}); }
    bool has(TransportType t, IpVersion v) const { return transports.count({t, v}) != 0; }
  };
  using Completion = std::function<void(std::vector<Tuple> targets)>;

  // Resolves target. Returns true when the list was known at once (IP literal): done was
  // called before returning. Otherwise lookups are posted to stub, and done runs once later.
  static bool locate(const Uri& target, const Capabilities& caps, DnsStub* stub, Completion done,
                     std::shared_ptr<ServerLocator>* keep);

  void onDnsResult(const DNSResult<DnsHostRecord>& result) override;
  void onDnsResult(const DNSResult<DnsAAAARecord>& result) override;
  void onDnsResult(const DNSResult<DnsSrvRecord>& result) override;
  void onDnsResult(const DNSResult<DnsNaptrRecord>& result) override;
  void onDnsResult(const DNSResult<DnsCnameRecord>& result) override;

  // RFC 2782 order: ascending priority; within one priority a weighted random draw
  // (records of weight 0 last among their priority).
  static std::vector<DnsSrvRecord> orderSrv(std::vector<DnsSrvRecord> records, std::mt19937& rng);

  ServerLocator(const Uri& target, const Capabilities& caps, DnsStub* stub, Completion done);

 private:
  struct HostStep {  // one host to resolve to addresses
    Data host;
    int port = 0;
    TransportType type = UDP;
    bool v4Done = true, v6Done = true;
    std::vector<Tuple> v4, v6;
  };
  void start();
  void startSrv(const std::vector<std::pair<Data, TransportType>>& names);
  void startHosts();
  void addHost(const Data& host, int port, TransportType type);
  void maybeFinish();
  void finish();
  static int defaultPort(TransportType type) { return type == TLS ? 5061 : 5060; }
  static TransportType srvTransport(const Data& name);

  Uri target_;
  Capabilities caps_;
  DnsStub* stub_;
  Completion done_;
  Data domain_;  // host of the URI: the target domain of every destination
  bool sips_ = false;
  TransportType forced_ = UNKNOWN_TRANSPORT;
  mutable Mutex mutex_;
  int pendingSrv_ = 0;
  std::vector<std::pair<Data, TransportType>> srvOrder_;  // SRV names in preference order
  std::vector<std::vector<DnsSrvRecord>> srvAnswers_;    // parallel to srvOrder_
  std::vector<HostStep> hosts_;
  bool hostsStarted_ = false;
  bool finished_ = false;
  std::mt19937 rng_;
};

}  // namespace sip
