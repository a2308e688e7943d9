// The tests' DNS responder; see dns_responder.h.
#include "dns_responder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace nettest {

namespace {

// Answers DNS queries on a loopback UDP port from tables held in memory. The constructor binds the
// socket and starts a thread on Run, which polls for datagrams, has Answer build each reply and
// sends it back to the asker. Tests fill the tables and read the counters under the mutex that
// Answer also takes, so records may be added while the thread is serving. Names pass through Lower
// on both sides, so lookups ignore case and one trailing dot. The destructor wakes the thread
// through an eventfd and joins it before closing the descriptors.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

void Put16(std::vector<uint8_t>& b, int v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// Writes each label behind its length byte and ends with a zero byte, without compression:
// "a.test" becomes 1, a, 4, t, e, s, t, 0. An empty name gives just the zero byte.
void PutName(std::vector<uint8_t>& b, const std::string& name) {
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    b.push_back(static_cast<uint8_t>(dot - start));
    b.insert(b.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  b.push_back(0);
}

}  // namespace

DnsResponder::DnsResponder() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    throw std::runtime_error("dns responder: bind");
  }
  // The port was zero at bind, so the kernel picked a free one; reading the address back is how
  // Port() learns it.
  socklen_t len = sizeof(addr);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because Run uses fd_ and stop_ from its first poll.
  thread_ = std::thread([this] { Run(); });
}

DnsResponder::~DnsResponder() {
  // An eventfd takes an 8-byte value. Once it is non-zero, stop_ is readable and ends the poll in
  // Run, which has no time-out of its own.
  const uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof(one));
  thread_.join();
  ::close(stop_);
  ::close(fd_);
}

void DnsResponder::AddA(const std::string& name, const std::string& ipv4) {
  in_addr a{};
  ::inet_pton(AF_INET, ipv4.c_str(), &a);
  std::lock_guard<std::mutex> lock(mutex_);
  a_[Lower(name)].push_back(a);
}

void DnsResponder::AddAAAA(const std::string& name, const std::string& ipv6) {
  in6_addr a{};
  ::inet_pton(AF_INET6, ipv6.c_str(), &a);
  std::lock_guard<std::mutex> lock(mutex_);
  aaaa_[Lower(name)].push_back(a);
}

void DnsResponder::AddSrv(const std::string& name, const Srv& srv) {
  std::lock_guard<std::mutex> lock(mutex_);
  srv_[Lower(name)].push_back(srv);
}

void DnsResponder::Drop(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_.insert(Lower(name));
}

int DnsResponder::Questions(const std::string& name, int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& [key, count] : questions_) {
    if (key.first == Lower(name) && (type == 0 || key.second == type)) n += count;
  }
  return n;
}

int DnsResponder::TotalQuestions() {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& [key, count] : questions_) n += count;
  return n;
}

void DnsResponder::Run() {
  uint8_t buffer[1500];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the socket, so a stop wins over queries still waiting.
    if (fds[1].revents != 0) return;
    sockaddr_storage from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0) continue;
    const std::vector<uint8_t> reply = Answer(buffer, static_cast<size_t>(n));
    if (!reply.empty()) {
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }
}

std::vector<uint8_t> DnsResponder::Answer(const uint8_t* q, size_t length) {
  if (length < 12) return {};
  size_t pos = 12;
  std::string name;
  while (pos < length && q[pos] != 0) {
    const size_t label = q[pos++];
    // The limit of 63 also turns away compression pointers, whose length byte is 192 or more.
    if (label > 63 || pos + label > length) return {};
    if (!name.empty()) name.push_back('.');
    name.append(reinterpret_cast<const char*>(q + pos), label);
    pos += label;
  }
  // Five bytes must remain: the closing zero of the name, two of type and two of class. This also
  // rejects a name that ran to the end without its zero.
  if (pos + 5 > length) return {};
  ++pos;
  const int type = (q[pos] << 8) | q[pos + 1];
  pos += 4;
  const size_t questionEnd = pos;
  name = Lower(name);

  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the drop check, so tests can see questions that get no reply.
  questions_[{name, type}] += 1;
  if (drop_.count(name) != 0) return {};

  std::vector<std::vector<uint8_t>> answers;
  // Known under any type: a name with just A records, asked for AAAA, gets a success reply with no
  // answers instead of NXDOMAIN.
  const bool known = a_.count(name) != 0 || aaaa_.count(name) != 0 || srv_.count(name) != 0;
  // The count() test keeps a_[name] from inserting an empty entry, which would make an unknown
  // name known from then on.
  if (type == 1 && a_.count(name) != 0) {
    for (const in_addr& a : a_[name]) {
      const auto* p = reinterpret_cast<const uint8_t*>(&a);
      answers.emplace_back(p, p + 4);
    }
  } else if (type == 28 && aaaa_.count(name) != 0) {
    for (const in6_addr& a : aaaa_[name]) answers.emplace_back(a.s6_addr, a.s6_addr + 16);
  } else if (type == 33 && srv_.count(name) != 0) {
    for (const Srv& s : srv_[name]) {
      std::vector<uint8_t> rdata;
      Put16(rdata, s.priority);
      Put16(rdata, s.weight);
      Put16(rdata, s.port);
      PutName(rdata, s.target);
      answers.push_back(rdata);
    }
  }
  std::vector<uint8_t> r;
  Put16(r, (q[0] << 8) | q[1]);
  // 0x8400 marks an authoritative response, and the lowest bit of q[2], recursion desired, is
  // copied from the query. An unknown name asked with that bit set gives 0x8503.
  Put16(r, 0x8400 | (q[2] & 0x01) << 8 | (known ? 0 : 3));  // authoritative; NXDOMAIN for unknown names
  Put16(r, 1);
  Put16(r, static_cast<int>(answers.size()));
  Put16(r, 0);
  Put16(r, 0);
  r.insert(r.end(), q + 12, q + questionEnd);
  for (const auto& rdata : answers) {
    // A compression pointer to offset 12, where the echoed question's name starts, so every answer
    // belongs to the name that was asked.
    Put16(r, 0xC00C);
    Put16(r, type);
    Put16(r, 1);
    Put16(r, 0);
    Put16(r, 0);  // TTL 0: nothing is cached between tests
    Put16(r, static_cast<int>(rdata.size()));
    r.insert(r.end(), rdata.begin(), rdata.end());
  }
  return r;
}

}  // namespace nettest
