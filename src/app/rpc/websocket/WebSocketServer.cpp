// Server side of a WebSocket connection.
#include "app/rpc/websocket/WebSocketServer.h"

#include <sys/socket.h>

#include <cctype>

#include "app/rpc/websocket/WebSocketTools.h"

using namespace webSocketTools;

int CWebSocketServer::HTTPWebSocketUpgrade(std::string& request) {
  return socket_.Use([&](int fd) { return ReadHeaderBlock(fd, request); }, kHeaderFailed);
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

int CWebSocketServer::Recieve(std::ostream& out) { return ReceiveFrame(socket_, out, true); }

int CWebSocketServer::Send(const std::string& message) {
  return SendFrame(socket_, BuildTextFrame(message, false));
}
