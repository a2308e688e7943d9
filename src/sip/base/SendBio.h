// An OpenSSL BIO over a socket that writes with send(MSG_NOSIGNAL): OpenSSL's own socket BIO
// writes with write(), which raises SIGPIPE (and by default ends the process) when the TLS
// peer has closed. Used by the TLS connections of the SIP stack and of the MSRP library,
// and by the blocking TLS peers of the tests; any thread.
#pragma once

#include <openssl/bio.h>

namespace sip {

// A BIO for fd (not closed with the BIO); null when OpenSSL cannot make one. Its calls never
// wait, unless wait is set: then the socket's own mode decides (a blocking socket blocks).
BIO* newSendBio(int fd, bool wait = false);

}  // namespace sip
