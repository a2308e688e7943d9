// Snapshot of the calling thread's OpenSSL error queue.
#include "utils/security/ssl_error_stack.h"

#include <openssl/err.h>

namespace qtx::utils::security {

// Moves error codes out of OpenSSL's per-thread queue into a vector, so that they can be kept,
// joined and printed after the queue is empty; construction drains at once, and a later Drain adds
// what has been queued since.
SslErrorStack::SslErrorStack() { Drain(); }

void SslErrorStack::Drain() {
  // ERR_get_error removes the oldest entry it returns and gives 0 once the queue is empty, which
  // ends the loop.
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    codes_.push_back(code);
  }
}

void SslErrorStack::Append(const SslErrorStack& other) {
  codes_.insert(codes_.end(), other.codes_.begin(), other.codes_.end());
}

std::string SslErrorStack::ToString() const {
  std::string text = "SSL Error Stack:\n";
  for (unsigned long code : codes_) {
    text += "    ";
    text += SslErrorString(code);
  }
  return text;
}

std::ostream& operator<<(std::ostream& os, const SslErrorStack& stack) {
  return os << stack.ToString();
}

std::string SslErrorString(unsigned long code) {
  char buffer[256] = {};
  ERR_error_string_n(code, buffer, sizeof(buffer));
  return buffer;
}

int SslErrorLibrary(unsigned long code) { return ERR_GET_LIB(code); }
int SslErrorFunction(unsigned long) { return 0; }
int SslErrorReason(unsigned long code) { return ERR_GET_REASON(code); }

}  // namespace qtx::utils::security
