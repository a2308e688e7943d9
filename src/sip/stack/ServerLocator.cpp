// RFC 3263 steps of the server locator. Runs where the header says; state under mutex_.
#include "sip/stack/ServerLocator.h"

#include <algorithm>
#include <chrono>

#include "sip/base/DnsUtil.h"
#include "sip/base/Lock.h"
#include "sip/base/Log.h"

namespace sip {

// Turns a next-hop URI into candidate destinations in up to three stages: NAPTR answers choose SRV
// names, SRV answers become host steps, and address answers fill those steps until none is
// waiting. start() enters at the latest stage the URI allows, and each onDnsResult overload stores
// its answer under mutex_ and moves on once its stage is complete. Lookups are issued and the
// completion is run with the mutex released. The flags hostsStarted_ and finished_ only go from
// false to true, which keeps late answers from restarting a stage or completing twice.
ServerLocator::ServerLocator(const Uri& target, const Capabilities& caps, DnsStub* stub, Completion done)
    : target_(target),
      caps_(caps),
      stub_(stub),
      done_(std::move(done)),
      rng_(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())) {
  domain_ = target_.host();
  sips_ = target_.scheme() == "sips";
  const Data param = target_.param(p_transport);
  if (!param.empty()) forced_ = Tuple::toTransport(param);
  if (sips_) forced_ = TLS;
}

// Handles the cases that need no DNS here and calls done before returning true: an empty host or a
// null stub gives an empty list, an address literal gives one destination. Otherwise it builds a
// locator and returns false.
bool ServerLocator::locate(const Uri& target, const Capabilities& caps, DnsStub* stub, Completion done,
                           std::shared_ptr<ServerLocator>* keep) {
  const Data& host = target.host();
  if (host.empty()) {
    done({});
    return true;
  }
  TransportType type = UNKNOWN_TRANSPORT;
  const Data param = target.param(p_transport);
  if (!param.empty()) type = Tuple::toTransport(param);
  // Comes after the transport parameter so that sips wins: a sips URI with transport=tcp still
  // yields TLS, and so port 5061 when the URI names none.
  if (target.scheme() == "sips") type = TLS;
  if (DnsUtil::isIpAddress(host)) {
    const IpVersion v = DnsUtil::isIpV6Address(host) ? V6 : V4;
    // UDP is the default; TCP is taken only when the caller can send TCP but not UDP over this
    // address's IP version.
    if (type == UNKNOWN_TRANSPORT) type = caps.has(UDP, v) || !caps.has(TCP, v) ? UDP : TCP;
    const int port = target.port() != 0 ? target.port() : defaultPort(type);
    done({Tuple(DnsUtil::canonicalizeIpV6Address(host), port, v, type, Data::Empty)});
    return true;
  }
  if (!stub) {
    SIP_INFO_LOG(Subsystem::DNS, "no DNS stub to resolve " << host);
    done({});
    return true;
  }
  auto locator = std::make_shared<ServerLocator>(target, caps, stub, std::move(done));
  // The stub gets only weak pointers, so the caller's copy in keep is what holds the locator alive
  // between answers. It is stored before start(), which already posts lookups.
  if (keep) *keep = locator;
  locator->start();
  return false;
}

// Reads the transport from the leading labels, ignoring case: _sips._tcp.example.com gives TLS,
// and a name with neither TCP prefix counts as UDP.
TransportType ServerLocator::srvTransport(const Data& name) {
  const Data lower = name.lowercased();
  if (lower.prefix("_sips._tcp")) return TLS;
  if (lower.prefix("_sip._tcp")) return TCP;
  return UDP;
}

void ServerLocator::start() {
  const int port = target_.port();
  if (port != 0) {
    TransportType type = forced_;
    if (type == UNKNOWN_TRANSPORT) type = caps_.has(UDP) || !caps_.has(TCP) ? UDP : TCP;
    {
      Lock lock(mutex_);
      addHost(domain_, port, type);
    }
    startHosts();
    return;
  }
  if (forced_ != UNKNOWN_TRANSPORT) {
    const char* prefix = forced_ == TLS ? "_sips._tcp." : forced_ == TCP ? "_sip._tcp." : "_sip._udp.";
    startSrv({{Data(prefix) + domain_, forced_}});
    return;
  }
  stub_->lookupNAPTR(domain_, weak_from_this());
}

void ServerLocator::startSrv(const std::vector<std::pair<Data, TransportType>>& names) {
  {
    // The names, their empty answer slots and the pending count are all set before the first
    // lookup goes out, so an early answer finds its slot and cannot end the stage too soon.
    Lock lock(mutex_);
    srvOrder_ = names;
    srvAnswers_.assign(names.size(), {});
    pendingSrv_ = static_cast<int>(names.size());
  }
  if (names.empty()) {
    Lock lock(mutex_);
    pendingSrv_ = 0;
  }
  for (const auto& [name, type] : names) stub_->lookupSRV(name, weak_from_this());
  // With nothing to ask, no answer would ever arrive; an empty result drives the SRV handler
  // straight to its fallback on the domain itself.
  if (names.empty()) onDnsResult(DNSResult<DnsSrvRecord>{});
}

void ServerLocator::onDnsResult(const DNSResult<DnsNaptrRecord>& result) {
  std::vector<DnsNaptrRecord> usable;
  if (result.status == 0) {
    for (const auto& r : result.records) {
      const Data service = r.service.lowercased();
      const Data flags = r.flags.lowercased();
      if (flags != "s" || r.replacement.empty()) continue;
      TransportType t = UNKNOWN_TRANSPORT;
      if (service == "sips+d2t") t = TLS;
      else if (service == "sip+d2t") t = TCP;
      else if (service == "sip+d2u") t = UDP;
      if (t == UNKNOWN_TRANSPORT || !caps_.has(t)) continue;
      if (sips_ && t != TLS) continue;
      usable.push_back(r);
    }
  }
  // Lower order comes first and preference only breaks ties: order 10 with preference 50 precedes
  // order 20 with preference 10. Equal records keep the order of the answer.
  std::stable_sort(usable.begin(), usable.end(), [](const DnsNaptrRecord& a, const DnsNaptrRecord& b) {
    return a.order != b.order ? a.order < b.order : a.preference < b.preference;
  });
  std::vector<std::pair<Data, TransportType>> names;
  for (const auto& r : usable) names.emplace_back(r.replacement, srvTransport(r.replacement));
  if (names.empty()) {
    // RFC 3263 §4.1: without NAPTR records, SRV for each transport we support.
    if (!sips_ && caps_.has(UDP)) names.emplace_back(Data("_sip._udp.") + domain_, UDP);
    if (!sips_ && caps_.has(TCP)) names.emplace_back(Data("_sip._tcp.") + domain_, TCP);
    if (caps_.has(TLS)) names.emplace_back(Data("_sips._tcp.") + domain_, TLS);
  }
  startSrv(names);
}

std::vector<DnsSrvRecord> ServerLocator::orderSrv(std::vector<DnsSrvRecord> records, std::mt19937& rng) {
  std::stable_sort(records.begin(), records.end(),
                   [](const DnsSrvRecord& a, const DnsSrvRecord& b) { return a.priority < b.priority; });
  std::vector<DnsSrvRecord> out;
  size_t i = 0;
  while (i < records.size()) {
    size_t j = i;
    while (j < records.size() && records[j].priority == records[i].priority) ++j;
    std::vector<DnsSrvRecord> weighted, zero;
    for (size_t k = i; k < j; ++k) (records[k].weight > 0 ? weighted : zero).push_back(records[k]);
    while (!weighted.empty()) {
      long total = 0;
      for (const auto& r : weighted) total += r.weight;
      // Draws 1 to total and walks down the weights. With weights 10, 30, 60 and a draw of 35, the
      // first leaves 25 and the second brings it to -5, so the second is chosen. It is then
      // removed, and the next draw runs over 1 to 70.
      long pick = std::uniform_int_distribution<long>(1, total)(rng);
      size_t chosen = 0;
      for (; chosen < weighted.size(); ++chosen) {
        pick -= weighted[chosen].weight;
        if (pick <= 0) break;
      }
      if (chosen >= weighted.size()) chosen = weighted.size() - 1;
      out.push_back(weighted[chosen]);
      weighted.erase(weighted.begin() + static_cast<long>(chosen));
    }
    std::shuffle(zero.begin(), zero.end(), rng);
    for (auto& r : zero) out.push_back(r);
    i = j;
  }
  return out;
}

void ServerLocator::onDnsResult(const DNSResult<DnsSrvRecord>& result) {
  {
    Lock lock(mutex_);
    if (finished_ || hostsStarted_) return;
    for (size_t i = 0; i < srvOrder_.size(); ++i) {
      if (srvOrder_[i].first.isEqualNoCase(result.domain) && srvAnswers_[i].empty()) {
        if (result.status == 0) srvAnswers_[i] = orderSrv(result.records, rng_);
        break;
      }
    }
    // Failed and empty answers count too; otherwise one failing name would hold up the whole
    // location.
    if (pendingSrv_ > 0) --pendingSrv_;
    if (pendingSrv_ > 0) return;
    // Hosts are added only after the last answer, walking srvOrder_, so the result follows name
    // preference and not the order in which answers arrived.
    for (size_t i = 0; i < srvOrder_.size(); ++i) {
      for (const auto& r : srvAnswers_[i]) {
        if (r.target.empty() || r.target == ".") continue;  // "." : service not offered here
        if (!caps_.has(srvOrder_[i].second)) continue;
        addHost(r.target, r.port, srvOrder_[i].second);
      }
    }
    if (hosts_.empty()) {
      // RFC 3263 §4.2: no SRV records, the host itself on the transport's default port.
      TransportType type = forced_;
      if (type == UNKNOWN_TRANSPORT) type = caps_.has(UDP) || !caps_.has(TCP) ? UDP : TCP;
      addHost(domain_, defaultPort(type), type);
    }
  }
  startHosts();
}

// Takes no lock itself; callers hold mutex_. The step starts with both done flags true, meaning it
// waits for nothing until startHosts() clears them.
void ServerLocator::addHost(const Data& host, int port, TransportType type) {
  HostStep step;
  step.host = host;
  step.port = port;
  step.type = type;
  hosts_.push_back(step);
}

void ServerLocator::startHosts() {
  std::vector<std::pair<Data, RRType>> lookups;
  {
    Lock lock(mutex_);
    hostsStarted_ = true;
    // Steps sharing a host share one lookup per record type. For a.example.com on 5060 over UDP
    // and 5061 over TLS, a single A query is sent, and its answer fills both steps with their own
    // port and transport.
    std::set<std::pair<Data, RRType>> asked;
    for (auto& h : hosts_) {
      if (DnsUtil::isIpAddress(h.host)) {
        const IpVersion v = DnsUtil::isIpV6Address(h.host) ? V6 : V4;
        (v == V6 ? h.v6 : h.v4).push_back(Tuple(DnsUtil::canonicalizeIpV6Address(h.host), h.port, v, h.type, domain_));
        continue;
      }
      const Data key = h.host.lowercased();
      if (caps_.has(h.type, V4)) {
        h.v4Done = false;
        if (asked.insert({key, RRType::A}).second) lookups.emplace_back(h.host, RRType::A);
      }
      if (caps_.has(h.type, V6)) {
        h.v6Done = false;
        if (asked.insert({key, RRType::AAAA}).second) lookups.emplace_back(h.host, RRType::AAAA);
      }
    }
  }
  for (const auto& [host, type] : lookups) stub_->lookup(type, host, weak_from_this());
  // Needed when no lookup was posted, for instance when the SRV targets are all address literals:
  // no answer would come to trigger completion.
  maybeFinish();
}

void ServerLocator::onDnsResult(const DNSResult<DnsHostRecord>& result) {
  {
    Lock lock(mutex_);
    for (auto& h : hosts_) {
      // Skips steps not waiting for an A answer, so a repeated answer adds no addresses twice.
      if (h.v4Done || !h.host.isEqualNoCase(result.domain)) continue;
      h.v4Done = true;
      // A failed lookup still marks the step done and simply contributes no addresses.
      if (result.status != 0) continue;
      for (const auto& r : result.records) h.v4.push_back(Tuple(r.host(), h.port, V4, h.type, domain_));
    }
  }
  maybeFinish();
}

void ServerLocator::onDnsResult(const DNSResult<DnsAAAARecord>& result) {
  {
    Lock lock(mutex_);
    for (auto& h : hosts_) {
      if (h.v6Done || !h.host.isEqualNoCase(result.domain)) continue;
      h.v6Done = true;
      if (result.status != 0) continue;
      for (const auto& r : result.records) h.v6.push_back(Tuple(r.host(), h.port, V6, h.type, domain_));
    }
  }
  maybeFinish();
}

// CNAME answers are ignored; no stage asks for them or waits on one.
void ServerLocator::onDnsResult(const DNSResult<DnsCnameRecord>&) {}

void ServerLocator::maybeFinish() {
  {
    Lock lock(mutex_);
    if (finished_ || !hostsStarted_) return;
    for (const auto& h : hosts_) {
      if (!h.v4Done || !h.v6Done) return;
    }
    // Set under the same lock as the check, so when two answers arrive together only one caller
    // goes on to finish().
    finished_ = true;
  }
  finish();
}

void ServerLocator::finish() {
  std::vector<Tuple> out;
  const bool v6First = stub_ && stub_->getPreferredIpVersion() == V6;
  {
    Lock lock(mutex_);
    for (const auto& h : hosts_) {
      // The preferred IP version only orders addresses within one host; a host's second family
      // still precedes the next host's addresses.
      const std::vector<Tuple>* lists[2] = {v6First ? &h.v6 : &h.v4, v6First ? &h.v4 : &h.v6};
      for (const auto* list : lists) {
        for (const auto& t : *list) {
          // Keeps the first occurrence, so a destination reached through two SRV records stays at
          // its more preferred place.
          if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
        }
      }
    }
  }
  SIP_DEBUG_LOG(Subsystem::DNS, "located " << out.size() << " destinations for " << target_);
  if (done_) {
    // The callback is moved out and the member cleared before the call, so the locator no longer
    // holds what the callback captured while it runs. The list may be empty when no address was
    // found.
    Completion done = std::move(done_);
    done_ = nullptr;
    done(std::move(out));
  }
}

}  // namespace sip
