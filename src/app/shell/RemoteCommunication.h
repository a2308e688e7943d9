// CRemoteCommunication: the single-instance endpoint on 127.0.0.1. The first instance keeps
// it listening and passes every command line that arrives to its container; a second start
// uses it as a client for one message. Both sides accept only a peer of their own user: the
// port is open to every local user, and a hand-over carries options such as "dial" and
// "hang". Main thread only (completions run inside Poll or Run).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/base/InterProcess.h"

class CContainerApplicationCommon;

class CRemoteCommunication : public CInterProcess {
 public:
  // What became of the message of a client.
  enum class eSendState_tag {
    kNone,              // nothing connected yet
    kSent,              // written to a listener of the same user
    kFailed,            // the write failed (logged)
    kRefusedPeer,       // the listener belongs to another user, or its owner is unknown
    kRefusedArguments,  // the command line cannot be handed over (line feed, NUL, size)
  };

  explicit CRemoteCommunication(CContainerApplicationCommon* owner);
  ~CRemoteCommunication() override = default;

  void SetPendingMessage(std::optional<std::string> message) { pendingMessage_ = std::move(message); }
  bool HasPendingMessage() const { return pendingMessage_.has_value(); }
  void SetSendState(eSendState_tag state) { sendState_ = state; }
  eSendState_tag GetSendState() const { return sendState_; }
  // Which sources may tell a peer's owner (tests reach the procfs path with kProcfsOnly).
  void SetPeerLookup(ePeerLookup_tag lookup) { peerLookup_ = lookup; }

  void OnClientConnect(CInterProcessConnection::Pointer connection, int error, const std::u16string& text);
  void OnClientSent(CInterProcessConnection::Pointer connection, int error, const std::u16string& text);
  void OnServerConnect(CInterProcessConnection::Pointer connection, int error, const std::u16string& text);
  void OnServerReceive(CInterProcessConnection::Pointer connection, const std::u16string& message, int error,
                       const std::u16string& text);

 private:
  // True when the other end of connection belongs to this process's user; otherwise logs
  // why (role names the other end: "client" or "server").
  bool IsSameUser(const CInterProcessConnection::Pointer& connection, const char16_t* role) const;

  CContainerApplicationCommon* owner_;  // not owned
  std::optional<std::string> pendingMessage_;
  eSendState_tag sendState_ = eSendState_tag::kNone;
  ePeerLookup_tag peerLookup_ = ePeerLookup_tag::kAll;
};
