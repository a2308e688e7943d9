// NAT64 detection and IPv4 translation; see nat64_detector.h.
#include "engine/net/nat64_detector.h"

#include <arpa/inet.h>

#include <cstring>

#include "engine/net/dns_manager.h"
#include "engine/net/net_log.h"
#include "engine/net/network_helper.h"

namespace qtx {

namespace {

// RFC 6052 section 2.2; byte 8 is the reserved octet.
struct Layout {
  // Offsets and lengths count bytes of the 16-byte IPv6 address. part1 and part2 are the pieces of
  // the IPv4 address, and their lengths add up to 4 in each row.
  int bits;
  int prefixBytes;
  int suffixBytes;
  int suffixOffset;
  int part1Offset;
  int part1Length;
  int part2Offset;
  int part2Length;
};

// Sorted from the longest prefix to the shortest; layout_ stores a row's index, and CheckNAT64
// takes the first row that fits. In the 56-bit row, bytes 0 to 6 are the prefix, byte 7 holds the
// first IPv4 byte, bytes 9 to 11 the other three and bytes 12 to 15 the suffix. The 64-bit row
// counts byte 8 into its prefix, hence 9 bytes.
constexpr Layout kLayouts[] = {
    {96, 12, 0, 0, 0, 0, 12, 4}, {64, 9, 3, 13, 0, 0, 9, 4}, {56, 7, 4, 12, 7, 1, 9, 3},
    {48, 6, 5, 11, 6, 2, 9, 2},  {40, 5, 6, 10, 5, 3, 9, 1}, {32, 4, 7, 9, 4, 4, 0, 0},
};

const uint8_t* Bytes(const SocketAddress& a) { return a.v6.sin6_addr.s6_addr; }

// The IPv4 address that a layout embeds in an IPv6 address.
uint32_t Embedded(const uint8_t* v6, const Layout& l) {
  // In the 96-bit row part1 is empty and bytes 12 to 15 are copied: C0 00 00 AA becomes 0xC00000AA
  // after ntohl, the host-order form that IsWellKnownIPv4 compares.
  uint8_t v4[4];
  std::memcpy(v4, v6 + l.part1Offset, static_cast<size_t>(l.part1Length));
  std::memcpy(v4 + l.part1Length, v6 + l.part2Offset, static_cast<size_t>(l.part2Length));
  uint32_t out;
  std::memcpy(&out, v4, 4);
  return ntohl(out);
}

// RFC 7050: the well-known addresses of ipv4only.arpa.
bool IsWellKnownIPv4(uint32_t v4) { return v4 == 0xC00000AA || v4 == 0xC00000AB; }

std::string Text(const SocketAddress& a) { return NetworkHelper::AddressToString(a).c_str(); }

}  // namespace

// Built on the first call, which starts no discovery: until nat64Reset runs, state_ is 0 and
// TranslateIPv4Address returns 1.
NAT64Detector& NAT64Detector::GetInstance() {
  static NAT64Detector instance(dns::Manager::GetInstance(), Config());
  return instance;
}

NAT64Detector::NAT64Detector(dns::Manager& manager, Config config) : manager_(manager), config_(std::move(config)) {
  // An empty std::function throws when called, and StartLocked and ShouldTranslate call these two
  // without a test.
  if (!config_.haveIPv6Interface) config_.haveIPv6Interface = [] { return NetworkHelper::haveInterface(sip::V6); };
  if (!config_.haveIPv4Interface) config_.haveIPv4Interface = [] { return NetworkHelper::haveInterface(sip::V4); };
  NET_LOG(kInfo, "NAT64Detector: " << static_cast<const void*>(this));
}

NAT64Detector::~NAT64Detector() {
  NET_LOG(kInfo, "~NAT64Detector: " << static_cast<const void*>(this));
  std::shared_ptr<dns::Result> first;
  std::shared_ptr<dns::Result> second;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    prefix_.clear();
    suffix_.clear();
    state_.store(-1);
    detected_.store(false);
    // With both pointers emptied under the lock, a delivery that was waiting for it matches
    // neither request and returns.
    first.swap(first_);
    second.swap(second_);
  }
  if (first) first->Cancel();
  if (second) second->Cancel();
}

// layout_ keeps its old value here, so readers must test detected_ before they use it.
void NAT64Detector::Finish(bool detected) {
  prefix_.clear();
  suffix_.clear();
  state_.store(-1);
  detected_.store(detected);
}

void NAT64Detector::nat64Reset() {
  // The replaced requests are cancelled after the lock is released: a delivery of theirs may
  // be waiting for this lock, and Cancel waits for that delivery.
  std::shared_ptr<dns::Result> oldFirst;
  std::shared_ptr<dns::Result> oldSecond;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Copied, not moved: without an IPv6 interface StartLocked leaves first_ and second_ in place,
    // and the comparisons below then skip the cancel. A late answer to such a request finds state_
    // at -1 and cannot set detected_.
    oldFirst = first_;
    oldSecond = second_;
    StartLocked();
  }
  if (oldFirst && oldFirst != first_) oldFirst->Cancel();
  if (oldSecond && oldSecond != second_) oldSecond->Cancel();
}

void NAT64Detector::StartLocked() {
  if (!config_.haveIPv6Interface()) {
    NET_LOG(kInfo, "nat64Reset: There is no IPv6 interface! We are not behind NAT64! Aborting...");
    Finish(false);
    return;
  }
  prefix_.clear();
  suffix_.clear();
  layout_ = -1;
  state_.store(0);
  detected_.store(false);
  // The any address stands for an answer not yet received; CheckNAT64 gives up when it sees one.
  NetworkHelper::MakeAnyAddress(sip::V6, 0, firstAnswer_);
  NetworkHelper::MakeAnyAddress(sip::V6, 0, secondAnswer_);
  // Deliveries on the timer queue wait for the mutex held here, so both pointers are assigned
  // before onDnsResult compares them.
  first_ = manager_.DnsRequest(config_.firstProbeName, this, true);
  state_.fetch_or(1);
  second_ = manager_.DnsRequest(config_.secondProbeName, this, true);
  state_.fetch_or(2);
  NET_LOG(kDebug, "nat64Reset: started DNS query for " << config_.firstProbeName.c_str() << " and "
                                                       << config_.secondProbeName.c_str());
}

bool NAT64Detector::IsBehindNAT64() const { return state_.load() == -1 && detected_.load(); }

// A host with an IPv4 interface keeps its IPv4 destinations even behind NAT64.
bool NAT64Detector::ShouldTranslate(const SocketAddress& address) {
  return address.isV4() && !config_.haveIPv4Interface() && state_.load() == -1 && detected_.load();
}

bool NAT64Detector::IsAddressNAT64(const SocketAddress& address) {
  NET_LOG(kDebug, "IsAddressNAT64: add= " << Text(address));
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_.load() != -1 || !detected_.load() || !address.isV6() || layout_ < 0) return false;
  const Layout& l = kLayouts[layout_];
  const uint8_t* b = Bytes(address);
  if (prefix_.size() != static_cast<size_t>(l.prefixBytes) || std::memcmp(b, prefix_.data(), prefix_.size()) != 0) {
    return false;
  }
  // The bytes that carry the IPv4 address are not compared, so any embedded destination passes.
  // The 96-bit layout has no suffix, and there the prefix alone decides.
  return suffix_.empty() || std::memcmp(b + l.suffixOffset, suffix_.data(), suffix_.size()) == 0;
}

int NAT64Detector::TranslateIPv4Address(SocketAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The two discovery tests come before the family test, so an IPv6 address also gets 1 or -2
  // unless a layout is known.
  if (state_.load() != -1) {
    NET_LOG(kError, "TranslateIPv4Address: NAT64 discovery is not done yet.");
    return 1;
  }
  if (!detected_.load() || layout_ < 0) {
    NET_LOG(kError, "TranslateIPv4Address: we are not behind NAT64.");
    return -2;
  }
  if (!address.isV4()) {
    NET_LOG(kDebug, "TranslateIPv4Address: attempt to translate ipv6 to ipv6... simply ignore");
    return 0;
  }
  const Layout& l = kLayouts[layout_];
  SocketAddress out;
  NetworkHelper::MakeAnyAddress(sip::V6, NetworkHelper::GetPort(address), out);
  uint8_t* b = out.v6.sin6_addr.s6_addr;
  std::memcpy(b, prefix_.data(), prefix_.size());
  b[8] = 0;
  const auto* v4 = reinterpret_cast<const uint8_t*>(&address.v4.sin_addr.s_addr);
  std::memcpy(b + l.part1Offset, v4, static_cast<size_t>(l.part1Length));
  std::memcpy(b + l.part2Offset, v4 + l.part1Length, static_cast<size_t>(l.part2Length));
  if (!suffix_.empty()) std::memcpy(b + l.suffixOffset, suffix_.data(), suffix_.size());
  NET_LOG(kDebug, "TranslateIPv4Address: ipv4= " << Text(address) << " into ipv6= " << Text(out));
  // v4 points into address, so address is overwritten only after the copies.
  address = out;
  return 0;
}

int NAT64Detector::DetectedPrefixLength() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return (detected_.load() && layout_ >= 0) ? kLayouts[layout_].bits : 0;
}

void NAT64Detector::onDnsResult(dns::Result& result) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  NET_LOG(kDebug, "onDnsResult: query= " << result.GetQuery().c_str());
  const SocketAddress answer = result.GetFirstIPv6Address();
  // Requests are told apart by pointer because the default config gives both the same name.
  const bool isFirst = first_ && first_.get() == &result;
  const bool isSecond = second_ && second_.get() == &result;
  if (!isFirst && !isSecond) {
    // A request of an earlier reset: its answer says nothing about this discovery.
    NET_LOG(kError, "onDnsResult: unexpected query!");
    return;
  }
  // One answer without an IPv6 address ends the discovery; it does not wait for the other request.
  if (!answer.isV6()) {
    NET_LOG(kDebug, "onDnsResult: not an IPv6");
    Finish(false);
  } else if (state_.load() != -1) {
    if (isFirst) {
      state_.fetch_or(4);
      firstAnswer_ = answer;
    } else {
      state_.fetch_or(8);
      secondAnswer_ = answer;
    }
    // state_ is 3 with both requests started, 7 or 11 after one answer and 15 after both, which
    // then turns into -1.
    const int s = state_.load();
    if ((s & 4) != 0 && (s & 8) != 0) {
      state_.store(-1);
      CheckNAT64();
    }
  }
  // The shared pointer is dropped after this call returns: the delivery holds the result.
  if (isFirst) first_.reset();
  if (isSecond) second_.reset();
}

void NAT64Detector::onDnsFailed(dns::Result& result) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  NET_LOG(kDebug, "onDnsFailed: query= " << result.GetQuery().c_str());
  if (first_.get() != &result && second_.get() != &result) return;  // an earlier reset's request
  Finish(false);
  if (first_ && first_.get() == &result) first_.reset();
  if (second_ && second_.get() == &result) second_.reset();
}

void NAT64Detector::CheckNAT64() {
  if (NetworkHelper::IsAnyAddress(firstAnswer_) || NetworkHelper::IsAnyAddress(secondAnswer_)) return;
  const uint8_t* a = Bytes(firstAnswer_);
  const uint8_t* b = Bytes(secondAnswer_);
  int match = -1;
  // RFC 7050 section 3: an answer that embeds a well-known ipv4only.arpa address names its
  // layout exactly; two answers for the same name cannot tell the layouts apart otherwise.
  for (int i = 0; i < 6 && match < 0; ++i) {
    // Byte 8 must be 0 for each row but the first. With C0 in byte 7, zeros in bytes 8 to 10, AA
    // in byte 11 and zeros after it, the 96-bit and 64-bit rows read other values and the 56-bit
    // row matches.
    if ((i == 0 || a[8] == 0) && IsWellKnownIPv4(Embedded(a, kLayouts[i]))) match = i;
  }
  // Otherwise the two answers must agree outside the IPv4 bytes. If they differ only in byte 10,
  // the 96-bit row fails on its 12 prefix bytes, while the 64-bit row compares bytes 0 to 8 and 13
  // to 15 and matches.
  for (int i = 0; i < 6 && match < 0; ++i) {
    const Layout& l = kLayouts[i];
    if (std::memcmp(a, b, static_cast<size_t>(l.prefixBytes)) == 0 &&
        std::memcmp(a + 16 - l.suffixBytes, b + 16 - l.suffixBytes, static_cast<size_t>(l.suffixBytes)) == 0) {
      match = i;
    }
  }
  if (match >= 0) {
    const Layout& l = kLayouts[match];
    NET_LOG(kInfo, "CheckNAT64: we are behind NAT64, prefix= " << l.prefixBytes << " , sufix= " << l.suffixBytes);
    detected_.store(true);
    layout_ = match;
    // Either answer would serve in the comparison case, as these bytes are equal in both; the
    // first one is also the answer tested for a well-known address.
    prefix_.assign(a, a + l.prefixBytes);
    if (l.suffixBytes > 0) suffix_.assign(a + l.suffixOffset, a + l.suffixOffset + l.suffixBytes);
    else suffix_.clear();
  } else if (!detected_.load()) {
    NET_LOG(kInfo, "CheckNAT64: we are NOT behind NAT64");
  }
}

}  // namespace qtx
