// The locking public face of a WebSocket connection and the socket holder.
#include "app/rpc/websocket/WebSocketCommunication.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "app/rpc/websocket/WebSocketTools.h"

void CSocketHolder::Reset(int fd) {
  Close();
  std::unique_lock<std::shared_mutex> lock(useMutex_);
  fd_.store(fd);
}

int CSocketHolder::Close() {
  const int fd = fd_.load();
  if (fd < 0) return 0;
  int shut = ::shutdown(fd, SHUT_RDWR);
  if (shut != 0 && errno == ENOTCONN) shut = 0;  // the peer already went: nothing to shut
  std::unique_lock<std::shared_mutex> lock(useMutex_);
  if (fd_.load() != fd) return shut;  // closed by another caller meanwhile
  const int closed = ::close(fd);
  fd_.store(-1);
  return shut + closed;
}

bool CWebSocketCommunication::Initialize(const std::string& address, unsigned short port, ProtocolType protocol) {
  if (connected_.load()) return false;
  std::lock_guard<std::mutex> lock(openCloseLock_);
  try {
    connected_.store(Start(address, port, protocol) == 0);
    return connected_.load();
  } catch (...) {
    return false;
  }
}

bool CWebSocketCommunication::Finalize() {
  if (!connected_.load()) return false;
  std::lock_guard<std::mutex> lock(openCloseLock_);
  try {
    connected_.store(Stop() != 0);
    return !connected_.load();
  } catch (...) {
    return false;
  }
}

bool CWebSocketCommunication::Read(std::ostream& out) {
  if (!connected_.load()) return false;
  std::lock_guard<std::mutex> lock(receiveLock_);
  try {
    return Recieve(out) == 0;
  } catch (...) {
    return false;
  }
}

bool CWebSocketCommunication::Write(const std::string& message) {
  if (!connected_.load()) return false;
  std::lock_guard<std::mutex> lock(sendLock_);
  try {
    return Send(message) == 0;
  } catch (...) {
    return false;
  }
}

int CWebSocketCommunication::ReadToCarrigeReturn(const char* buffer, int length, int& headerEnd) {
  headerEnd = 0;
  for (int i = 0; i + 1 < length; ++i) {
    if (buffer[i] == '\r' && buffer[i + 1] == '\n') {
      const int past = i + 2;
      if (past + 1 < length && buffer[past] == '\r' && buffer[past + 1] == '\n') headerEnd = 1;
      return past;
    }
  }
  return 0;
}

int CWebSocketCommunication::ReceiveFrame(CSocketHolder& socket, std::ostream& out, bool masked) {
  try {
    return socket.Use([&](int fd) { return webSocketTools::RecieveWebSocketFrame(fd, out, masked); });
  } catch (const webSocketTools::connectionClosed&) {
    return -2;
  }
}

int CWebSocketCommunication::SendFrame(CSocketHolder& socket, const std::string& frame) {
  return socket.Use([&](int fd) { return webSocketTools::SendAll(fd, frame.data(), frame.size()) ? 0 : -1; });
}
