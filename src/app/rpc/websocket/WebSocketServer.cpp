// Server side of a WebSocket connection.
#include "app/rpc/websocket/WebSocketServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "app/framework/AppLog.h"
#include "app/rpc/websocket/UpgradeRequest.h"
#include "app/rpc/websocket/WebSocketTools.h"

using namespace webSocketTools;

namespace {
constexpr const char* kSource = "WebSocketServer";
constexpr int kUpgradeRefused = -5;

// A header value fit for a log line: control characters become "?".
std::string Printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}
}  // namespace

CWebSocketServer::CWebSocketServer(int socket) : CWebSocketCommunication(false) {
  socket_.Reset(socket);
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  const void* address = nullptr;
  if (peer.ss_family == AF_INET) address = &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
  if (peer.ss_family == AF_INET6) address = &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
  if (address && ::inet_ntop(peer.ss_family, address, text, sizeof text)) peerAddress_ = text;
}

int CWebSocketServer::HTTPWebSocketUpgrade(std::string& request) {
  return socket_.Use(
      [&](int fd) { return ReadHeaderBlock(fd, request, kHandshakeTimeLimit, kHandshakeFirstByteLimit); },
      kHeaderFailed);
}

std::string CWebSocketServer::FindKey(const std::string& request) { return FindHeader(request, "Sec-WebSocket-Key"); }

bool CWebSocketServer::HTTPWebSocketUpgradeResponse(const std::string& key) {
  const std::string reply =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Connection: Upgrade\r\n"
      "Upgrade: WebSocket\r\n"
      "Sec-WebSocket-Accept: " +
      GenerateServerKey(key) +
      "\r\n"
      "Sec-WebSocket-Protocol: text\r\n"
      "\r\n";
  return socket_.Use([&](int fd) { return SendAll(fd, reply.data(), reply.size()) ? 0 : -1; }) == 0;
}

int CWebSocketServer::Start(const std::string&, unsigned short, ProtocolType) {
  std::string request;
  // A request that never completed (peer gone, silent, oversized) gets no reply and the
  // connection counts as failed: it is not handed on as an open WebSocket.
  const int read = HTTPWebSocketUpgrade(request);
  if (read != kHeaderComplete) return read;
  const int answered = Answer(request);
  if (answered == kUpgradeRefused) {
    LogApp(kSource, __LINE__, eLogLevelWarning, refusal_);
    // What the client still sends is read, so that closing does not reset the connection
    // before the client has read why.
    socket_.Use([&](int fd) {
      DrainUntilClosed(fd, kCloseWaitLimit, kDrainIdleLimit);
      return 0;
    });
  }
  return answered;
}

int CWebSocketServer::ReadUpgradeRequestPart(std::string& request) {
  return socket_.Use([&](int fd) { return ReadHeaderBlockPart(fd, request); }, kHeaderFailed);
}

bool CWebSocketServer::AnswerUpgrade(const std::string& request) {
  return Open([&] { return Answer(request); });
}

bool CWebSocketServer::DrainPart() {
  return socket_.Use(
             [](int fd) {
               char buffer[4096];
               for (;;) {
                 const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                 if (n > 0) continue;
                 if (n < 0 && errno == EINTR) continue;
                 return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ? 1 : 0;
               }
             },
             1) == 1;
}

int CWebSocketServer::Answer(const std::string& request) {
  const UpgradeRequest upgrade = CheckUpgradeRequest(request);
  if (upgrade.status != 101) {
    refusal_ = Concat(u"RPC API server - WebSocket upgrade from ", peerAddress_, u" refused with ", upgrade.status,
                      u": ", upgrade.reason);
    const std::string reply = RefusalResponse(upgrade);
    // A reply this short fits the fresh connection's send buffer: it does not wait.
    socket_.Use([&](int fd) {
      if (SendAll(fd, reply.data(), reply.size())) ::shutdown(fd, SHUT_WR);
      return 0;
    });
    return kUpgradeRefused;
  }
  // Any page may connect: the access token guards the API, and pages of the user's own are
  // the clients it is for. The origin goes into the connection's opening line in the log.
  origin_ = Printable(upgrade.origin);
  return HTTPWebSocketUpgradeResponse(upgrade.key) ? 0 : kHeaderFailed;
}

int CWebSocketServer::Recieve(std::ostream& out) { return ReceiveMessage(out); }

int CWebSocketServer::Send(const std::string& message) { return SendFrame(OpCode::Text, message); }
