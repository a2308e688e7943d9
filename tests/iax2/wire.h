// Test side of the IAX2 wire: frames written field by field from RFC 5456's layouts (never
// by the library's encoder), a clock the test advances, and a peer socket on 127.0.0.1 that
// catches what a transaction sends while the test steps it by hand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "iax2/iax2.h"

namespace iax2test {

using Bytes = std::vector<uint8_t>;

// One full frame: header fields, then elements or payload.
struct Frame {
  uint16_t scall = 0;
  bool retransmit = false;
  uint16_t dcall = 0;
  uint32_t ts = 0;
  uint8_t oseq = 0;
  uint8_t iseq = 0;
  uint8_t type = 6;
  uint8_t subclass = 0;
  Bytes body;

  Frame& ie(uint8_t t, const Bytes& v) {
    body.push_back(t);
    body.push_back(uint8_t(v.size()));
    body.insert(body.end(), v.begin(), v.end());
    return *this;
  }
  Frame& ie(uint8_t t, const std::string& v) { return ie(t, Bytes(v.begin(), v.end())); }
  Frame& ie16(uint8_t t, uint16_t v) { return ie(t, Bytes{uint8_t(v >> 8), uint8_t(v)}); }
  Frame& ie32(uint8_t t, uint32_t v) {
    return ie(t, Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }

  Bytes bytes() const {
    Bytes b;
    b.push_back(uint8_t(0x80 | (scall >> 8)));
    b.push_back(uint8_t(scall));
    b.push_back(uint8_t((retransmit ? 0x80 : 0) | (dcall >> 8)));
    b.push_back(uint8_t(dcall));
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(ts >> shift));
    b.push_back(oseq);
    b.push_back(iseq);
    b.push_back(type);
    b.push_back(subclass);
    b.insert(b.end(), body.begin(), body.end());
    return b;
  }
};

// A received datagram, read back field by field.
struct Seen {
  Bytes raw;
  bool full() const { return raw.size() >= 2 && (raw[0] & 0x80); }
  uint16_t scall() const { return uint16_t(((raw[0] & 0x7F) << 8) | raw[1]); }
  bool retransmit() const { return raw[2] & 0x80; }
  uint16_t dcall() const { return uint16_t(((raw[2] & 0x7F) << 8) | raw[3]); }
  uint32_t ts() const {
    return (uint32_t(raw[4]) << 24) | (uint32_t(raw[5]) << 16) | (uint32_t(raw[6]) << 8) | raw[7];
  }
  uint8_t oseq() const { return raw[8]; }
  uint8_t iseq() const { return raw[9]; }
  uint8_t type() const { return raw[10]; }
  uint8_t subclass() const { return raw[11]; }
  bool is(uint8_t t, uint8_t s) const { return full() && raw.size() >= 12 && type() == t && subclass() == s; }
  // The value of the first element of the given type, if any.
  std::optional<Bytes> ie(uint8_t t) const {
    for (size_t i = 12; i + 2 <= raw.size();) {
      const size_t n = raw[i + 1];
      if (i + 2 + n > raw.size()) break;
      if (raw[i] == t) return Bytes(raw.begin() + long(i + 2), raw.begin() + long(i + 2 + n));
      i += 2 + n;
    }
    return std::nullopt;
  }
  std::vector<uint8_t> ie_types() const {
    std::vector<uint8_t> types;
    for (size_t i = 12; i + 2 <= raw.size(); i += 2 + raw[i + 1]) types.push_back(raw[i]);
    return types;
  }
};

struct ManualClock {
  iax2::transaction_clock clock{};
  uint32_t ms = 1;
  int resets = 0;

  ManualClock() {
    clock.user_data = this;
    clock.now = [](void* u) { return static_cast<ManualClock*>(u)->ms; };
    clock.reset = [](void* u) {
      auto* c = static_cast<ManualClock*>(u);
      c->ms = 1;
      ++c->resets;
    };
    clock.clone = [](void* u) -> iax2::transaction_clock* {
      auto* copy = new ManualClock();
      copy->ms = static_cast<ManualClock*>(u)->ms;
      return &copy->clock;
    };
    clock.free = [](void* u) { delete static_cast<ManualClock*>(u); };
    clock.start_offset_ms = 1;
  }
};

inline sockaddr_in loopback(uint16_t port_network_order) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = port_network_order;
  return a;
}

// A plain UDP socket on 127.0.0.1 standing for the remote IAX2 peer.
class PeerSocket {
 public:
  PeerSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(address_);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &n);
  }
  ~PeerSocket() { ::close(fd_); }
  PeerSocket(const PeerSocket&) = delete;
  PeerSocket& operator=(const PeerSocket&) = delete;

  const sockaddr_in& address() const { return address_; }

  // The next datagram that arrived within the time given, if any.
  std::optional<Seen> recv(int timeout_ms = 1000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    uint8_t buf[4096];
    sockaddr_in from{};
    socklen_t n = sizeof(from);
    const ssize_t got = ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &n);
    if (got < 0) return std::nullopt;
    last_from_ = from;
    return Seen{Bytes(buf, buf + got)};
  }
  // Everything already queued (loopback delivers before sendto returns).
  std::vector<Seen> drain() {
    std::vector<Seen> all;
    while (auto s = recv(0)) all.push_back(*s);
    return all;
  }
  void send_to(const sockaddr_in& to, const Bytes& b) {
    ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }
  const sockaddr_in& last_from() const { return last_from_; }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
  sockaddr_in last_from_{};
};

// Takes every datum from a list: (event, data) pairs, the datums freed.
struct Taken {
  int event;
  Bytes data;
  int length_field;
  uint64_t value;
  iax2::cdsc* descriptor;
  iax2::transaction_clock* clock;
  uint32_t timestamp;
  uint64_t format;
};
inline std::vector<Taken> take(iax2::iax_list* list) {
  std::vector<Taken> out;
  iax2::iax_node* chain = iax2::list_take_all(list, 1);
  while (chain != nullptr) {
    iax2::datum* d = chain->item;
    Taken t{d->event, d->data != nullptr && d->length > 0 ? Bytes(d->data, d->data + d->length) : Bytes{},
            d->length, d->value, d->descriptor, d->clock, d->timestamp, d->format};
    out.push_back(t);
    iax2::iax_node* next = chain->next;
    iax2::datum_free(d, 1);
    iax2::node_free(chain);
    chain = next;
  }
  return out;
}

inline std::vector<int> events_of(const std::vector<Taken>& taken) {
  std::vector<int> e;
  for (const auto& t : taken) e.push_back(t.event);
  return e;
}

}  // namespace iax2test
