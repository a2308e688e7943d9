// CWebSocketServer: the server side of one accepted connection. Initialize runs the opening
// handshake (RFC 6455 section 4.2) on the calling thread, bounded in size and time: a request
// that is no proper upgrade gets 400 (426 for another version) and the connection fails.
// Frames from the client must be masked, frames to it are not.
#pragma once

#include <string>

#include "app/rpc/websocket/WebSocketCommunication.h"

class CWebSocketServer : public CWebSocketCommunication {
 public:
  // Takes the accepted socket over; it is closed with the object even when the handshake
  // never completed, so a refused connection leaks no descriptor.
  explicit CWebSocketServer(int socket);

  // The upgrade request: the whole header block, or a HeaderBlockResult below 0.
  int HTTPWebSocketUpgrade(std::string& request);
  // Writes the 101 reply with the accept value of key; false when it could not be sent.
  bool HTTPWebSocketUpgradeResponse(const std::string& key);
  // The same handshake in steps, for one thread that serves many on sockets that may not
  // block. ReadUpgradeRequestPart takes what has arrived (a HeaderBlockResult; kHeaderPending
  // until the block is whole). AnswerUpgrade answers the whole request: true when the
  // connection is open now; on a refusal the reply has gone and the caller drains what the
  // client still sends (DrainPart) before it closes.
  int ReadUpgradeRequestPart(std::string& request);
  bool AnswerUpgrade(const std::string& request);
  // Drops what has arrived without waiting; true once the peer ended or the socket failed.
  bool DrainPart();
  // After a refused AnswerUpgrade: the log line that tells why, for the caller to write (or
  // count) with the lines of the other connections nobody vouched for.
  const std::u16string& GetRefusal() const { return refusal_; }
  // The Sec-WebSocket-Key of a request (the header's name in any case), trimmed; empty when
  // there is none.
  static std::string FindKey(const std::string& request);

 protected:
  int Start(const std::string& address, unsigned short port, ProtocolType protocol) override;
  int Stop() override { return socket_.Close(); }
  int Recieve(std::ostream& out) override;
  int Send(const std::string& message) override;

 private:
  // The reply to a whole request (0: upgraded); a refusal's reply is followed by our end of
  // the stream.
  int Answer(const std::string& request);

  std::u16string refusal_;  // set by a refusing Answer
};
