// One DNS resolution and its host-answer sinks; see dns_result.h.
#include "engine/net/dns_result.h"

#include "engine/net/dns_srv_sink.h"
#include "engine/net/net_log.h"
#include "engine/net/network_helper.h"
#include "sip/base/ParseException.h"
#include "sip/message/Uri.h"
#include "utils/base/object_id_counter.h"
#include "utils/base/timer_queue.h"

namespace qtx::dns {

// Turns a query into the address list hosts_ and passes the outcome to a handler. LookUp picks the
// road: a literal needs no lookup, A and AAAA go through HostResultSink, and SRV goes through
// SrvResultSink, which answers through the same IPv4 and IPv6 callbacks. Those callbacks join the
// two families with hosts_, ipv4Failed_ and ipv6Failed_, and the answer that completes the pair
// calls Deliver. Lookups and deliveries are timer tasks that hold their object weakly, so a Result
// or sink must be owned by a shared_ptr before it is started, and must stay owned until it has
// answered.
const char* ToString(QueryType type) {
  switch (type) {
    case A: return "A";
    case AAAA: return "AAAA";
    case SRV: return "SRV";
    case Cname: return "Cname";
    case Naprt: return "Naprt";
  }
  return "";
}

// Only prepares the query; LookUp must wait until a shared_ptr owns the object, because the tasks
// and sinks get their reference from weak_from_this.
Result::Result(std::weak_ptr<sip::DnsStub> stub, DnsHandler* handler, std::weak_ptr<DnsHandler> weakHandler,
               const sip::Data& query, QueryType type, bool tryIPv6, const sip::Data& scheme,
               const sip::Data& transport)
    : id_(utils::GetObjectIdCounter().NextId()),
      handler_(handler),
      weakHandler_(std::move(weakHandler)),
      weakHandlerSet_(!weakHandler_.expired()),
      stub_(std::move(stub)),
      query_(query),
      type_(type),
      tryIPv6_(tryIPv6),
      scheme_(scheme),
      transport_(transport) {
  utils::TimerQueue::NewOwnerId(timerOwner_);
  NET_LOG(kDebug, "Result this= " << static_cast<const void*>(this));
  // An empty query (a STUN server left without a host) is not parsed: it could only fail, and a
  // throw at every start keeps the program's unwind tables resident.
  if (query_.empty()) return;
  try {
    // Parsed as a SIP URI whatever the scheme: the stack keeps URIs of other schemes
    // ("stun:") opaque, and only the host and port are wanted here.
    sip::Uri uri(sip::Data(std::string("sip:") + query_.c_str()));
    // A query without a recognisable host stays as it was given.
    if (!uri.host().empty()) query_ = uri.host();
    port_ = uri.port();
    // With an explicit port the SRV step is skipped: "example.com:5070" asked as SRV becomes host
    // "example.com", port 5070 and type AAAA with tryIPv6, or A without it.
    if (port_ != 0 && type_ == SRV) type_ = tryIPv6_ ? AAAA : A;
  } catch (const sip::BaseException& e) {
    // A parse failure does not leave the constructor; the object stays usable.
    NET_LOG(kError, "Result: Can't construct URI for query= " << query.c_str() << "; " << e.getMessage().c_str());
  }
}

Result::~Result() {
  NET_LOG(kDebug, "~Result this= " << static_cast<const void*>(this));
  {
    std::lock_guard<std::recursive_mutex> lock(deliveryMutex_);
    handler_ = nullptr;
  }
  utils::TimerQueue::ReleaseOwner(&timerOwner_);
}

// Takes the same mutex that Deliver holds around the handler call. It is recursive, so a handler
// may also cancel from inside its own callback.
void Result::Cancel() {
  std::lock_guard<std::recursive_mutex> lock(deliveryMutex_);
  handler_ = nullptr;
  weakHandler_.reset();
}

const SocketAddress& Result::GetFirstAddress() const {
  static const SocketAddress kNone;
  return hosts_.empty() ? kNone : hosts_.front().address;
}

const SocketAddress& Result::GetFirstIPv6Address() const {
  for (const GenericHostIdentifier& h : hosts_) {
    if (h.address.isV6()) return h.address;
  }
  // Without an IPv6 entry this falls back to the first address of whatever family, so callers must
  // check the family themselves.
  return GetFirstAddress();
}

sip::IpVersion Result::Preferred() const {
  auto stub = stub_.lock();
  // Once the stub is gone, IPv4 counts as preferred.
  return stub ? stub->getPreferredIpVersion() : sip::V4;
}

void Result::Deliver(bool success) {
  // The task holds the result weakly: a result released before the task runs is gone and
  // its handler is never called.
  std::weak_ptr<HostResultHandler> weak = weak_from_this();
  utils::TimerQueue::GetInstance().Schedule(
      [weak, success] {
        // Declared before the lock, so it is destroyed after it: if this is the last reference,
        // the mutex is already unlocked when the Result that contains it is destroyed.
        auto self = std::static_pointer_cast<Result>(weak.lock());
        if (!self) return;
        std::lock_guard<std::recursive_mutex> lock(self->deliveryMutex_);
        if (self->handler_ == nullptr) return;
        std::shared_ptr<DnsHandler> keep;
        if (self->weakHandlerSet_) {
          // Keeps the handler alive during the call. It is released with the mutex still held, so
          // a handler that dies here can call Cancel from its destructor on this thread.
          keep = self->weakHandler_.lock();
          if (!keep) return;
        }
        if (success) self->handler_->onDnsResult(*self);
        else self->handler_->onDnsFailed(*self);
      },
      timerOwner_, 10);
}

void Result::LookUp() {
  SocketAddress literal;
  // A literal wins over the query type, even SRV. The handler is still called later from the timer
  // queue, not from within LookUp.
  if (NetworkHelper::ParseAddress(query_, literal, true)) {
    NetworkHelper::SetPort(static_cast<uint16_t>(port_), literal);
    hosts_.push_back({query_, literal, 0});
    NET_LOG(kInfo, "LookUp: Resolved " << query_.c_str() << " as numeric address");
    Deliver(true);
    return;
  }
  NET_LOG(kInfo, "LookUp: Resolving " << ToString(type_) << " for " << query_.c_str());
  std::weak_ptr<HostResultHandler> self = weak_from_this();
  switch (type_) {
    case A:
      // The member holds the owning reference; the scheduled lookup has only a weak one, so a sink
      // kept in a local variable would be gone before its lookup started.
      aSink_ = std::make_shared<HostResultSink>(self, port_);
      aSink_->Start(stub_, sip::RRType::A, query_);
      break;
    // Both families are asked at the same time and may answer in either order; the callbacks below
    // work out which answer is the second.
    case AAAA:
      aaaaSink_ = std::make_shared<HostResultSink>(self, port_);
      aaaaSink_->Start(stub_, sip::RRType::AAAA, query_);
      aSink_ = std::make_shared<HostResultSink>(self, port_);
      aSink_->Start(stub_, sip::RRType::A, query_);
      break;
    case SRV: {
      srvSink_ = std::make_shared<SrvResultSink>(self, tryIPv6_, stub_);
      // Scheme "sip", transport "udp" and query "example.com" give "_sip._udp.example.com".
      const sip::Data name(std::string("_") + scheme_.c_str() + "._" + transport_.c_str() + "." + query_.c_str());
      srvSink_->Start(name);
      break;
    }
    default:
      NET_LOG(kError, "LookUp: Unsupported queryType= " << ToString(type_));
      break;
  }
}

void Result::onDnsIPv4Result(HostIdentifiers& hosts) {
  // Must be worked out before the insert, which makes hosts_ non-empty. A non-empty list here
  // means that the IPv6 addresses are already in. If IPv4 comes first with tryIPv6_ set, the list
  // is still empty and delivery waits for the IPv6 outcome.
  const bool complete = !tryIPv6_ || ipv6Failed_ || !hosts_.empty();
  // The preferred family goes in front whichever answer came first: with IPv4 preferred, two IPv6
  // addresses already stored move behind the new IPv4 ones.
  if (Preferred() == sip::V4) hosts_.insert(hosts_.begin(), hosts.begin(), hosts.end());
  else hosts_.insert(hosts_.end(), hosts.begin(), hosts.end());
  NET_LOG(kInfo, "Resolve RR_A success for " << query_.c_str());
  if (complete) Deliver(true);
}

void Result::onDnsIPv4Failed() {
  // Three cases: no IPv6 answer can help, so the resolution fails; IPv6 is still open, so the
  // failure is only noted; or IPv6 addresses are already stored, so the result is a success
  // without IPv4.
  if (!tryIPv6_ || ipv6Failed_) {
    Deliver(false);
  } else if (hosts_.empty()) {
    ipv4Failed_ = true;
  } else {
    Deliver(true);
  }
}

void Result::onDnsIPv6Result(HostIdentifiers& hosts) {
  // Read before the insert, as in onDnsIPv4Result. IPv4 is final here if it either failed or left
  // addresses.
  const bool complete = ipv4Failed_ || !hosts_.empty();
  if (Preferred() == sip::V6) hosts_.insert(hosts_.begin(), hosts.begin(), hosts.end());
  else hosts_.insert(hosts_.end(), hosts.begin(), hosts.end());
  NET_LOG(kInfo, "Resolve RR_AAAA success for " << query_.c_str());
  if (complete) Deliver(true);
}

void Result::onDnsIPv6Failed() {
  if (ipv4Failed_) {
    Deliver(false);
  } else if (hosts_.empty()) {
    ipv6Failed_ = true;
  } else {
    Deliver(true);
  }
}

// Falls back to looking up the query name itself. As type_ is no longer SRV, the second LookUp
// cannot come back here.
void Result::onDnsSrvFailed() {
  type_ = tryIPv6_ ? AAAA : A;
  std::weak_ptr<HostResultHandler> weak = weak_from_this();
  utils::TimerQueue::GetInstance().Schedule(
      [weak] {
        if (auto self = std::static_pointer_cast<Result>(weak.lock())) self->LookUp();
      },
      timerOwner_, 10);
}

HostResultSink::HostResultSink(std::weak_ptr<HostResultHandler> handler, int32_t port)
    : handler_(std::move(handler)), port_(port) {
  utils::TimerQueue::NewOwnerId(timerOwner_);
  NET_LOG(kDebug, "HostResultSink this= " << static_cast<const void*>(this));
}

HostResultSink::~HostResultSink() {
  NET_LOG(kDebug, "~HostResultSink this= " << static_cast<const void*>(this));
  utils::TimerQueue::ReleaseOwner(&timerOwner_);
}

// Sink and stub are both held weakly: if either is gone when the task runs, no lookup is made and
// no callback follows.
void HostResultSink::Start(std::weak_ptr<sip::DnsStub> stub, sip::RRType type, const sip::Data& name) {
  std::weak_ptr<HostResultSink> weak = weak_from_this();
  utils::TimerQueue::GetInstance().Schedule(
      [weak, stub, type, name] {
        auto self = weak.lock();
        auto s = stub.lock();
        if (self && s) s->lookup(type, name, std::weak_ptr<sip::DnsResultSink>(self));
      },
      timerOwner_, 10);
}

void HostResultSink::onDnsResult(const sip::DNSResult<sip::DnsHostRecord>& result) {
  auto handler = handler_.lock();
  if (!handler) {
    NET_LOG(kError, "HostResultSink::onDnsResult: !!!Expired Handler!!! this= " << static_cast<const void*>(this));
    return;
  }
  // A successful answer without records counts as a failure, so the handler's result callback gets
  // at least one address.
  if (result.status != 0 || result.records.empty()) {
    handler->onDnsIPv4Failed();
    return;
  }
  HostIdentifiers hosts;
  for (const sip::DnsHostRecord& r : result.records) {
    GenericHostIdentifier h;
    h.name = result.domain;
    // Address records carry no port, so each address gets the one the sink was made with.
    NetworkHelper::MakeIPv4Address(h.address, r.addr, static_cast<uint16_t>(port_));
    hosts.push_back(h);
  }
  handler->onDnsIPv4Result(hosts);
}

void HostResultSink::onDnsResult(const sip::DNSResult<sip::DnsAAAARecord>& result) {
  auto handler = handler_.lock();
  if (!handler) {
    NET_LOG(kError, "HostResultSink::onDnsResult: !!!Expired Handler!!! this= " << static_cast<const void*>(this));
    return;
  }
  if (result.status != 0 || result.records.empty()) {
    handler->onDnsIPv6Failed();
    return;
  }
  HostIdentifiers hosts;
  for (const sip::DnsAAAARecord& r : result.records) {
    GenericHostIdentifier h;
    h.name = result.domain;
    NetworkHelper::MakeIPv6Address(h.address, r.v6Address, static_cast<uint16_t>(port_));
    hosts.push_back(h);
  }
  handler->onDnsIPv6Result(hosts);
}

// Result starts this sink only for A and AAAA. The overloads from here on just log and leave the
// handler untouched.
void HostResultSink::onDnsResult(const sip::DNSResult<sip::DnsSrvRecord>&) {
  NET_LOG(kError, "HostResultSink::onDnsResult: Unsupported queryType= SRV, this= " << static_cast<const void*>(this));
}

void HostResultSink::onDnsResult(const sip::DNSResult<sip::DnsNaptrRecord>&) {
  NET_LOG(kError, "HostResultSink::onDnsResult: Unsupported queryType= Naptr, this= " << static_cast<const void*>(this));
}

void HostResultSink::onDnsResult(const sip::DNSResult<sip::DnsCnameRecord>&) {
  NET_LOG(kError, "HostResultSink::onDnsResult: Unsupported queryType= Cname, this= " << static_cast<const void*>(this));
}

}  // namespace qtx::dns
