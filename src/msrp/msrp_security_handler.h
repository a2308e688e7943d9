// What an MSRP TLS connection needs from the application's certificate store: the SSL
// context to create connections from, the per-connection set-up, the report of a failed
// client handshake and the check of the peer's certificate after a handshake. The engine's
// security object implements it; transports and connections hold a pointer, never own it.
// Called on the thread that drives the MSRP stack, under the stack's mutex.
#pragma once

#include <openssl/ssl.h>

#include "sip/base/Data.h"

namespace msrp {

class MsrpSecurityHandler {
 public:
  virtual ~MsrpSecurityHandler() = default;

  // The context every MSRP TLS connection is created from; must be valid.
  virtual SSL_CTX* GetSslContext() = 0;

  // Once per connection, after the socket is attached and before the verify mode and the
  // accept/connect state are set; records target as the name the peer must prove.
  virtual void PrepareSsl(SSL* ssl, const sip::Data& target, bool server) = 0;

  // A client handshake that failed (SSL_ERROR_SSL or an unknown error): lets the store log
  // what it knows of the peer's certificate. The connection fails whatever this returns.
  virtual bool ReportCertificateFailure(SSL* ssl, const sip::Data& target, bool server) = 0;

  // After a successful handshake: true keeps the connection, false fails it.
  virtual bool ConfirmPeerCert(SSL* ssl, const sip::Data& target, bool server) = 0;
};

}  // namespace msrp
