// CCommunicationMediaWebSocket: the channel's medium over one open WebSocket connection,
// which it owns. Each call forwards to the connection's operation of the same role.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/rpc/CommunicationChannel.h"
#include "app/rpc/websocket/WebSocketCommunication.h"

class CCommunicationMediaWebSocket : public CCommunicationMedia {
 public:
  explicit CCommunicationMediaWebSocket(CWebSocketCommunication* connection) : connection_(connection) {}

  // The connection is already open when the medium is made.
  bool Initialize() override { return true; }
  bool Close() override { return connection_ && connection_->Finalize(); }
  bool Receive(std::string& out) override { return connection_ && connection_->Read(out); }
  bool Send(const std::string& text) override { return connection_ && connection_->Write(text); }
  SendAttempt TrySend(const std::string& text) override {
    if (!connection_) return SendAttempt::kFailed;
    switch (connection_->TryWrite(text)) {
      case CWebSocketCommunication::WriteAttempt::kSent: return SendAttempt::kSent;
      case CWebSocketCommunication::WriteAttempt::kPartial: return SendAttempt::kPartial;
      case CWebSocketCommunication::WriteAttempt::kNotNow: return SendAttempt::kNotNow;
      case CWebSocketCommunication::WriteAttempt::kFailed: break;
    }
    return SendAttempt::kFailed;
  }
  bool FlushPending() override { return connection_ && connection_->FlushPendingWrite(); }
  bool CloseWithStatus(uint16_t code, const std::string& reason) override {
    return connection_ && connection_->CloseWithStatus(code, reason);
  }

 private:
  std::unique_ptr<CWebSocketCommunication> connection_;
};
