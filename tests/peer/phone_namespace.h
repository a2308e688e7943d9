// A network namespace of the phone's own beside the peers' one, for rows where the phone's
// address changes, goes and comes back while its peers stay where they are. Made from inside
// a namespace the test owns (InLoopbackNamespace's child): that one is the peers', holding
// kPeerAddress on "vpeer"; the phone's holds "vphone" with kPhoneAddress and a default route
// through the peers' end, IPv6 off so that the link sends no notices of its own. The calling
// thread moves between the two with EnterPeers() and EnterPhone(): what it starts there (a
// program, a socket) stays in that namespace. Test thread only.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace peertest {

inline constexpr char kPeerAddress[] = "10.77.0.1";
inline constexpr char kPhoneAddress[] = "10.77.0.2";
inline constexpr char kPhoneNextAddress[] = "10.77.0.3";

class PhoneNamespace {
 public:
  PhoneNamespace() {
    peers_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (peers_ < 0 || ::unshare(CLONE_NEWNET) != 0) return;
    phone_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    // Deleting the primary address promotes the next one instead of deleting it too.
    ok_ = phone_ >= 0 && Run("ip link set lo up") &&
          Run("sysctl -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 "
              "net.ipv4.conf.all.promote_secondaries=1 net.ipv4.conf.default.promote_secondaries=1") &&
          Run("ip link add vphone type veth peer name vpeer netns /proc/" + std::to_string(::getpid()) + "/fd/" +
              std::to_string(peers_)) &&
          Run("ip link set vphone up") && Run(std::string("ip addr add ") + kPhoneAddress + "/24 dev vphone") &&
          EnterPeers() && Run(std::string("ip addr add ") + kPeerAddress + "/24 dev vpeer") &&
          Run("ip link set vpeer up") && WaitUp("vpeer") && InPhone([] { return WaitUp("vphone") && DefaultRoute(); });
  }
  ~PhoneNamespace() {
    EnterPeers();
    if (phone_ >= 0) ::close(phone_);
    if (peers_ >= 0) ::close(peers_);
  }
  PhoneNamespace(const PhoneNamespace&) = delete;
  PhoneNamespace& operator=(const PhoneNamespace&) = delete;

  bool ok() const { return ok_; }
  bool EnterPeers() { return peers_ >= 0 && ::setns(peers_, CLONE_NEWNET) == 0; }
  bool EnterPhone() { return phone_ >= 0 && ::setns(phone_, CLONE_NEWNET) == 0; }

  // The steps below run in the namespace they name; the thread then goes back where it was.
  // An address added beside the one the phone has, then the old one deleted, as a laptop
  // that moves to another network.
  bool MovePhone(const std::string& from, const std::string& to) {
    return InPhone([&] { return AddAddress(to) && Run("ip addr del " + from + "/24 dev vphone") && DefaultRoute(); });
  }
  // Every address of the phone gone (its default route with them), as a network that drops.
  bool RemovePhoneAddresses() { return InPhone([] { return Run("ip addr flush dev vphone"); }); }
  // An address added (back), with the default route.
  bool PutPhoneAddress(const std::string& address) { return InPhone([&] { return AddAddress(address); }); }
  bool RunInPeers(const std::string& command) { return In(peers_, [&] { return Run(command); }); }
  // Every route of the phone gone, its address kept (a network whose way out drops), and back.
  bool RemovePhoneRoutes() { return InPhone([] { return Run("ip route flush dev vphone"); }); }
  bool PutPhoneRoutes(const std::string& address) {
    return InPhone([&] {
      return Run("ip route add 10.77.0.0/24 dev vphone proto kernel scope link src " + address) && DefaultRoute();
    });
  }

 private:
  static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  static bool DefaultRoute() { return Run("ip route replace default via " + std::string(kPeerAddress) + " dev vphone"); }
  static bool AddAddress(const std::string& address) {
    return Run("ip addr add " + address + "/24 dev vphone") && WaitUp("vphone") && DefaultRoute();
  }
  // The link's carrier: a veth is up once both ends are.
  static bool WaitUp(const std::string& link) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Run("ip -o link show " + link + " | grep -q 'state UP'")) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  template <typename Step>
  bool InPhone(Step step) {
    return In(phone_, step);
  }
  template <typename Step>
  bool In(int ns, Step step) {
    const int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const bool done = here >= 0 && ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0 && step();
    if (here >= 0) {
      ::setns(here, CLONE_NEWNET);
      ::close(here);
    }
    return done;
  }

  int peers_ = -1;  // the namespace the object was made in
  int phone_ = -1;
  bool ok_ = false;
};

}  // namespace peertest
