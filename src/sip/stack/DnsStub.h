// DNS of the stack: the answer records (A, AAAA, SRV, NAPTR, CNAME), the result sink through
// which answers arrive, and the stub on c-ares that runs the queries. Lookups and the
// reload of name servers may be posted from any thread; the stub runs them, and calls the
// sinks, on the thread that calls process() (the stack's, or the engine's DNS thread).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <vector>

#include "sip/base/AsyncProcessHandler.h"
#include "sip/base/Data.h"
#include "sip/base/FdPollGrp.h"
#include "sip/base/FdSet.h"
#include "sip/base/IpVersion.h"
#include "sip/base/Mutex.h"
#include "sip/base/Tuple.h"
#include "sip/stack/Transport.h"

namespace sip {

enum class RRType { A = 1, CNAME = 5, AAAA = 28, SRV = 33, NAPTR = 35 };
const char* toString(RRType type);

struct DnsHostRecord {
  in_addr addr{};
  Data name;  // owner name of the record
  Data host() const;  // the address as text
};

struct DnsAAAARecord {
  in6_addr v6Address{};
  Data name;
  Data host() const;
};

struct DnsSrvRecord {
  int priority = 0;
  int weight = 0;
  int port = 0;
  Data target;
  Data name;
};

struct DnsNaptrRecord {
  int order = 0;
  int preference = 0;
  Data flags;
  Data service;
  Data regexp;
  Data replacement;
  Data name;
};

struct DnsCnameRecord {
  Data cname;
  Data name;
};

// status 0 is success; otherwise a resolver error (msg says which; 4 is no such name).
template <class T>
struct DNSResult {
  Data domain;  // the name that was asked
  int status = 0;
  Data msg;
  std::vector<T> records;
};

// Receives answers on the stub's processing thread. The stub holds sinks weakly: a sink
// that is gone when its answer arrives simply misses it.
class DnsResultSink {
 public:
  virtual ~DnsResultSink() = default;
  virtual void onDnsResult(const DNSResult<DnsHostRecord>& result) = 0;
  virtual void onDnsResult(const DNSResult<DnsAAAARecord>& result) = 0;
  virtual void onDnsResult(const DNSResult<DnsSrvRecord>& result) = 0;
  virtual void onDnsResult(const DNSResult<DnsNaptrRecord>& result) = 0;
  virtual void onDnsResult(const DNSResult<DnsCnameRecord>& result) = 0;
  virtual void onLogDnsResult(const Data& line) {}
};

class DnsStub {
 public:
  // Name servers as socket addresses (port 0 means 53).
  using NameserverList = std::vector<Tuple>;

  struct Options {
    Data resolvConfPath;              // empty: the system's resolver configuration
    int timeoutMs = 0;                // per try; 0: the resolver's default
    int tries = 0;                    // 0: the resolver's default
    bool includeSystemServers = true; // false: only the additional servers are asked
  };

  // Throws BaseException when the resolver cannot be set up. asyncHandler is told when work
  // is posted; pollGroup is accepted for callers that poll by group (select is used here).
  DnsStub(const NameserverList& additional, AfterSocketCreationFunc socketHook,
          AsyncProcessHandler* asyncHandler = nullptr, FdPollGrp* pollGroup = nullptr);
  DnsStub(const NameserverList& additional, AfterSocketCreationFunc socketHook,
          AsyncProcessHandler* asyncHandler, FdPollGrp* pollGroup, const Options& options);
  virtual ~DnsStub();
  DnsStub(const DnsStub&) = delete;
  DnsStub& operator=(const DnsStub&) = delete;

  // Posted; runs at the next process(). An empty name fails at once (status 1). A and AAAA
  // are a host's addresses as the system's name service orders its sources (the hosts file,
  // then DNS, on most systems); the other types are asked of DNS.
  virtual void lookup(RRType type, const Data& name, std::weak_ptr<DnsResultSink> sink);
  void lookupA(const Data& name, std::weak_ptr<DnsResultSink> sink) { lookup(RRType::A, name, std::move(sink)); }
  void lookupAAAA(const Data& name, std::weak_ptr<DnsResultSink> sink) { lookup(RRType::AAAA, name, std::move(sink)); }
  void lookupSRV(const Data& name, std::weak_ptr<DnsResultSink> sink) { lookup(RRType::SRV, name, std::move(sink)); }
  void lookupNAPTR(const Data& name, std::weak_ptr<DnsResultSink> sink) { lookup(RRType::NAPTR, name, std::move(sink)); }
  void lookupCNAME(const Data& name, std::weak_ptr<DnsResultSink> sink) { lookup(RRType::CNAME, name, std::move(sink)); }

  // Replaces the additional servers used from the next set-up of the resolver on.
  void setAdditionalNameServers(const NameserverList& servers);
  // Posted: when the system's name servers differ from those the resolver was set up with,
  // sets it up again (system servers, then the additional ones); otherwise nothing changes.
  void reloadNameServers();

  void setPreferredIpVersion(IpVersion version) { preferred_.store(version); }
  IpVersion getPreferredIpVersion() const { return static_cast<IpVersion>(preferred_.load()); }

  void buildFdSet(FdSet& fdset);
  void process(FdSet& fdset);
  // Milliseconds until process() is needed without socket activity (an hour when no query
  // is open).
  unsigned int getTimeTillNextProcessMS();

  // The servers the resolver asks now, in order (set-up on the processing thread).
  NameserverList currentNameServers() const;
  // Number of set-ups of the resolver so far (1 after construction).
  int setupCount() const { return setupCount_.load(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<int> preferred_{V4};
  std::atomic<int> setupCount_{0};
};

}  // namespace sip
