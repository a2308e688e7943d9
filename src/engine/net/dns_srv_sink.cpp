// SRV answer handling; see dns_srv_sink.h.
#include "engine/net/dns_srv_sink.h"

#include <algorithm>
#include <ctime>
#include <random>

#include "engine/net/net_log.h"
#include "engine/net/network_helper.h"
#include "utils/base/timer_queue.h"

namespace qtx::dns {

namespace {

// Turns one SRV answer into address lists in the order in which they should be tried. OrderRecords
// fixes the order of the records, and ResolveSrvRecord turns each into a finished entry or a wait
// in pending_. Each A or AAAA answer takes its target out of pending_ and fills ipv4_ or ipv6_;
// when pending_ is empty, ReportResults sorts the lists back into record order and tells the
// handler. Answers may come in any order, because every entry carries its record's position. Names
// are matched without regard to case, as DNS names are.
bool SameName(const sip::Data& a, const sip::Data& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Uniform shuffle of [first, last): each position swaps with one of itself and the rest.
void Shuffle(std::vector<sip::DnsSrvRecord>& v, size_t first, size_t last, std::ranlux24& gen) {
  // For the range 2 to 5, position 2 swaps with one of 2 to 4, position 3 with one of 3 to 4, and
  // 4 keeps what is left. Testing i + 1 lets an empty range pass without a draw.
  for (size_t i = first; i + 1 < last; ++i) {
    std::uniform_int_distribution<size_t> pick(i, last - 1);
    std::swap(v[i], v[pick(gen)]);
  }
}

}  // namespace

SrvResultSink::SrvResultSink(std::weak_ptr<HostResultHandler> handler, bool tryIPv6,
                             std::weak_ptr<sip::DnsStub> stub)
    : handler_(std::move(handler)), tryIPv6_(tryIPv6), stub_(std::move(stub)) {
  utils::TimerQueue::NewOwnerId(timerOwner_);
  NET_LOG(kDebug, "SrvResultSink this= " << static_cast<const void*>(this));
}

SrvResultSink::~SrvResultSink() {
  NET_LOG(kDebug, "~SrvResultSink this= " << static_cast<const void*>(this));
  utils::TimerQueue::ReleaseOwner(&timerOwner_);
}

void SrvResultSink::StartLookup(sip::RRType type, const sip::Data& name) {
  std::weak_ptr<SrvResultSink> weak = weak_from_this();
  std::weak_ptr<sip::DnsStub> stub = stub_;
  utils::TimerQueue::GetInstance().Schedule(
      [weak, stub, type, name] {
        auto self = weak.lock();
        auto s = stub.lock();
        if (self && s) s->lookup(type, name, std::weak_ptr<sip::DnsResultSink>(self));
      },
      timerOwner_, 10);
}

void SrvResultSink::Start(const sip::Data& name) { StartLookup(sip::RRType::SRV, name); }

// Sorts by priority, lowest first, then orders each group of equal priority by weighted random
// draws. The same records and seed give the same order.
std::vector<sip::DnsSrvRecord> SrvResultSink::OrderRecords(std::vector<sip::DnsSrvRecord> v, unsigned seed) {
  std::ranlux24 gen(seed);
  std::stable_sort(v.begin(), v.end(),
                   [](const sip::DnsSrvRecord& a, const sip::DnsSrvRecord& b) { return a.priority < b.priority; });
  size_t start = 0;
  // Each pass handles one run of equal priority: priorities 10, 10, 20 give the runs 0 to 2 and 2
  // to 3. A run of one needs no draw.
  while (start < v.size()) {
    size_t end = start + 1;
    while (end < v.size() && v[end].priority == v[start].priority) ++end;
    if (end - start > 1) {
      // Weighted records first, zero-weight records behind them.
      const auto mid = std::stable_partition(v.begin() + start, v.begin() + end,
                                             [](const sip::DnsSrvRecord& r) { return r.weight > 0; });
      const size_t weighted = static_cast<size_t>(mid - v.begin());
      // With no weighted record in the run, every order is equally likely.
      if (weighted == start) {
        Shuffle(v, start, end, gen);
      } else {
        // Each position is drawn from the records not yet placed, with a chance proportional to
        // weight. Weights 60, 30, 10 sum to 100; a draw of 75 passes the first, leaving 15, and 15
        // is below 30, so the second record is chosen.
        for (size_t pos = start; pos < weighted; ++pos) {
          uint64_t sum = 0;
          for (size_t i = pos; i < weighted; ++i) sum += static_cast<unsigned>(v[i].weight);
          // The partition left only weights above zero here, so sum is at least 1 and sum - 1
          // cannot wrap.
          std::uniform_int_distribution<uint64_t> draw(0, sum - 1);
          uint64_t left = draw(gen);
          size_t chosen = weighted - 1;
          for (size_t i = pos; i < weighted; ++i) {
            const uint64_t w = static_cast<unsigned>(v[i].weight);
            // Strictly greater, so that a weight of 60 owns exactly the draws 0 to 59.
            if (w > left) {
              chosen = i;
              break;
            }
            left -= w;
          }
          // The record displaced from pos moves to the chosen slot and stays in the pool for the
          // next draw.
          std::swap(v[pos], v[chosen]);
        }
        Shuffle(v, weighted, end, gen);
      }
    }
    start = end;
  }
  return v;
}

void SrvResultSink::onDnsResult(const sip::DNSResult<sip::DnsSrvRecord>& result) {
  if (result.status != 0 || result.records.empty()) {
    if (auto handler = handler_.lock()) {
      // The handler decides what follows; Result falls back to a plain host lookup.
      handler->onDnsSrvFailed();
    } else {
      NET_LOG(kError, "SrvResultSink::onDnsResult: !!!Expired Handler!!! this= " << static_cast<const void*>(this));
    }
    return;
  }
  const std::vector<sip::DnsSrvRecord> ordered =
      OrderRecords(result.records, static_cast<unsigned>(std::time(nullptr)));
  for (size_t i = 0; i < ordered.size(); ++i) ResolveSrvRecord(ordered[i], i);
  // True here only if every target was a literal; otherwise the last host answer makes the report.
  if (pending_.empty()) ReportResults();
}

void SrvResultSink::AddPending(const sip::Data& name, bool ipv6, const PendingTarget::Use& use) {
  // A target named by several records is looked up once; its addresses are entered once for
  // every record, each with that record's port and priority.
  for (PendingTarget& p : pending_) {
    if (p.ipv6 == ipv6 && SameName(p.name, name)) {
      p.uses.push_back(use);
      return;
    }
  }
  // Entered before the lookup starts, because an answer whose name is not in pending_ is dropped.
  // The A and AAAA lookups of one name are separate entries.
  pending_.push_back({name, ipv6, {use}});
  StartLookup(ipv6 ? sip::RRType::AAAA : sip::RRType::A, name);
}

void SrvResultSink::ResolveSrvRecord(const sip::DnsSrvRecord& record, size_t order) {
  SocketAddress literal;
  if (NetworkHelper::ParseAddress(record.target, literal, true)) {
    NetworkHelper::SetPort(static_cast<uint16_t>(record.port), literal);
    Entry e{{record.target, literal, record.priority}, order};
    // ipv6_ is reported only with tryIPv6_, so without it an IPv6 literal travels in the IPv4
    // list.
    if (tryIPv6_ && literal.isV6()) ipv6_.push_back(e);
    else ipv4_.push_back(e);
    return;
  }
  const PendingTarget::Use use{record.port, record.priority, order};
  if (tryIPv6_) AddPending(record.target, true, use);
  AddPending(record.target, false, use);
}

// Copies the entry out before erasing it, so the caller can use it freely. AddPending keeps one
// entry per name and family, so the first match is the only one.
bool SrvResultSink::TakePending(const sip::Data& name, bool ipv6, PendingTarget& out) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->ipv6 == ipv6 && SameName(it->name, name)) {
      out = *it;
      pending_.erase(it);
      return true;
    }
  }
  return false;
}

void SrvResultSink::onDnsResult(const sip::DNSResult<sip::DnsHostRecord>& result) {
  PendingTarget target;
  if (!TakePending(result.domain, false, target)) return;
  // A failed lookup adds no addresses, but its target has already left pending_, so it does not
  // hold up the report.
  if (result.status == 0) {
    // Two records naming this target and three addresses give six entries, each address once with
    // each record's port.
    for (const PendingTarget::Use& use : target.uses) {
      for (const sip::DnsHostRecord& r : result.records) {
        Entry e{{r.name.empty() ? result.domain : r.name, SocketAddress(), use.priority}, use.order};
        NetworkHelper::MakeIPv4Address(e.host.address, r.addr, static_cast<uint16_t>(use.port));
        ipv4_.push_back(e);
      }
    }
  }
  if (pending_.empty()) ReportResults();
}

void SrvResultSink::onDnsResult(const sip::DNSResult<sip::DnsAAAARecord>& result) {
  PendingTarget target;
  if (!TakePending(result.domain, true, target)) return;
  if (result.status == 0) {
    for (const PendingTarget::Use& use : target.uses) {
      for (const sip::DnsAAAARecord& r : result.records) {
        Entry e{{r.name.empty() ? result.domain : r.name, SocketAddress(), use.priority}, use.order};
        NetworkHelper::MakeIPv6Address(e.host.address, r.v6Address, static_cast<uint16_t>(use.port));
        ipv6_.push_back(e);
      }
    }
  }
  if (pending_.empty()) ReportResults();
}

void SrvResultSink::onDnsResult(const sip::DNSResult<sip::DnsNaptrRecord>&) {
  NET_LOG(kError, "SrvResultSink::onDnsResult: Unsupported queryType= Naptr, this= " << static_cast<const void*>(this));
}

void SrvResultSink::onDnsResult(const sip::DNSResult<sip::DnsCnameRecord>&) {
  NET_LOG(kError, "SrvResultSink::onDnsResult: Unsupported queryType= Cname, this= " << static_cast<const void*>(this));
}

void SrvResultSink::ReportResults() {
  // Reported once: a late answer for a target already taken must not report again.
  if (reported_) return;
  reported_ = true;
  // This reference keeps the handler alive across both reports below.
  auto handler = handler_.lock();
  if (!handler) {
    NET_LOG(kError, "SrvResultSink::onDnsResult: !!!Expired Handler!!! this= " << static_cast<const void*>(this));
    return;
  }
  // Priority first, then the RFC 2782 position of the record, so weights survive the sort.
  auto byOrder = [](const Entry& a, const Entry& b) {
    if (a.host.priority != b.host.priority) return a.host.priority < b.host.priority;
    return a.order < b.order;
  };
  auto report = [&](std::vector<Entry>& list, bool ipv6) {
    if (list.empty()) {
      if (ipv6) handler->onDnsIPv6Failed();
      else handler->onDnsIPv4Failed();
      return;
    }
    // Addresses of the same record compare equal, and the stable sort leaves them in the order of
    // the DNS answer.
    std::stable_sort(list.begin(), list.end(), byOrder);
    HostIdentifiers hosts;
    for (const Entry& e : list) hosts.push_back(e.host);
    if (ipv6) handler->onDnsIPv6Result(hosts);
    else handler->onDnsIPv4Result(hosts);
  };
  // With tryIPv6_ both calls are needed, even for an empty list: Result holds back the IPv4
  // outcome until the IPv6 one arrives.
  report(ipv4_, false);
  if (tryIPv6_) report(ipv6_, true);
}

}  // namespace qtx::dns
