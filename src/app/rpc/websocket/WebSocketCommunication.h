// CWebSocketCommunication: one WebSocket connection (RFC 6455), one text frame per message.
// Its public face (Initialize, Finalize, Read, Write) serialises each kind of operation by a
// lock of its own, so one thread may read while another writes and a third closes; the
// derived server and client supply the virtual steps. CSocketHolder keeps the descriptor
// valid for as long as an operation uses it.
#pragma once

#include <atomic>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>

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

  CWebSocketCommunication() = default;
  virtual ~CWebSocketCommunication() = default;
  CWebSocketCommunication(const CWebSocketCommunication&) = delete;
  CWebSocketCommunication& operator=(const CWebSocketCommunication&) = delete;

  // Opens the connection and runs the opening handshake (a server object: the server side
  // of an accepted connection; address, port and protocol are ignored). False when already
  // connected or when the handshake failed.
  bool Initialize(const std::string& address, unsigned short port, ProtocolType protocol);
  // Closes the socket; true when the connection is closed now.
  bool Finalize();
  // Blocks until one whole text message has arrived and appends it to out.
  bool Read(std::ostream& out);
  // Sends the text as one message.
  bool Write(const std::string& message);
  bool IsConnected() const { return connected_.load(); }

  // Offset just past the first CR LF within length bytes of buffer (0 when there is none);
  // headerEnd becomes 1 when another CR LF follows at once (the header block ends there).
  static int ReadToCarrigeReturn(const char* buffer, int length, int& headerEnd);

 protected:
  virtual int Start(const std::string& address, unsigned short port, ProtocolType protocol) = 0;
  virtual int Stop() = 0;
  virtual int Recieve(std::ostream& out) = 0;
  virtual int Send(const std::string& message) = 0;

  // The frame steps both sides share: one frame read from socket (-2 when the peer closed),
  // and a whole frame written (0 sent, -1 failed).
  static int ReceiveFrame(CSocketHolder& socket, std::ostream& out, bool masked);
  static int SendFrame(CSocketHolder& socket, const std::string& frame);

 private:
  std::mutex openCloseLock_;  // Initialize and Finalize
  std::mutex receiveLock_;    // Read
  std::mutex sendLock_;       // Write
  std::atomic<bool> connected_{false};
};
