// Server side of a WebSocket connection.
#include "app/rpc/websocket/WebSocketServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>

#include "app/rpc/websocket/WebSocketTools.h"

using namespace webSocketTools;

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

std::string CWebSocketServer::FindKey(const std::string& request) {
  std::string lower = request;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::string kName = "sec-websocket-key: ";
  const size_t at = lower.find(kName);
  if (at == std::string::npos) return {};
  const size_t begin = at + kName.size();
  const size_t end = request.find("\r\n", begin);
  return request.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

void CWebSocketServer::HTTPWebSocketUpgradeResponse(const std::string& key) {
  const std::string reply =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Connection: Upgrade\r\n"
      "Upgrade: WebSocket\r\n"
      "Sec-WebSocket-Accept: " +
      GenerateServerKey(key) +
      "\r\n"
      "Sec-WebSocket-Protocol: text\r\n"
      "\r\n";
  socket_.Use([&](int fd) { return SendAll(fd, reply.data(), reply.size()) ? 0 : -1; });
}

int CWebSocketServer::Start(const std::string&, unsigned short, ProtocolType) {
  std::string request;
  // A request that never completed (peer gone, silent, oversized) gets no reply and the
  // connection counts as failed: it is not handed on as an open WebSocket.
  const int read = HTTPWebSocketUpgrade(request);
  if (read != kHeaderComplete) return read;
  HTTPWebSocketUpgradeResponse(FindKey(request));
  return 0;
}

int CWebSocketServer::Recieve(std::ostream& out) { return ReceiveMessage(out); }

int CWebSocketServer::Send(const std::string& message) { return SendFrame(OpCode::Text, message); }
