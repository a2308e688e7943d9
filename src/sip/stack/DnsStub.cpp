// The DNS stub on c-ares: posted commands, the channel with its servers, answer parsing for
// A, AAAA, SRV, NAPTR and CNAME, and the name-server reload by comparing a freshly read
// resolver configuration. Processing thread as the header says; commands locked.
#include "sip/stack/DnsStub.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "sip/base/DnsUtil.h"
#include "sip/base/Lock.h"
#include "sip/base/Log.h"

namespace sip {

const char* toString(RRType type) {
  switch (type) {
    case RRType::A: return "A";
    case RRType::AAAA: return "AAAA";
    case RRType::SRV: return "SRV";
    case RRType::NAPTR: return "NAPTR";
    case RRType::CNAME: return "CNAME";
  }
  return "?";
}

Data DnsHostRecord::host() const { return DnsUtil::inet_ntop(addr); }
Data DnsAAAARecord::host() const { return DnsUtil::inet_ntop(v6Address); }

namespace {

std::once_flag g_aresInit;

struct Server {
  int family = AF_INET;
  in_addr v4{};
  in6_addr v6{};
  int port = 0;
  bool operator==(const Server& o) const {
    if (family != o.family || port != o.port) return false;
    return family == AF_INET ? std::memcmp(&v4, &o.v4, sizeof(v4)) == 0 : std::memcmp(&v6, &o.v6, sizeof(v6)) == 0;
  }
};

std::vector<Server> serversOf(ares_channel channel) {
  std::vector<Server> out;
  ares_addr_port_node* list = nullptr;
  if (ares_get_servers_ports(channel, &list) != ARES_SUCCESS) return out;
  for (ares_addr_port_node* n = list; n; n = n->next) {
    Server s;
    s.family = n->family;
    if (n->family == AF_INET) {
      s.v4 = n->addr.addr4;
    } else {
      std::memcpy(&s.v6, &n->addr.addr6, sizeof(s.v6));
    }
    s.port = n->udp_port;
    out.push_back(s);
  }
  ares_free_data(list);
  return out;
}

Server fromTuple(const Tuple& t) {
  Server s;
  const sockaddr& sa = t.getSockaddr();
  if (sa.sa_family == AF_INET6) {
    s.family = AF_INET6;
    s.v6 = reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr;
  } else {
    s.family = AF_INET;
    s.v4 = reinterpret_cast<const sockaddr_in&>(sa).sin_addr;
  }
  s.port = t.getPort();
  return s;
}

Tuple toTuple(const Server& s) {
  return Tuple(s.family == AF_INET ? DnsUtil::inet_ntop(s.v4) : DnsUtil::inet_ntop(s.v6), s.port == 0 ? 53 : s.port,
               s.family == AF_INET ? V4 : V6, UDP);
}

// CNAME records of an answer; c-ares has no parser for them.
bool parseCnames(const unsigned char* abuf, int alen, std::vector<DnsCnameRecord>& out) {
  if (alen < HFIXEDSZ) return false;
  const int qdcount = (abuf[4] << 8) | abuf[5];
  const int ancount = (abuf[6] << 8) | abuf[7];
  const unsigned char* p = abuf + HFIXEDSZ;
  const unsigned char* end = abuf + alen;
  for (int i = 0; i < qdcount; ++i) {
    char* name = nullptr;
    long len = 0;
    if (ares_expand_name(p, abuf, alen, &name, &len) != ARES_SUCCESS) return false;
    ares_free_string(name);
    p += len + QFIXEDSZ;
    if (p > end) return false;
  }
  for (int i = 0; i < ancount; ++i) {
    char* owner = nullptr;
    long len = 0;
    if (ares_expand_name(p, abuf, alen, &owner, &len) != ARES_SUCCESS) return false;
    Data ownerName(owner);
    ares_free_string(owner);
    p += len;
    if (end - p < RRFIXEDSZ) return false;
    const int type = (p[0] << 8) | p[1];
    const int rdlen = (p[8] << 8) | p[9];
    p += RRFIXEDSZ;
    if (end - p < rdlen) return false;
    if (type == ns_t_cname) {
      char* target = nullptr;
      long tlen = 0;
      if (ares_expand_name(p, abuf, alen, &target, &tlen) == ARES_SUCCESS) {
        out.push_back(DnsCnameRecord{Data(target), ownerName});
        ares_free_string(target);
      }
    }
    p += rdlen;
  }
  return true;
}

}  // namespace

struct DnsStub::Impl {
  struct Command {
    enum Kind { Lookup, Reload } kind = Lookup;
    RRType type = RRType::A;
    Data name;
    std::weak_ptr<DnsResultSink> sink;
  };
  struct Query {
    Impl* impl;
    RRType type;
    Data name;
    std::weak_ptr<DnsResultSink> sink;
  };

  DnsStub* owner = nullptr;
  Options options;
  AfterSocketCreationFunc socketHook;
  AsyncProcessHandler* asyncHandler = nullptr;
  ares_channel channel = nullptr;
  std::vector<Server> systemServers;   // as read when the channel was set up
  mutable Mutex mutex;                 // guards commands, additional, current
  std::vector<Command> commands;
  NameserverList additional;
  NameserverList appliedAdditional;    // what applyServers last gave the resolver
  NameserverList current;

  static int onSocket(ares_socket_t fd, int type, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (self->socketHook) self->socketHook(fd, type == SOCK_STREAM ? TCP : UDP);
    return ARES_SUCCESS;
  }

  ares_channel makeChannel(bool withServers) {
    ares_options opts{};
    int mask = 0;
    if (!options.resolvConfPath.empty()) {
      opts.resolvconf_path = const_cast<char*>(options.resolvConfPath.c_str());
      mask |= ARES_OPT_RESOLVCONF;
    }
    if (options.timeoutMs > 0) {
      opts.timeout = options.timeoutMs;
      mask |= ARES_OPT_TIMEOUTMS;
    }
    if (options.tries > 0) {
      opts.tries = options.tries;
      mask |= ARES_OPT_TRIES;
    }
    // No search domains: the stack always asks fully qualified names.
    opts.ndomains = 0;
    opts.domains = nullptr;
    mask |= ARES_OPT_DOMAINS;
    ares_channel made = nullptr;
    const int status = ares_init_options(&made, &opts, mask);
    if (status != ARES_SUCCESS) {
      SIP_ERR_LOG(Subsystem::DNS, "resolver set-up failed: " << ares_strerror(status));
      return nullptr;
    }
    ares_set_socket_callback(made, onSocket, this);
    (void)withServers;
    return made;
  }

  // Whether the additional list differs from the one the resolver was last given.
  bool additionalChanged() {
    Lock lock(mutex);
    return additional != appliedAdditional;
  }

  // Servers: the system's (unless switched off), then the additional ones.
  void applyServers() {
    std::vector<Server> all;
    if (options.includeSystemServers) all = systemServers;
    NameserverList extra;
    {
      Lock lock(mutex);
      extra = additional;
      appliedAdditional = additional;
    }
    for (const auto& t : extra) all.push_back(fromTuple(t));
    if (all.empty()) all = systemServers;
    std::vector<ares_addr_port_node> nodes(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      nodes[i].next = i + 1 < all.size() ? &nodes[i + 1] : nullptr;
      nodes[i].family = all[i].family;
      if (all[i].family == AF_INET) {
        nodes[i].addr.addr4 = all[i].v4;
      } else {
        std::memcpy(&nodes[i].addr.addr6, &all[i].v6, sizeof(all[i].v6));
      }
      nodes[i].udp_port = all[i].port;
      nodes[i].tcp_port = all[i].port;
    }
    ares_set_servers_ports(channel, nodes.empty() ? nullptr : nodes.data());
    NameserverList now;
    for (const auto& s : serversOf(channel)) now.push_back(toTuple(s));
    Lock lock(mutex);
    current = std::move(now);
  }

  void setUp(ares_channel fresh) {
    if (channel) ares_destroy(channel);
    channel = fresh;
    systemServers = serversOf(channel);
    applyServers();
    owner->setupCount_.fetch_add(1);
  }

  void reload() {
    ares_channel fresh = makeChannel(false);
    if (!fresh) return;
    if (serversOf(fresh) == systemServers) {
      ares_destroy(fresh);
      // The resolver stays; additional servers given since it was set up join it (the
      // host's reason for asking), after the system's as at set-up.
      if (additionalChanged()) {
        SIP_INFO_LOG(Subsystem::DNS, "additional name servers changed; applying them");
        applyServers();
      } else {
        SIP_DEBUG_LOG(Subsystem::DNS, "name servers unchanged");
      }
      return;
    }
    SIP_INFO_LOG(Subsystem::DNS, "name servers changed; setting up the resolver again");
    setUp(fresh);
  }

  static Data msgOf(int status) { return Data(ares_strerror(status)); }

  template <class T>
  static void deliver(const std::weak_ptr<DnsResultSink>& weak, const DNSResult<T>& result) {
    if (auto sink = weak.lock()) sink->onDnsResult(result);
  }

  static void onAnswer(void* arg, int status, int, unsigned char* abuf, int alen) {
    std::unique_ptr<Query> q(static_cast<Query*>(arg));
    SIP_DEBUG_LOG(Subsystem::DNS, "answer " << toString(q->type) << " " << q->name << ": " << ares_strerror(status));
    switch (q->type) {
      case RRType::A: {
        DNSResult<DnsHostRecord> r{q->name, status, msgOf(status), {}};
        if (status == ARES_SUCCESS) {
          ares_addrttl ttls[64];
          int n = 64;
          hostent* host = nullptr;
          r.status = ares_parse_a_reply(abuf, alen, &host, ttls, &n);
          if (r.status == ARES_SUCCESS) {
            const Data owner = host && host->h_name ? Data(host->h_name) : q->name;
            for (int i = 0; i < n; ++i) r.records.push_back(DnsHostRecord{ttls[i].ipaddr, owner});
          }
          if (host) ares_free_hostent(host);
          r.msg = msgOf(r.status);
        }
        deliver(q->sink, r);
        break;
      }
      case RRType::AAAA: {
        DNSResult<DnsAAAARecord> r{q->name, status, msgOf(status), {}};
        if (status == ARES_SUCCESS) {
          ares_addr6ttl ttls[64];
          int n = 64;
          hostent* host = nullptr;
          r.status = ares_parse_aaaa_reply(abuf, alen, &host, ttls, &n);
          if (r.status == ARES_SUCCESS) {
            const Data owner = host && host->h_name ? Data(host->h_name) : q->name;
            for (int i = 0; i < n; ++i) {
              DnsAAAARecord rec;
              std::memcpy(&rec.v6Address, &ttls[i].ip6addr, sizeof(rec.v6Address));
              rec.name = owner;
              r.records.push_back(rec);
            }
          }
          if (host) ares_free_hostent(host);
          r.msg = msgOf(r.status);
        }
        deliver(q->sink, r);
        break;
      }
      case RRType::SRV: {
        DNSResult<DnsSrvRecord> r{q->name, status, msgOf(status), {}};
        if (status == ARES_SUCCESS) {
          ares_srv_reply* list = nullptr;
          r.status = ares_parse_srv_reply(abuf, alen, &list);
          for (ares_srv_reply* s = list; s; s = s->next) {
            r.records.push_back(DnsSrvRecord{s->priority, s->weight, s->port, Data(s->host), q->name});
          }
          if (list) ares_free_data(list);
          r.msg = msgOf(r.status);
        }
        deliver(q->sink, r);
        break;
      }
      case RRType::NAPTR: {
        DNSResult<DnsNaptrRecord> r{q->name, status, msgOf(status), {}};
        if (status == ARES_SUCCESS) {
          ares_naptr_reply* list = nullptr;
          r.status = ares_parse_naptr_reply(abuf, alen, &list);
          for (ares_naptr_reply* s = list; s; s = s->next) {
            DnsNaptrRecord rec;
            rec.order = s->order;
            rec.preference = s->preference;
            rec.flags = Data(reinterpret_cast<const char*>(s->flags));
            rec.service = Data(reinterpret_cast<const char*>(s->service));
            rec.regexp = Data(reinterpret_cast<const char*>(s->regexp));
            rec.replacement = Data(s->replacement);
            rec.name = q->name;
            r.records.push_back(rec);
          }
          if (list) ares_free_data(list);
          r.msg = msgOf(r.status);
        }
        deliver(q->sink, r);
        break;
      }
      case RRType::CNAME: {
        DNSResult<DnsCnameRecord> r{q->name, status, msgOf(status), {}};
        if (status == ARES_SUCCESS && !parseCnames(abuf, alen, r.records)) {
          r.status = ARES_EBADRESP;
          r.msg = msgOf(r.status);
        }
        deliver(q->sink, r);
        break;
      }
    }
  }

  // The addresses of a host lookup (hosts file or DNS) of one family, as that answer's
  // records: Record's address member is address.
  template <class Record, class Address>
  static void deliverHost(const Query& q, int status, const hostent* host, int family, Address Record::*address) {
    DNSResult<Record> r{q.name, status, msgOf(status), {}};
    const bool found = status == ARES_SUCCESS && host && host->h_addr_list && host->h_addrtype == family;
    const Data owner = found && host->h_name ? Data(host->h_name) : q.name;
    for (char** a = found ? host->h_addr_list : nullptr; a && *a; ++a) {
      Record rec;
      std::memcpy(&(rec.*address), *a, sizeof(Address));
      rec.name = owner;
      r.records.push_back(rec);
    }
    deliver(q.sink, r);
  }

  static void onHost(void* arg, int status, int, hostent* host) {
    std::unique_ptr<Query> q(static_cast<Query*>(arg));
    SIP_DEBUG_LOG(Subsystem::DNS, "host " << toString(q->type) << " " << q->name << ": " << ares_strerror(status));
    if (q->type == RRType::A) {
      deliverHost(*q, status, host, AF_INET, &DnsHostRecord::addr);
    } else {
      deliverHost(*q, status, host, AF_INET6, &DnsAAAARecord::v6Address);
    }
  }

  void fail(const Command& c, int status) {
    Query q{this, c.type, c.name, c.sink};
    onAnswer(new Query(q), status, 0, nullptr, 0);
  }

  void runCommands() {
    std::vector<Command> todo;
    {
      Lock lock(mutex);
      todo.swap(commands);
    }
    for (auto& c : todo) {
      if (c.kind == Command::Reload) {
        reload();
        continue;
      }
      if (c.name.empty() || c.name.size() > 253 || !channel) {
        fail(c, ARES_EBADNAME);
        continue;
      }
      auto* q = new Query{this, c.type, c.name, c.sink};
      SIP_DEBUG_LOG(Subsystem::DNS, "query " << toString(c.type) << " " << c.name);
      if (c.type == RRType::A || c.type == RRType::AAAA) {
        // A host's addresses come as the system's name service gives them: the hosts file and
        // DNS in the order its configuration names (nsswitch.conf "hosts:"), so "localhost"
        // and a name only the hosts file knows resolve as every other program finds them.
        ares_gethostbyname(channel, c.name.c_str(), c.type == RRType::A ? AF_INET : AF_INET6, onHost, q);
        continue;
      }
      ares_query(channel, c.name.c_str(), ns_c_in, static_cast<int>(c.type), onAnswer, q);
    }
  }
};

DnsStub::DnsStub(const NameserverList& additional, AfterSocketCreationFunc socketHook,
                 AsyncProcessHandler* asyncHandler, FdPollGrp* pollGroup)
    : DnsStub(additional, std::move(socketHook), asyncHandler, pollGroup, Options()) {}

DnsStub::DnsStub(const NameserverList& additional, AfterSocketCreationFunc socketHook,
                 AsyncProcessHandler* asyncHandler, FdPollGrp*, const Options& options)
    : impl_(std::make_unique<Impl>()) {
  std::call_once(g_aresInit, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  impl_->owner = this;
  impl_->options = options;
  impl_->socketHook = std::move(socketHook);
  impl_->asyncHandler = asyncHandler;
  impl_->additional = additional;
  ares_channel channel = impl_->makeChannel(false);
  if (!channel) throw BaseException("DNS resolver could not be set up", __FILE__, __LINE__);
  impl_->setUp(channel);
}

DnsStub::~DnsStub() {
  // Destroying the channel answers every open query with ARES_EDESTRUCTION; their sinks
  // are held weakly, so answers for sinks that are gone are dropped.
  if (impl_->channel) ares_destroy(impl_->channel);
}

void DnsStub::lookup(RRType type, const Data& name, std::weak_ptr<DnsResultSink> sink) {
  {
    Lock lock(impl_->mutex);
    Impl::Command c;
    c.kind = Impl::Command::Lookup;
    c.type = type;
    c.name = name;
    c.sink = std::move(sink);
    impl_->commands.push_back(std::move(c));
  }
  if (impl_->asyncHandler) impl_->asyncHandler->handleProcessNotification();
}

void DnsStub::setAdditionalNameServers(const NameserverList& servers) {
  Lock lock(impl_->mutex);
  impl_->additional = servers;
}

void DnsStub::reloadNameServers() {
  {
    Lock lock(impl_->mutex);
    Impl::Command c;
    c.kind = Impl::Command::Reload;
    impl_->commands.push_back(std::move(c));
  }
  if (impl_->asyncHandler) impl_->asyncHandler->handleProcessNotification();
}

DnsStub::NameserverList DnsStub::currentNameServers() const {
  Lock lock(impl_->mutex);
  return impl_->current;
}

void DnsStub::buildFdSet(FdSet& fdset) {
  if (!impl_->channel) return;
  ares_socket_t socks[ARES_GETSOCK_MAXNUM];
  const int bits = ares_getsock(impl_->channel, socks, ARES_GETSOCK_MAXNUM);
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    if (ARES_GETSOCK_READABLE(bits, i)) fdset.setRead(socks[i]);
    if (ARES_GETSOCK_WRITABLE(bits, i)) fdset.setWrite(socks[i]);
  }
}

void DnsStub::process(FdSet& fdset) {
  impl_->runCommands();
  if (!impl_->channel) return;
  ares_socket_t socks[ARES_GETSOCK_MAXNUM];
  const int bits = ares_getsock(impl_->channel, socks, ARES_GETSOCK_MAXNUM);
  bool any = false;
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    const bool r = ARES_GETSOCK_READABLE(bits, i) && fdset.readyToRead(socks[i]);
    const bool w = ARES_GETSOCK_WRITABLE(bits, i) && fdset.readyToWrite(socks[i]);
    if (r || w) {
      any = true;
      ares_process_fd(impl_->channel, r ? socks[i] : ARES_SOCKET_BAD, w ? socks[i] : ARES_SOCKET_BAD);
    }
  }
  // Time-outs and retries run even without socket activity.
  if (!any) ares_process_fd(impl_->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

unsigned int DnsStub::getTimeTillNextProcessMS() {
  constexpr unsigned int kIdleMs = 3600 * 1000;
  {
    Lock lock(impl_->mutex);
    if (!impl_->commands.empty()) return 0;
  }
  // With no query open the resolver has nothing to time out: an idle owner sleeps.
  if (!impl_->channel) return kIdleMs;
  timeval tv{};
  const timeval* t = ares_timeout(impl_->channel, nullptr, &tv);
  if (!t) return kIdleMs;
  return static_cast<unsigned int>(std::min<int64_t>(kIdleMs, int64_t(t->tv_sec) * 1000 + t->tv_usec / 1000));
}

}  // namespace sip
