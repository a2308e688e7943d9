// Tells the call manager that the host's IP configuration changed. On Linux an rtnetlink
// socket watches IPv4 and IPv6 address changes and link changes; a watcher thread of the
// detector calls the owner's NetworkChanged on every batch of such messages. The owner's
// handler must be safe to call on that thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace qtx {

class NetworkChangeHandler {
 public:
  virtual ~NetworkChangeHandler() = default;
  virtual void NetworkChanged() = 0;
};

// A platform step of the detector's construction failed.
class FailedToInitialize : public std::exception {
 public:
  const char* what() const noexcept override { return "FailedToInitialize"; }
};

class NetworkDetector {
 public:
  // Opens the socket and starts the watcher; throws FailedToInitialize, leaving nothing open.
  explicit NetworkDetector(NetworkChangeHandler* owner);
  // Stops the watcher: no call of the owner's handler happens after this returns.
  ~NetworkDetector();
  NetworkDetector(const NetworkDetector&) = delete;
  NetworkDetector& operator=(const NetworkDetector&) = delete;

 private:
  void Watch();

  NetworkChangeHandler* owner_;  // not owned
  int netlink_ = -1;             // rtnetlink socket, owned
  int stop_ = -1;                // eventfd that ends the watcher, owned
  std::thread watcher_;
};

using NetworkDetectorDeleter = std::function<void(NetworkDetector*)>;
using NetworkDetectorPtr = std::unique_ptr<NetworkDetector, NetworkDetectorDeleter>;

// Destroys the detector and frees its memory.
NetworkDetectorDeleter GetNetworkDetectorDeleter();
// Throws FailedToInitialize.
NetworkDetectorPtr CreateNetworkDetector(NetworkChangeHandler* owner);

}  // namespace qtx
