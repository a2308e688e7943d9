// IRPCCommunicationEvents: how the RPC listening thread hands an upgraded WebSocket
// connection to the server's owner. Called off the application thread.
#pragma once

class CWebSocketCommunication;

class IRPCCommunicationEvents {
 public:
  virtual ~IRPCCommunicationEvents() = default;
  // connection has completed its opening handshake; the callee owns it from now on.
  virtual void OnNewConnection(CWebSocketCommunication* connection) = 0;
};
