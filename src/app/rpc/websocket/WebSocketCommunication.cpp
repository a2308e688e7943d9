// The locking public face of a WebSocket connection, its message reader and frame writers
// (the blocking one and the one that never waits), and the socket holder.
#include "app/rpc/websocket/WebSocketCommunication.h"

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "app/rpc/websocket/WebSocketTools.h"

using namespace webSocketTools;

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
  return Open([&] { return Start(address, port, protocol); });
}

bool CWebSocketCommunication::Open(const std::function<int()>& start) {
  if (connected_.load()) return false;
  std::lock_guard<std::mutex> lock(openCloseLock_);
  {
    std::lock_guard<std::mutex> send(sendLock_);
    closeSent_ = false;
  }
  {
    std::lock_guard<std::mutex> peer(peerMutex_);
    peerDone_ = false;
  }
  try {
    connected_.store(start() == 0);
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
    const int result = Recieve(out);
    if (result != kFrameOk) NotePeerDone();
    return result == kFrameOk;
  } catch (...) {
    NotePeerDone();
    return false;
  }
}

bool CWebSocketCommunication::Read(std::string& out) {
  if (!connected_.load()) return false;
  std::lock_guard<std::mutex> lock(receiveLock_);
  try {
    const int result = ReceiveMessage(out);
    if (result != kFrameOk) NotePeerDone();
    return result == kFrameOk;
  } catch (...) {
    NotePeerDone();
    return false;
  }
}

bool CWebSocketCommunication::Write(const std::string& message) {
  if (!connected_.load()) return false;
  try {
    return Send(message) == 0;
  } catch (...) {
    return false;
  }
}

CWebSocketCommunication::WriteAttempt CWebSocketCommunication::TryWrite(const std::string& message) {
  if (!connected_.load()) return WriteAttempt::kFailed;
  std::unique_lock<std::mutex> lock(sendLock_, std::try_to_lock);
  if (!lock.owns_lock()) return WriteAttempt::kNotNow;  // a writer holds the socket: it may be blocked
  if (closeSent_) return WriteAttempt::kFailed;
  if (!pendingTail_.empty()) return WriteAttempt::kNotNow;
  // The frame is built in a room the connection reuses (the writers take turns under the
  // send lock), not a new one per message; a large one is not kept.
  constexpr size_t kKeptFrameRoom = 4096;
  std::string& bytes = frameRoom_;
  bytes.clear();
  AppendFrame(bytes, OpCode::Text, message, true, client_, client_ ? NextMask() : 0);
  struct Shrink {
    std::string& room;
    ~Shrink() {
      if (room.capacity() > kKeptFrameRoom) std::string().swap(room);
    }
  } shrink{bytes};
  ssize_t sent = -1;
  const int used = socket_.Use([&](int fd) {
    do {
      sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) sent = 0;
    return 0;
  });
  if (used != 0 || sent < 0) {
    closeSent_ = true;
    socket_.Use([](int fd) { return ::shutdown(fd, SHUT_RDWR); });
    return WriteAttempt::kFailed;
  }
  if (sent == 0) return WriteAttempt::kNotNow;
  if (static_cast<size_t>(sent) == bytes.size()) return WriteAttempt::kSent;
  pendingTail_.assign(bytes, static_cast<size_t>(sent), std::string::npos);
  return WriteAttempt::kPartial;
}

bool CWebSocketCommunication::FlushPendingWrite() {
  std::lock_guard<std::mutex> lock(sendLock_);
  if (closeSent_) return pendingTail_.empty();
  return SendPendingTail();
}

bool CWebSocketCommunication::SendPendingTail() {
  if (pendingTail_.empty()) return true;
  const std::string tail = std::move(pendingTail_);
  pendingTail_.clear();
  if (socket_.Use([&](int fd) { return SendAll(fd, tail.data(), tail.size()) ? 0 : -1; }) == 0) return true;
  closeSent_ = true;
  socket_.Use([](int fd) { return ::shutdown(fd, SHUT_RDWR); });
  return false;
}

bool CWebSocketCommunication::CloseWithStatus(uint16_t code, const std::string& reason) {
  if (!connected_.load()) return false;
  try {
    SendClose(ClosePayload(code, reason));
    // Our end of stream follows the close frame: a peer that answers the close and then
    // waits for the server to end TCP (RFC 6455 section 7.1.1) is not held up.
    socket_.Use([](int fd) { return ::shutdown(fd, SHUT_WR); });
    std::unique_lock<std::mutex> reading(receiveLock_, std::try_to_lock);
    if (reading.owns_lock()) {
      // No Read runs: the peer's answer is awaited (and dropped) here.
      socket_.Use([](int fd) {
        DrainUntilClosed(fd);
        return 0;
      });
    } else {
      // A Read blocked in another thread takes the peer's close frame and ends.
      std::unique_lock<std::mutex> peer(peerMutex_);
      peerDoneChanged_.wait_for(peer, kCloseWaitLimit, [this] { return peerDone_; });
    }
  } catch (...) {
  }
  if (!connected_.load()) return true;  // finalized meanwhile by another thread
  return Finalize();
}

void CWebSocketCommunication::Shutdown() {
  socket_.Use([](int fd) { return ::shutdown(fd, SHUT_RDWR); });
}

bool CWebSocketCommunication::WatchWith(int epollFd, uint64_t tag, bool edgeTriggered) {
  return socket_.Use(
             [&](int fd) {
               epoll_event event{};
               event.events = EPOLLIN | EPOLLRDHUP | (edgeTriggered ? EPOLLET : 0u);
               event.data.u64 = tag;
               return ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0 ? 1 : 0;
             },
             0) == 1;
}

bool CWebSocketCommunication::UnwatchFrom(int epollFd) {
  // Under the socket's use: the number cannot have been closed and given to another socket.
  return socket_.Use([&](int fd) { return ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr) == 0 ? 1 : 0; }, 0) == 1;
}

bool CWebSocketCommunication::HasFrameWaiting(size_t limit) {
  return socket_.Use(
             [&](int fd) {
               uint8_t head[14];
               const ssize_t n = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
               if (n == 0) return 1;  // the peer ended
               if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : 1;
               if (n < 2) return 0;
               uint64_t length = head[1] & 0x7F;
               size_t header = 2;
               if (length == 126) header = 4;
               if (length == 127) header = 10;
               if (static_cast<size_t>(n) < header) return 0;
               if (length == 126) length = static_cast<uint64_t>(head[2]) << 8 | head[3];
               if (length == 127) {
                 length = 0;
                 for (size_t i = 2; i < 10; ++i) length = length << 8 | head[i];
               }
               // A longer frame is the reader's at once: it refuses one above its limit before reading on.
               if (length > limit) return 1;
               if (head[1] & 0x80) header += 4;
               int waiting = 0;
               if (::ioctl(fd, FIONREAD, &waiting) != 0) return 1;
               return static_cast<uint64_t>(waiting) >= header + length ? 1 : 0;
             },
             1) == 1;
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

int CWebSocketCommunication::ReceiveMessage(std::ostream& out) {
  std::string message;
  const int result = ReceiveMessage(message);
  if (result == kFrameOk) out.write(message.data(), static_cast<std::streamsize>(message.size()));
  return result;
}

int CWebSocketCommunication::ReceiveMessage(std::string& message) {
  message.clear();
  bool inMessage = false;
  for (;;) {
    Frame frame;
    int result = kFrameShortRead;
    try {
      result =
          socket_.Use([&](int fd) { return RecieveWebSocketFrame(fd, !client_, inMessage, message, frame); },
                      kFrameShortRead);
    } catch (const connectionClosed&) {
      return kFrameClosed;
    }
    switch (result) {
      case kFrameOk: break;
      case kFrameTooLarge: return FailConnection(result, kCloseTooBig);
      case kFrameBadBits:
      case kFrameBadOpCode:
      case kFrameBadControl:
      case kFrameBadSequence: return FailConnection(result, kCloseProtocolError);
      default: return result;
    }
    switch (frame.opCode) {
      case OpCode::Ping:
        // RFC 6455 section 5.5.2: answered with the same payload, even between fragments.
        if (SendFrame(OpCode::Pong, frame.payload) != 0) return kFrameShortRead;
        continue;
      case OpCode::Pong: continue;  // section 5.5.3: an unsolicited pong needs no answer
      case OpCode::Close: {
        if (frame.payload.size() == 1) return FailConnection(kFrameBadClose, kCloseProtocolError);
        uint16_t code = 0;
        if (frame.payload.size() >= 2) {
          code = static_cast<uint16_t>(static_cast<uint8_t>(frame.payload[0]) << 8 |
                                       static_cast<uint8_t>(frame.payload[1]));
          if (!IsValidCloseCode(code)) return FailConnection(kFrameBadClose, kCloseProtocolError);
        }
        // Section 5.5.1: a close frame is answered with one (echoing the peer's code),
        // unless ours went first; then the server ends the stream.
        SendClose(code ? ClosePayload(code, "") : std::string());
        socket_.Use([](int fd) { return ::shutdown(fd, SHUT_WR); });
        return kFrameClose;
      }
      case OpCode::Binary: return FailConnection(kFrameUnsupported, kCloseUnsupportedData);
      default: break;
    }
    // Text or continuation: section 5.4, the fragments of one message are joined in order
    // (each read onto the end of the message).
    inMessage = !frame.fin;
    if (inMessage) continue;
    // Section 8.1: a text message that is not UTF-8 fails the connection with 1007.
    if (!IsValidUtf8(message)) return FailConnection(kFrameBadText, kCloseInvalidData);
    return kFrameOk;
  }
}

int CWebSocketCommunication::SendFrame(OpCode opCode, const std::string& payload) {
  std::lock_guard<std::mutex> lock(sendLock_);
  if (closeSent_) return -1;
  if (!SendPendingTail()) return -1;
  const std::string bytes = BuildFrame(opCode, payload, true, client_, client_ ? NextMask() : 0);
  const int sent = socket_.Use([&](int fd) { return SendAll(fd, bytes.data(), bytes.size()) ? 0 : -1; });
  if (sent != 0) {
    // Part of the frame may be out: nothing can follow it that the peer would read as a
    // frame, so the connection is ended and a blocked Read returns.
    closeSent_ = true;
    socket_.Use([](int fd) { return ::shutdown(fd, SHUT_RDWR); });
  }
  return sent;
}

bool CWebSocketCommunication::SendClose(const std::string& payload) {
  std::lock_guard<std::mutex> lock(sendLock_);
  if (closeSent_) return false;
  if (!SendPendingTail()) return false;
  closeSent_ = true;
  const std::string bytes = BuildFrame(OpCode::Close, payload, true, client_, client_ ? NextMask() : 0);
  return socket_.Use([&](int fd) { return SendAll(fd, bytes.data(), bytes.size()) ? 0 : -1; }) == 0;
}

int CWebSocketCommunication::FailConnection(int result, uint16_t code) {
  // RFC 6455 section 7.1.7: the peer learns why before the stream ends. The rest of the
  // refused frame and the peer's answer are drained, so that the owner's close does not
  // reset the connection under our close frame; the owner ends the stream after that.
  SendClose(ClosePayload(code, ""));
  socket_.Use([](int fd) {
    DrainUntilClosed(fd, kCloseWaitLimit, kDrainIdleLimit);
    return 0;
  });
  return result;
}

void CWebSocketCommunication::NotePeerDone() {
  {
    std::lock_guard<std::mutex> lock(peerMutex_);
    peerDone_ = true;
  }
  peerDoneChanged_.notify_all();
}
