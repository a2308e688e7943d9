// An OpenSSL BIO over a socket that writes with send(MSG_NOSIGNAL): OpenSSL's own socket BIO
// writes with write(), which raises SIGPIPE (and by default ends the process) when the TLS
// peer has closed. Used by the TLS connections of the SIP stack and of the MSRP library;
// any thread.
#pragma once

#include <openssl/bio.h>

namespace sip {

// A BIO for fd (not closed with the BIO); null when OpenSSL cannot make one.
BIO* newSendBio(int fd);

}  // namespace sip
