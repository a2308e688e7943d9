// MSRP TCP and TLS connections: non-blocking reads into the collector, writes of the queued
// messages with partial progress kept, chunks streamed without their end line, and for TLS
// the handshake with the certificate store's checks. Runs under the stack's mutex.
#include "msrp/msrp_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "msrp/msrp_log.h"
#include "msrp/msrp_message.h"
#include "sip/base/SendBio.h"

namespace msrp {

namespace {

// Logs and empties this thread's OpenSSL error queue: left behind, an old entry would make
// the next SSL_get_error on any connection of this thread report a failure of its own.
void DrainSslErrors(bool sayWhenEmpty) {
  const char* file = nullptr;
  int line = 0;
  bool any = false;
  while (unsigned long code = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) {
    any = true;
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    MSRP_DEBUG_LOG(text);
    MSRP_DEBUG_LOG("Error code = " << code << " file = " << (file ? file : "") << " line = " << line);
  }
  if (!any && sayWhenEmpty) MSRP_DEBUG_LOG("no reason found with ERR_get_error_line");
}

const char* SslErrorName(int code) {
  switch (code) {
    case SSL_ERROR_NONE: return "SSL_ERROR_NONE";
    case SSL_ERROR_SSL: return "SSL_ERROR_SSL";
    case SSL_ERROR_WANT_READ: return "SSL_ERROR_WANT_READ";
    case SSL_ERROR_WANT_WRITE: return "SSL_ERROR_WANT_WRITE";
    case SSL_ERROR_WANT_X509_LOOKUP: return "SSL_ERROR_WANT_X509_LOOKUP";
    case SSL_ERROR_SYSCALL: return "SSL_ERROR_SYSCALL";
    case SSL_ERROR_ZERO_RETURN: return "SSL_ERROR_ZERO_RETURN";
    case SSL_ERROR_WANT_CONNECT: return "SSL_ERROR_WANT_CONNECT";
    case SSL_ERROR_WANT_ACCEPT: return "SSL_ERROR_WANT_ACCEPT";
    default: return "unknown SSL error";
  }
}

// The SSL_get_error results after which the same call is simply made again later.
bool SslWillRetry(int code) {
  return code == SSL_ERROR_NONE || code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE;
}

bool IsSendChunk(const CMsrpMessage& m) { return m.Exists(h_MessageId) && m.Exists(h_ByteRange); }

}  // namespace

sip::Data ErrorText(int error) { return sip::Data(std::strerror(error)) + ": " + sip::Data(error); }

void NumericAddress(const sockaddr& address, sip::Data& host, int& port) {
  char buffer[INET6_ADDRSTRLEN] = {0};
  port = 0;
  if (address.sa_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, buffer, sizeof(buffer));
    port = ntohs(v4.sin_port);
  } else if (address.sa_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, buffer, sizeof(buffer));
    port = ntohs(v6.sin6_port);
  }
  host = buffer;
}

socklen_t AddressLength(const sockaddr& address) {
  switch (address.sa_family) {
    case AF_INET:
      return sizeof(sockaddr_in);
    case AF_INET6:
      return sizeof(sockaddr_in6);
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------
// TCP

CTcpConnection::CTcpConnection(int descriptor)
    : descriptor_(descriptor), collector_(&connectionKey_, &keyState_) {
  MSRP_DEBUG_LOG("TcpConnection " << this << " fd= " << descriptor_);
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  if (::getpeername(descriptor_, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
    NumericAddress(reinterpret_cast<const sockaddr&>(peer), peerAddress_, peerPort_);
  }
}

CTcpConnection::~CTcpConnection() {
  MSRP_DEBUG_LOG("~TcpConnection " << this << " fd= " << descriptor_);
  if (descriptor_ >= 0) ::close(descriptor_);
}

int CTcpConnection::Read(char* buffer, int size) {
  const ssize_t n = ::recv(descriptor_, buffer, static_cast<size_t>(size), 0);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) {
    MSRP_DEBUG_LOG("Connection closed by remote host on " << descriptor_);
    return -1;
  }
  const int e = errno;
  if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK) return 0;
  MSRP_DEBUG_LOG("Failed read on " << descriptor_ << " " << ErrorText(e));
  return -1;
}

int CTcpConnection::Write(const char* buffer, int length) {
  // MSG_NOSIGNAL: a peer that has gone away must fail this connection, not raise SIGPIPE and
  // end the whole process.
  const ssize_t n = ::send(descriptor_, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  const int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) return 0;
  MSRP_DEBUG_LOG("Failed write on " << descriptor_ << " " << ErrorText(e));
  return -1;
}

bool CTcpConnection::Connect(const sockaddr& address) {
  sip::Data host;
  int port = 0;
  NumericAddress(address, host, port);
  const socklen_t length = AddressLength(address);
  const int result = length ? ::connect(descriptor_, &address, length) : -1;
  const int e = length ? errno : EAFNOSUPPORT;
  if (result == 0 || e == EINPROGRESS || e == EAGAIN) {
    peerAddress_ = host;
    peerPort_ = port;
    return true;
  }
  MSRP_DEBUG_LOG("Error on TCP connect to " << host << ":" << port << ", " << ErrorText(e));
  return false;
}

void CTcpConnection::BuildFdSet(sip::FdSet& fdset) {
  fdset.setRead(descriptor_);
  fdset.setExcept(descriptor_);
  if (HasPendingWrite()) fdset.setWrite(descriptor_);
}

void CTcpConnection::RemoveFromFdSet(sip::FdSet& fdset) { fdset.clear(descriptor_); }

void CTcpConnection::Send(const MsrpMessagePtr& message) {
  if (!message) return;
  MSRP_STACK_LOG("Adding outgoing message:\n\n" << message->ToLogData());
  writeQueue_.push_back(message);
}

void CTcpConnection::SetMessageQueue(MsrpMessageList* queue) {
  messageQueue_ = queue;
  collector_.SetMessageQueue(queue);
}

bool CTcpConnection::Process(const sip::FdSet& fdset) { return ProcessStream(fdset, fdset.readyToRead(descriptor_)); }

bool CTcpConnection::ProcessStream(const sip::FdSet& fdset, bool readable) {
  if (!sip::FdSet::valid(descriptor_)) {
    // No socket to watch, so nothing would ever be read or written: fail it rather than keep
    // a dead connection filed for ever.
    MSRP_DEBUG_LOG("Connection without a descriptor (" << descriptor_ << ")");
    return false;
  }
  if (readable) {
    char* space = nullptr;
    int size = 0;
    if (!collector_.GetBuffer(space, size)) return false;
    const int n = Read(space, size);
    if (n < 0) return false;
    // The collector's own verdict is its business: a collector in Error stops delivering and
    // the connection fails once its buffer is full.
    if (n > 0) collector_.Process(n);
  }

  if (fdset.hasException(descriptor_)) {
    MSRP_DEBUG_LOG("Got exception on " << descriptor_ << " " << ErrorText(errno));
    return false;
  }

  if (!writeQueue_.empty() && writeBuffer_.empty()) FillWriteBuffer();
  if (writeQueue_.empty() && writeBuffer_.empty()) return true;

  if (fdset.readyToWrite(descriptor_)) {
    // An empty fill (a continuation without body bytes) needs no system call.
    const int n = writeBuffer_.empty() ? 0 : Write(writeBuffer_.data(), static_cast<int>(writeBuffer_.size()));
    if (n < 0) {
      MSRP_DEBUG_LOG("Failed write on " << descriptor_);
      return false;
    }
    if (static_cast<size_t>(n) >= writeBuffer_.size()) {
      writeBuffer_.clear();
      if (!writeQueue_.empty()) {
        MsrpMessagePtr sent = writeQueue_.front();
        writeQueue_.pop_front();
        MSRP_STACK_LOG("Outgoing message sent:\n\n" << sent->ToLogData());
        sent->state() = MessageSent;
      }
    } else if (n > 0) {
      writeBuffer_ = writeBuffer_.substr(static_cast<size_t>(n));
    }
  }
  return true;
}

void CTcpConnection::CloseOpenChunk() {
  MSRP_DEBUG_LOG("Adding end line to write buffer:\n\n" << pendingEndLine_ << "\n");
  writeBuffer_ += pendingEndLine_.ToData();
  openMessageId_.clear();
}

void CTcpConnection::FillWriteBuffer() {
  if (writeQueue_.empty()) return;
  const CMsrpMessage& m = *writeQueue_.front();

  if (IsSendChunk(m)) {
    const sip::Data& messageId = m.Header(h_MessageId)->value();
    if (!openMessageId_.empty() && messageId == openMessageId_) {
      // Continues the open chunk: body bytes only, and the end line once the flag says so.
      writeBuffer_ += m.body();
      if (m.endLine().flag() == '+') return;
      pendingEndLine_.flag() = m.endLine().flag();
      CloseOpenChunk();
      return;
    }
    if (!openMessageId_.empty()) CloseOpenChunk();
    if (!m.Header(h_ByteRange)->endKnown() && m.endLine().flag() == '+') {
      writeBuffer_ += m.ToDataWithoutEndLine();
      pendingEndLine_ = m.endLine();
      openMessageId_ = messageId;
      MSRP_DEBUG_LOG("Adding partial message to write buffer:\n\n" << m.ToLogData());
      return;
    }
  } else if (!openMessageId_.empty()) {
    CloseOpenChunk();
  }
  MSRP_DEBUG_LOG("Adding full message to write buffer:\n\n" << m.ToLogData());
  writeBuffer_ += m.ToData();
}

// ---------------------------------------------------------------------------------------
// TLS

CTlsConnection::CTlsConnection(const sip::Data& target, MsrpSecurityHandler* security, int descriptor, bool server)
    : CTcpConnection(descriptor), target_(target), security_(security), server_(server) {
  SSL_CTX* context = security_ ? security_->GetSslContext() : nullptr;
  if (context) ssl_ = SSL_new(context);
  // OpenSSL's own socket BIO writes with write(): a peer that has closed would raise SIGPIPE
  // and end the process. This one sends with MSG_NOSIGNAL.
  BIO* bio = ssl_ ? sip::newSendBio(descriptor_) : nullptr;
  if (!bio) {
    // Without an SSL object the connection can carry nothing: it fails on its first pass.
    MSRP_DEBUG_LOG("TLS connection without an SSL object on " << descriptor_);
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    DrainSslErrors(false);
    return;
  }
  SSL_set_bio(ssl_, bio, bio);
  security_->PrepareSsl(ssl_, target_, server_);
  if (server_) {
    SSL_set_verify(ssl_, SSL_VERIFY_NONE, nullptr);
    SSL_set_accept_state(ssl_);
  } else {
    SSL_set_verify(ssl_, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, nullptr);
    SSL_set_connect_state(ssl_);
  }
}

CTlsConnection::~CTlsConnection() {
  if (ssl_) SSL_free(ssl_);
}

void CTlsConnection::BuildFdSet(sip::FdSet& fdset) {
  fdset.setRead(descriptor_);
  // Decrypted bytes already inside the SSL object never make the socket readable again:
  // the write set wakes select at once so that the next pass reads them.
  const bool pending = ssl_ && !handshaking_ && SSL_pending(ssl_) > 0;
  // A handshake waiting for the peer's bytes stays out of the write set: a socket is nearly
  // always writable, so a silent peer would keep select from ever sleeping.
  const bool handshakeStep = handshaking_ && !handshakeWantsRead_;
  // Queued messages count too: a server connection whose peer is silent would otherwise keep
  // what the session queued (a chat message of the answering side) until the peer sent again.
  const bool queued = !handshaking_ && HasPendingWrite();
  if (queued || readRetry_ || handshakeStep || pending) fdset.setWrite(descriptor_);
}

bool CTlsConnection::Process(const sip::FdSet& fdset) {
  if (!ssl_) return false;
  if (handshaking_) {
    const bool ready = handshakeWantsRead_ ? fdset.readyToRead(descriptor_) : fdset.readyToWrite(descriptor_);
    if (!ready) return true;
    if (!Handshake()) return false;
    if (handshaking_) return true;
  }
  // A read retry gets one pass with the socket in the write set; kept for ever it would keep
  // select from ever waiting (TLS 1.3 session tickets alone set it on every client).
  if (fdset.readyToWrite(descriptor_)) readRetry_ = false;
  return ProcessStream(fdset, fdset.readyToRead(descriptor_) || SSL_pending(ssl_) > 0);
}

bool CTlsConnection::Handshake() {
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_);
  if (result > 0) {
    MSRP_DEBUG_LOG("TLS connected");
    handshaking_ = false;
    return security_->ConfirmPeerCert(ssl_, target_, server_);
  }
  const int e = errno;
  const int code = SSL_get_error(ssl_, result);
  switch (code) {
    case SSL_ERROR_WANT_READ:
      MSRP_DEBUG_LOG("TLS handshake want read");
      handshakeWantsRead_ = true;
      return true;
    case SSL_ERROR_WANT_WRITE:
      MSRP_DEBUG_LOG("TLS handshake want write");
      handshakeWantsRead_ = false;
      return true;
    case SSL_ERROR_WANT_X509_LOOKUP:
      MSRP_DEBUG_LOG("Try later / SSL_ERROR_WANT_X509_LOOKUP");
      return true;
    case SSL_ERROR_ZERO_RETURN:
      MSRP_DEBUG_LOG("TLS connection closed cleanly");
      return true;
    case SSL_ERROR_WANT_CONNECT:
      MSRP_DEBUG_LOG("BIO not connected, try later");
      return true;
    case SSL_ERROR_WANT_ACCEPT:
      MSRP_DEBUG_LOG("TLS connection want accept");
      return true;
    case SSL_ERROR_SYSCALL:
      if (e == EAGAIN || e == EINTR) {
        MSRP_DEBUG_LOG("try later");
        return true;
      }
      MSRP_DEBUG_LOG("socket error " << e);
      DrainSslErrors(false);
      return false;
    case SSL_ERROR_SSL: {
      MSRP_DEBUG_LOG("SSL cipher or certificate failure SSL_ERROR_SSL");
      X509* peer = SSL_get1_peer_certificate(ssl_);
      const long verify = SSL_get_verify_result(ssl_);
      // OpenSSL 3 keeps no peer certificate when its verification failed; a verification
      // result other than OK still says that one was received.
      if (peer || verify != X509_V_OK) {
        MSRP_DEBUG_LOG("a certificate was received from the peer");
        if (verify != X509_V_OK) {
          MSRP_DEBUG_LOG("peer certificate validation failure: " << X509_verify_cert_error_string(verify));
          MSRP_DEBUG_LOG(
              "additional validation checks may have failed but only one is ever logged - please check peer "
              "certificate carefully");
        } else {
          MSRP_DEBUG_LOG("peer supplied a ceritifcate, but it has not been checked or it was checked successfully");
        }
        if (peer) X509_free(peer);
      } else {
        MSRP_DEBUG_LOG(
            "protocol did not reach certificate exchange phase, peer does not have a certificate or the certificate "
            "was not accepted");
      }
      break;
    }
    default:
      MSRP_DEBUG_LOG("unrecognised/unhandled SSL_get_error result: " << code);
      break;
  }
  MSRP_DEBUG_LOG("TLS handshake failed ");
  DrainSslErrors(true);
  if (!server_) security_->ReportCertificateFailure(ssl_, target_, false);
  return false;
}

int CTlsConnection::Read(char* buffer, int size) {
  ERR_clear_error();
  int result = SSL_read(ssl_, buffer, size);
  MSRP_DEBUG_LOG("SSL_read returned " << result << " bytes ["
                                      << std::string_view(buffer, result > 0 ? static_cast<size_t>(result) : 0)
                                      << "]");
  if (result > 0) {
    const int pending = SSL_pending(ssl_);
    if (pending > 0 && result + pending < size) {
      const int more = SSL_read(ssl_, buffer + result, pending);
      MSRP_DEBUG_LOG("SSL_read returned  " << more << " bytes ["
                                           << std::string_view(buffer + result, more > 0 ? static_cast<size_t>(more) : 0)
                                           << "]");
      if (more > 0) result += more;
    }
    MSRP_STACK_LOG("SSL BytesRead = " << result);
    return result;
  }
  const int code = SSL_get_error(ssl_, result);
  if (SslWillRetry(code)) {
    MSRP_DEBUG_LOG("Got TLS read got condition of " << code);
    readRetry_ = true;
    return 0;
  }
  MSRP_DEBUG_LOG("Got TLS read ret = " << result << " error = " << code << " " << SslErrorName(code)
                                       << (code == SSL_ERROR_SYSCALL
                                               ? " - intermediate certificates may be missing from local PEM file"
                                               : ""));
  DrainSslErrors(false);
  return -1;
}

int CTlsConnection::Write(const char* buffer, int length) {
  ERR_clear_error();
  const int result = SSL_write(ssl_, buffer, length);
  if (result >= 0) {
    MSRP_STACK_LOG("Did TLS write " << result << " " << length << " [["
                                    << std::string_view(buffer, static_cast<size_t>(result)) << "]]");
    return result;
  }
  const int code = SSL_get_error(ssl_, result);
  if (SslWillRetry(code)) {
    MSRP_DEBUG_LOG("Got TLS write got condition of " << code);
    return 0;
  }
  DrainSslErrors(false);
  MSRP_DEBUG_LOG("Got TLS write error = " << code << " ret = " << result);
  return -1;
}

}  // namespace msrp
