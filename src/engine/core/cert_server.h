// Server side of the LAN certificate exchange: answers discovery datagrams on a UDP port,
// takes one authenticated certificate request per TCP connection, posts it to the host as
// CCertRequest and sends the host's response back. Its own thread runs the sockets with a
// 100 ms tick; Response() is called from the host's thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/api_types.h"
#include "engine/core/cert_socket.h"
#include "engine/core/event.h"
#include "sip/base/ThreadIf.h"

namespace qtx {

class CertServer : private sip::ThreadIf {
 public:
  // Ports 0 take any free port (see DiscoveryPort/ListenPort after Listen).
  CertServer(unsigned discoveryPort, unsigned listenPort, const char* key, int keyLength);
  ~CertServer() override;

  // Opens both sockets and starts answering: 0, or -2 after logging what failed.
  int Listen();
  // Sends the response to the client of a CCertRequest: 0, or -2 when not listening or the
  // client is unknown (gone, or already answered).
  int Response(qtx_id client, const char* response);

  int DiscoveryPort() const { return boundDiscoveryPort_; }
  int ListenPort() const { return boundListenPort_; }
  std::size_t ClientCount();

  static constexpr std::size_t kMaxClients = 64;
  static constexpr int kRequestTimeoutMs = 30000;  // to finish sending a request

 private:
  struct Client {
    certx::Socket socket;
    std::string peer;
    std::string in;          // bytes of the request received so far
    std::string requestMac;  // set once the request was read: the client waits for an answer
    qtx_id id = 0;           // reported in CCertRequest; 0 until the request is complete
    std::string out;         // response bytes still to send
    bool closeAfterWrite = false;
    std::int64_t startedMs = 0;
  };

  void thread() override;
  void AnswerDiscovery();
  void Accept();
  // False when the client is to be dropped.
  bool ReadFrom(Client& client, std::vector<IEvent*>& events);
  bool WriteTo(Client& client);

  const unsigned discoveryPort_;
  const unsigned listenPort_;
  const std::string key_;  // a copy of the caller's bytes
  int boundDiscoveryPort_ = 0;
  int boundListenPort_ = 0;
  certx::Socket udp_;
  certx::Socket listen_;
  std::mutex mutex_;                      // guards clients_ and listening_
  std::map<int, Client> clients_;         // by descriptor
  bool listening_ = false;
};

}  // namespace qtx
