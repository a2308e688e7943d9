// One MSRP connection: a non-blocking stream socket carrying the MSRP messages of one
// session both ways (RFC 4975 section 5.4). CTcpConnection does plain TCP, CTlsConnection the
// same over an OpenSSL session. No thread of its own: the stack enters the descriptor into
// its select set (BuildFdSet) and calls Process after select; received bytes go straight
// into the connection's collector, queued messages are cut into the write buffer one at a
// time. Created by the transports, filed and dropped by the connection manager; touched only
// under the stack's recursive mutex.
#pragma once

#include <sys/socket.h>

#include <list>
#include <memory>

#include "msrp/msrp_collector.h"
#include "msrp/msrp_lines.h"
#include "msrp/msrp_security_handler.h"
#include "sip/base/Data.h"
#include "sip/base/FdSet.h"

namespace msrp {

// "strerror text: number" of an errno value, as every log line of the connections and
// transports shows it.
sip::Data ErrorText(int error);
// Numeric host text and port of an IPv4 or IPv6 socket address (empty and 0 otherwise).
void NumericAddress(const sockaddr& address, sip::Data& host, int& port);
// The length the socket calls take for the address's family; 0 for another family.
socklen_t AddressLength(const sockaddr& address);

class CTcpConnection {
 public:
  // Key states of the connection manager's filing.
  enum KeyState {
    KeyStateKeyed = 0,    // filed under its session's id
    KeyStateWaiting = 1,  // accepted, filed under the peer's address until a message names the session
    KeyStateLearned = 2,  // the collector has read the session id; to be re-filed
  };

  // Takes over descriptor (closed by the destructor) and reads the peer's address when the
  // socket is already connected.
  explicit CTcpConnection(int descriptor);
  virtual ~CTcpConnection();
  CTcpConnection(const CTcpConnection&) = delete;
  CTcpConnection& operator=(const CTcpConnection&) = delete;

  // One recv: the count (> 0), 0 for "try again" (EAGAIN, EINTR), -1 for an error or the
  // peer's close.
  virtual int Read(char* buffer, int size);
  // One send: the count written, 0 for EAGAIN, -1 for an error.
  virtual int Write(const char* buffer, int length);
  // Reads, writes, and reports false when the connection failed and must be dropped.
  virtual bool Process(const sip::FdSet& fdset);
  // Starts a non-blocking connect; false only for an immediate failure. address must be a
  // whole sockaddr_in (AF_INET) or sockaddr_in6 (AF_INET6).
  virtual bool Connect(const sockaddr& address);
  virtual void BuildFdSet(sip::FdSet& fdset);
  virtual void RemoveFromFdSet(sip::FdSet& fdset);

  // Queues a message for writing; never fails.
  void Send(const MsrpMessagePtr& message);
  // Turns the oldest queued message into bytes of the write buffer.
  void FillWriteBuffer();
  // Where the collector appends received messages (the stack's inbound list, not owned).
  void SetMessageQueue(MsrpMessageList* queue);

  int GetDescriptor() const { return descriptor_; }
  const sip::Data& GetPeerAddress() const { return peerAddress_; }
  int GetPeerPort() const { return peerPort_; }
  const sip::Data& GetConnectionKey() const { return connectionKey_; }
  int GetKeyState() const { return keyState_; }
  void SetKeyState(int state) { keyState_ = state; }
  bool HasPendingWrite() const { return !writeBuffer_.empty() || !writeQueue_.empty(); }

 protected:
  // The TCP pass of Process; readable says whether bytes wait (TLS also counts the bytes
  // already decrypted inside its SSL object).
  bool ProcessStream(const sip::FdSet& fdset, bool readable);
  // Appends the pending end line to the write buffer and forgets the open chunk.
  void CloseOpenChunk();

  int descriptor_;                     // owned
  sip::Data writeBuffer_;              // bytes still to be written
  MsrpMessageList writeQueue_;         // oldest first; the front is the one in the buffer
  MsrpMessageList* messageQueue_ = nullptr;  // the stack's inbound list, not owned
  sip::Data peerAddress_;              // numeric text of the peer's address
  int peerPort_ = 0;                   // host order
  sip::Data openMessageId_;            // Message-ID of a chunk written without its end line
  EndLine pendingEndLine_;             // closes the open chunk
  sip::Data connectionKey_;            // learned by the collector for accepted connections
  int keyState_ = KeyStateKeyed;
  CMsrpCollector collector_;           // reads and writes connectionKey_ and keyState_
};

class CTlsConnection : public CTcpConnection {
 public:
  // target: the name the peer must prove (empty for accepted connections); security: the
  // transport's handler, not owned, must outlive the connection.
  CTlsConnection(const sip::Data& target, MsrpSecurityHandler* security, int descriptor, bool server);
  ~CTlsConnection() override;

  int Read(char* buffer, int size) override;
  int Write(const char* buffer, int length) override;
  bool Process(const sip::FdSet& fdset) override;
  void BuildFdSet(sip::FdSet& fdset) override;

  bool IsHandshaking() const { return handshaking_; }
  bool IsServer() const { return server_; }

 private:
  // One SSL_do_handshake step: false when the handshake failed for good.
  bool Handshake();

  sip::Data target_;
  MsrpSecurityHandler* security_;  // not owned
  SSL* ssl_ = nullptr;             // owned
  bool readRetry_ = false;         // a read wanted the socket again; keeps it in the write set
  bool handshaking_ = true;
  bool handshakeWantsRead_ = false;  // the last handshake step waits for the peer's bytes
  bool server_;
};

}  // namespace msrp
