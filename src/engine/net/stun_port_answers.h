// Answers to the STUN requests that media sockets' port entries sent, for the case where the
// socket's media stream reads them first: the stream's transmitter offers every STUN answer
// it reads (polling thread), this table keeps the one whose transaction id is the latest
// request sent from that socket, and the entry's poll takes it (SIP call manager's thread).
// One per process; its lock is taken last, under the transmitter's or the STUN server's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qtx {

class StunPortAnswers {
 public:
  static StunPortAnswers& Instance();

  // A request with this id left the socket. Each retransmission has an id of its own, and,
  // as an answer read by the entry itself, only the latest request's answer counts.
  void Expect(int socket, const std::string& transactionId);
  // The socket's entry is gone (or has its answer): its id and any kept answer go with it.
  void Forget(int socket);
  // True when the datagram answers the socket's latest request: it is kept for Take, and the
  // request counts as answered. Another id, a short datagram or a socket with no request
  // waiting: false.
  bool Offer(int socket, const uint8_t* data, size_t length);
  // The answer kept for the socket, once; nullopt when none came.
  std::optional<std::vector<uint8_t>> Take(int socket);

 private:
  struct Waiting {
    std::string request;  // the latest request's id; empty once answered
    std::optional<std::vector<uint8_t>> answer;
  };
  std::mutex mutex_;
  std::unordered_map<int, Waiting> sockets_;
};

}  // namespace qtx
