// CWebSocketClient: the client side of a WebSocket connection over IPv4 (a dotted address;
// names are not resolved). Frames to the server are masked with a fresh key each.
#pragma once

#include <random>
#include <string>

#include "app/rpc/websocket/WebSocketCommunication.h"

class CWebSocketClient : public CWebSocketCommunication {
 public:
  CWebSocketClient() : CWebSocketCommunication(true) {}

  // The 24-character key of a new upgrade request, kept for the response check.
  std::string GenerateRandomWebsocketKey();
  uint32_t GenerateRandomMask() { return random_(); }
  // True when response is a 101 upgrade to websocket ("Upgrade: websocket", a Connection
  // holding "Upgrade") carrying "Sec-WebSocket-Accept: " with the accept value of key.
  static bool CheckResponse(const std::string& response, const std::string& key);
  // Why the last connection attempt failed at the socket ("connect: Connection refused").
  const std::string& LastError() const { return lastError_; }
  // Where such failures are logged: the program's log sets it; the headset plug-in's copy of
  // this transport has no log, so there they are only kept.
  using ErrorLog = void (*)(const std::string& text);
  static void SetErrorLog(ErrorLog log);

 protected:
  int Start(const std::string& address, unsigned short port, ProtocolType protocol) override;
  int Stop() override;
  int Recieve(std::ostream& out) override;
  int Send(const std::string& message) override;
  uint32_t NextMask() override { return GenerateRandomMask(); }

 private:
  bool HandshakeWebSocket(const std::string& host);
  bool SendOpeningHandshake(const std::string& host);
  void KeepSocketError(const char* call);

  std::mt19937 random_;
  std::string key_;  // of the last upgrade request
  std::string lastError_;
  ProtocolType protocol_ = kProtocolText;
};
