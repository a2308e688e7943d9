// rtnetlink watcher of address and link changes; see network_detector.h.
// Runs its own thread "NetworkDetector".
#include "engine/net/network_detector.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "engine/net/net_log.h"
#include "engine/net/source_address_cache.h"

namespace qtx {

NetworkDetector::NetworkDetector(NetworkChangeHandler* owner) : owner_(owner) {
  netlink_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (netlink_ < 0) {
    NET_LOG(kError, "NetworkDetector: cannot open the rtnetlink socket, errno= " << errno);
    throw FailedToInitialize();
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Route changes only make the source addresses learnt so far stale; the owner hears of
  // address and link changes.
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(netlink_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    NET_LOG(kError, "NetworkDetector: cannot bind the rtnetlink socket, errno= " << errno);
    ::close(netlink_);
    throw FailedToInitialize();
  }
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_ < 0) {
    ::close(netlink_);
    throw FailedToInitialize();
  }
  try {
    watcher_ = std::thread([this] { Watch(); });
  } catch (...) {
    ::close(stop_);
    ::close(netlink_);
    throw FailedToInitialize();
  }
  SourceAddressCache::GetInstance().WatcherStarted();
  NET_LOG(kInfo, "NetworkDetector: watching address and link changes");
}

NetworkDetector::~NetworkDetector() {
  const uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof(one));
  if (watcher_.joinable()) watcher_.join();
  ::close(stop_);
  ::close(netlink_);
  SourceAddressCache::GetInstance().WatcherStopped();
}

void NetworkDetector::Watch() {
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{netlink_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    bool changed = false;
    bool routed = false;
    for (;;) {
      const ssize_t n = ::recv(netlink_, buffer, sizeof(buffer), 0);
      if (n < 0) {
        // ENOBUFS: the kernel dropped messages; something changed all the same.
        if (errno == ENOBUFS) changed = true;
        break;
      }
      size_t left = static_cast<size_t>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        switch (h->nlmsg_type) {
          case RTM_NEWADDR:
          case RTM_DELADDR:
          case RTM_NEWLINK:
          case RTM_DELLINK:
            changed = true;
            break;
          case RTM_NEWROUTE:
          case RTM_DELROUTE:
            routed = true;
            break;
          default:
            break;
        }
      }
    }
    // Before the owner hears of it: what it redoes probes the new network.
    if (changed || routed) SourceAddressCache::GetInstance().Forget();
    // One call may stand for several changes; debouncing is the owner's business. A route
    // that went or came is a change too: with the address kept, the way out may be gone (the
    // accounts read registered until a refresh failed, and were told 503) or back.
    if ((changed || routed) && owner_ != nullptr) owner_->NetworkChanged();
  }
}

NetworkDetectorDeleter GetNetworkDetectorDeleter() {
  return [](NetworkDetector* detector) { delete detector; };
}

NetworkDetectorPtr CreateNetworkDetector(NetworkChangeHandler* owner) {
  return NetworkDetectorPtr(new NetworkDetector(owner), GetNetworkDetectorDeleter());
}

}  // namespace qtx
