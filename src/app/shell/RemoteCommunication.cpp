// The single-instance endpoint's completions: connect and send on the client side, accept
// and read on the server side, each checking that the other end is of the same user.
#include "app/shell/RemoteCommunication.h"

#include <unistd.h>

#include "app/framework/AppLog.h"
#include "app/shell/ContainerApplicationCommon.h"

namespace {
constexpr const char* kSource = "ContainerApplicationCommon";
}  // namespace

CRemoteCommunication::CRemoteCommunication(CContainerApplicationCommon* owner)
    : CInterProcess(nullptr), owner_(owner) {}

bool CRemoteCommunication::IsSameUser(const CInterProcessConnection::Pointer& connection,
                                      const char16_t* role) const {
  const PeerOwner peer = connection->GetPeerOwner(peerLookup_);
  if (!peer.Found()) {
    const char* tried = peerLookup_ == ePeerLookup_tag::kProcfsOnly        ? "procfs"
                        : peerLookup_ == ePeerLookup_tag::kDiagnosticsOnly ? "socket diagnostics"
                                                                           : "socket diagnostics and procfs";
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"Refused single-instance ", role, u": its owner was not found (", tried, u")"));
    return false;
  }
  if (peer.uid != ::geteuid()) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"Refused single-instance ", role, u" of uid ", Int64ToU16(static_cast<int64_t>(peer.uid)),
                  u" (found by ", PeerOwnerSourceName(peer.source), u")"));
    return false;
  }
  return true;
}

void CRemoteCommunication::OnClientConnect(CInterProcessConnection::Pointer connection, int error,
                                           const std::u16string& text) {
  if (error != 0 || !connection) {
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Failed to connect to server: ", text));
    return;
  }
  // Another user's listener would receive our command line and could answer for us.
  if (!IsSameUser(connection, u"server")) {
    sendState_ = eSendState_tag::kRefusedPeer;
    return;
  }
  if (!pendingMessage_) return;
  Send(connection, *pendingMessage_,
       [this](CInterProcessConnection::Pointer c, int code, const std::u16string& t) { OnClientSent(c, code, t); });
}

void CRemoteCommunication::OnClientSent(CInterProcessConnection::Pointer connection, int error,
                                        const std::u16string& text) {
  if (error != 0) {
    sendState_ = eSendState_tag::kFailed;
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Failed to send to server: ", text));
    return;
  }
  sendState_ = eSendState_tag::kSent;
  // The listener checks who we are only when it accepts, and a closed socket no longer tells
  // (its time-wait remains show no owner): stay connected until it acknowledged the message,
  // or dropped us, or the owner's wait runs out.
  ReadUntil(connection, '\0', [](CInterProcessConnection::Pointer, const std::u16string&, int, const std::u16string&) {});
}

void CRemoteCommunication::OnServerConnect(CInterProcessConnection::Pointer connection, int error,
                                           const std::u16string& text) {
  if (error != 0 || !connection) {
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Server failed to connect: ", text));
    return;
  }
  // Dropping the connection closes it: nothing of another user's is read.
  if (!IsSameUser(connection, u"client")) return;
  ReadUntil(connection, '\0',
            [this](CInterProcessConnection::Pointer c, const std::u16string& message, int code,
                   const std::u16string& t) { OnServerReceive(c, message, code, t); });
}

void CRemoteCommunication::OnServerReceive(CInterProcessConnection::Pointer connection, const std::u16string& message,
                                           int error, const std::u16string& text) {
  if (error != 0) {
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Server failed to receive: ", text));
    return;
  }
  if (owner_) owner_->ReceiveCommandLine(message);
  // The acknowledgement (an empty message) lets the sender end.
  Send(connection, std::string(), nullptr);
  ReadUntil(connection, '\0',
            [this](CInterProcessConnection::Pointer c, const std::u16string& next, int code,
                   const std::u16string& t) { OnServerReceive(c, next, code, t); });
}
