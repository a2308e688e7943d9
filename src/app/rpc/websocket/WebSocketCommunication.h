// CWebSocketCommunication: one WebSocket connection (RFC 6455) carrying text messages. Read
// assembles fragmented messages and answers the peer's control frames itself (pong for ping,
// the closing handshake); every frame written, by Write, TryWrite, Read's answers or
// CloseWithStatus, goes out under one send lock, so frames from several threads never
// interleave. Initialize and Finalize share a lock of their own, so one thread may read
// while others write and close. The derived server and client supply the handshake.
// CSocketHolder keeps the descriptor valid for as long as an operation uses it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>

#include "app/rpc/websocket/WebSocketTools.h"
// A socket descriptor that one thread may close while others use it: Close shuts the socket
// down first (which ends their blocked calls) and closes it only once no call uses it, so a
// descriptor number is never closed under a running call and then reused by another socket.
class CSocketHolder {
 public:
  explicit CSocketHolder(int fd = -1) : fd_(fd) {}
  ~CSocketHolder() { Close(); }
  CSocketHolder(const CSocketHolder&) = delete;
  CSocketHolder& operator=(const CSocketHolder&) = delete;

  // f(fd) with the descriptor held open meanwhile, or `closed` when there is none.
  template <class F>
  int Use(F f, int closed = -1) {
    std::shared_lock<std::shared_mutex> lock(useMutex_);
    const int fd = fd_.load();
    if (fd < 0) return closed;
    return f(fd);
  }
  // Replaces the descriptor (the old one is closed).
  void Reset(int fd);
  // Shuts down and closes; the sum of both results (0 when both succeeded or it was shut).
  int Close();
  bool IsOpen() const { return fd_.load() >= 0; }

 private:
  std::atomic<int> fd_;
  std::shared_mutex useMutex_;  // shared while a call uses fd_, exclusive to close it
};

class CWebSocketCommunication {
 public:
  // What a client asks for in Sec-WebSocket-Protocol.
  enum ProtocolType : int { kProtocolText = 0, kProtocolBinary = 1 };

  virtual ~CWebSocketCommunication() = default;
  CWebSocketCommunication(const CWebSocketCommunication&) = delete;
  CWebSocketCommunication& operator=(const CWebSocketCommunication&) = delete;

  // Opens the connection and runs the opening handshake (a server object: the server side
  // of an accepted connection; address, port and protocol are ignored). False when already
  // connected or when the handshake failed.
  bool Initialize(const std::string& address, unsigned short port, ProtocolType protocol);
  // Closes the socket at once, without a close frame; true when the connection is closed now.
  bool Finalize();
  // Blocks until one whole text message has arrived and appends it to out. Pings are
  // answered and pongs dropped meanwhile. False when the peer closed (its close frame is
  // echoed), on a protocol error (answered with a close frame of 1002, 1003, 1007 or 1009 before
  // the socket is shut), or when the connection was closed here.
  bool Read(std::ostream& out);
  // The same into out, which it replaces; a reader that keeps out from message to message
  // reuses its room.
  bool Read(std::string& out);
  // Sends the text as one message, from any thread; false when the peer took nothing within
  // kSendTimeLimit (the connection is then shut: a frame may be half written) or when the
  // connection is closed or closing.
  bool Write(const std::string& message);
  // What TryWrite did with a message.
  enum class WriteAttempt { kSent, kPartial, kNotNow, kFailed };
  // Writes the text as one message without waiting, from any thread: kSent when the whole
  // frame went out; kPartial when the socket took only part of it (the rest waits here, every
  // later frame follows it, and FlushPendingWrite sends it); kNotNow when nothing was written
  // (another thread is writing, or the socket takes nothing now); kFailed when the
  // connection is closed or closing.
  WriteAttempt TryWrite(const std::string& message);
  // Sends what TryWrite left of its frame, within kSendTimeLimit; false when the peer took
  // too little in time (the connection is then shut) or the connection is closing.
  bool FlushPendingWrite();
  // Starts the closing handshake from any thread: sends a close frame with code and reason
  // (unless either side sent one already), waits at most kCloseWaitLimit for the peer's
  // close, then closes the connection; a Read blocked meanwhile returns false. True when
  // the connection is closed now.
  bool CloseWithStatus(uint16_t code, const std::string& reason);
  bool IsConnected() const { return connected_.load(); }
  // Shuts the socket down without waiting, from any thread: whoever reads or waits on it
  // sees its end as if the peer had gone, and its owner then closes it.
  void Shutdown();
  // The peer's address (numeric, without the port) of an accepted connection; empty for a
  // client or a socket that is not IP.
  std::string GetPeerAddress() const { return peerAddress_; }
  // The Origin header of the accepted upgrade, control characters as "?"; empty when none.
  std::string GetOrigin() const { return origin_; }

  // For one thread that watches many idle connections with epoll, without reading them:
  // adds the socket, edge-triggered unless asked otherwise, with tag as the event's data, or
  // removes it. False once the connection is closed (its socket then left the set by itself).
  bool WatchWith(int epollFd, uint64_t tag, bool edgeTriggered = true);
  bool UnwatchFrom(int epollFd);
  // Whether a whole frame has arrived unread, or the header of one longer than limit, or the
  // socket has ended or failed (a read then returns at once).
  bool HasFrameWaiting(size_t limit);

  // Offset just past the first CR LF within length bytes of buffer (0 when there is none);
  // headerEnd becomes 1 when another CR LF follows at once (the header block ends there).
  static int ReadToCarrigeReturn(const char* buffer, int length, int& headerEnd);

 protected:
  // client: the side that masks its frames and expects the peer's unmasked.
  explicit CWebSocketCommunication(bool client) : client_(client) {}

  virtual int Start(const std::string& address, unsigned short port, ProtocolType protocol) = 0;
  // What Initialize does around Start, with start (0: the connection is open) in its place.
  bool Open(const std::function<int()>& start);
  virtual int Stop() = 0;
  virtual int Recieve(std::ostream& out) = 0;
  virtual int Send(const std::string& message) = 0;
  // The masking key of the next frame a client writes (called under the send lock).
  virtual uint32_t NextMask() { return 0; }

  // The steps both sides share: one whole message read (a FrameResult), and one frame
  // written under the send lock (0 sent, -1 failed or closing).
  int ReceiveMessage(std::ostream& out);
  int ReceiveMessage(std::string& message);
  int SendFrame(webSocketTools::OpCode opCode, const std::string& payload);

  CSocketHolder socket_;
  std::string peerAddress_;  // set once by the server's constructor
  std::string origin_;       // set once by the server's upgrade, before the connection is handed on

 private:
  // Writes a close frame with payload unless one was written already; true when this call
  // wrote it.
  bool SendClose(const std::string& payload);
  // Send lock held: the rest of a frame TryWrite began goes first, or the connection is
  // shut (nothing may follow half a frame). False then.
  bool SendPendingTail();
  // Ends the connection after a refused frame: a close frame with code, then what the peer
  // still sends dropped until it goes quiet or ends (bounded). Returns result.
  int FailConnection(int result, uint16_t code);
  // Tells a CloseWithStatus waiting for the peer that the reader has seen its end.
  void NotePeerDone();

  const bool client_;
  std::mutex openCloseLock_;  // Initialize and Finalize
  std::mutex receiveLock_;    // Read
  std::mutex sendLock_;       // every frame written
  bool closeSent_ = false;    // under sendLock_: no frame may follow a close frame
  std::string pendingTail_;   // under sendLock_: the unsent rest of the frame TryWrite began
  std::string frameRoom_;     // under sendLock_: where TryWrite builds its frames
  std::mutex peerMutex_;      // with peerDone_ and peerDoneChanged_
  std::condition_variable peerDoneChanged_;
  bool peerDone_ = false;  // the reader saw the peer's close, its end of stream or an error
  std::atomic<bool> connected_{false};
};
