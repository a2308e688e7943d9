// Client side of a WebSocket connection.
#include "app/rpc/websocket/WebSocketClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

#include "app/rpc/websocket/Base64.h"
#include "app/rpc/websocket/UpgradeRequest.h"
#include "app/rpc/websocket/WebSocketTools.h"

using namespace webSocketTools;

std::string CWebSocketClient::GenerateRandomWebsocketKey() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 4; ++i) {
    const uint32_t v = random_();
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
  }
  key_ = base64_encode(bytes);
  return key_;
}

namespace {
// RFC 6455 section 4.1: status 101, "Upgrade: websocket" and a Connection holding "Upgrade"
// (both case-blind). Without them any HTTP server that echoes the accept value, or a proxy's
// error page, would pass for a WebSocket peer.
bool IsUpgradeResponse(const std::string& response) {
  const size_t lineEnd = response.find("\r\n");
  if (lineEnd == std::string::npos) return false;
  const std::string status = response.substr(0, lineEnd);
  const size_t blank = status.find(' ');
  if (status.rfind("HTTP/", 0) != 0 || blank == std::string::npos || status.compare(blank + 1, 3, "101") != 0 ||
      (status.size() > blank + 4 && status[blank + 4] != ' '))
    return false;
  return ::strcasecmp(FindHeader(response, "Upgrade").c_str(), "websocket") == 0 &&
         HasToken(FindHeader(response, "Connection"), "upgrade");
}
}  // namespace

bool CWebSocketClient::CheckResponse(const std::string& response, const std::string& key) {
  if (!IsUpgradeResponse(response)) return false;
  static const std::string kName = "Sec-WebSocket-Accept: ";
  const size_t at = response.find(kName);
  if (at == std::string::npos) return false;
  const size_t begin = at + kName.size();
  const size_t end = response.find("\r\n", begin);
  if (end == std::string::npos) return false;
  return response.compare(begin, end - begin, GenerateServerKey(key)) == 0;
}

namespace {

void LogSocketError(const char* call) {
  LogApp("WebSocketClient", __LINE__, eLogLevelDebug, UTF8ToU16(std::string(call) + ": " + std::strerror(errno)));
}

}  // namespace

int CWebSocketClient::Start(const std::string& address, unsigned short port, ProtocolType protocol) {
  protocol_ = protocol;
  std::random_device device("/dev/urandom");
  random_.seed(device());
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    LogSocketError("socket");
    return 2;
  }
  socket_.Reset(fd);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = ::inet_addr(address.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // A client that looks for a service not running (a headset's) meets this at every start:
    // the log's, not the terminal's.
    LogSocketError("connect");
    socket_.Close();
    return -3;
  }
  if (!HandshakeWebSocket(address)) {
    socket_.Close();
    return -1;
  }
  return 0;
}

bool CWebSocketClient::SendOpeningHandshake(const std::string& host) {
  std::string request = "GET / HTTP/1.1\r\nHOST: " + host +
                        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-Websocket-Version: 13\r\n"
                        "Sec-Websocket-Key: " +
                        key_ + "\r\nSec-Websocket-Protocol: ";
  if (protocol_ == kProtocolText) request += "text";
  if (protocol_ == kProtocolBinary) request += "binary";
  request += "\r\n\r\n";
  return socket_.Use([&](int fd) { return SendAll(fd, request.data(), request.size()) ? 0 : -1; }) == 0;
}

bool CWebSocketClient::HandshakeWebSocket(const std::string& host) {
  GenerateRandomWebsocketKey();
  if (!SendOpeningHandshake(host)) return false;
  std::string response;
  const int read = socket_.Use([&](int fd) { return ReadHeaderBlock(fd, response); }, kHeaderFailed);
  return read == kHeaderComplete && CheckResponse(response, key_);
}

int CWebSocketClient::Stop() {
  key_.clear();
  return socket_.Close();
}

int CWebSocketClient::Recieve(std::ostream& out) { return ReceiveMessage(out); }

int CWebSocketClient::Send(const std::string& message) { return SendFrame(OpCode::Text, message); }
