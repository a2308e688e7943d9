// Client side of the LAN certificate exchange: finds a server (broadcast, or a given
// address), then sends one certificate request at a time and posts the outcome to the host
// (CCertDiscoveryResult, CCertResponse). Discovery and requests run on the client's own
// thread; Discover() and Request() are called from the host's thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <string>

#include "engine/core/cert_socket.h"
#include "sip/base/ThreadIf.h"

namespace qtx {

class CertClient : private sip::ThreadIf {
 public:
  struct Timing {
    int discoveryAttempts = 3;      // datagrams sent
    int discoveryIntervalMs = 1000; // between them; the last one waits as long
    int connectTimeoutMs = 5000;
    int responseTimeoutMs = 60000;  // the server's user decides: allow time
  };

  // An empty or null address means discovery by broadcast; a null key or length 0 uses the
  // default pre-shared key.
  CertClient(const char* serverAddress, unsigned port, const char* key, int keyLength);
  CertClient(const char* serverAddress, unsigned port, const char* key, int keyLength,
             Timing timing);
  ~CertClient() override;

  // Starts a discovery: -2 when the client is not idle or the address is no numeric IPv4
  // address or the socket cannot be opened; 0 when started (the result follows as
  // CCertDiscoveryResult).
  int Discover();
  // Sends a request to the discovered server: 0 when started (CCertResponse follows), -2
  // when no server was discovered, a request is running, or the connection cannot start.
  int Request(const char* request);

  enum class State { kIdle, kDiscovering, kDiscovered, kRequesting };
  State GetState() const { return state_.load(); }
  // The server found by the discovery ("a.b.c.d:port"); empty before.
  std::string ServerText();

 private:
  void thread() override;
  void RunDiscovery();
  void RunRequest();
  // Waits for the descriptor to be readable (or writable); false on time-out or shutdown.
  bool WaitFor(int fd, bool write, int timeoutMs);

  const std::string address_;
  const unsigned port_;
  const std::string key_;
  const Timing timing_;
  std::atomic<State> state_{State::kIdle};
  certx::Socket udp_;
  certx::Socket tcp_;
  std::mutex mutex_;         // guards the fields below
  sockaddr_in server_{};     // discovered server (TCP port)
  std::string request_;      // being sent
};

}  // namespace qtx
