// A snapshot of the calling thread's OpenSSL error queue, for log lines and for telling
// certificate-loading failures apart. Used by the certificate stores and the SIP TLS layer.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qtx::utils::security {

class SslErrorStack {
 public:
  // Drains this thread's OpenSSL error queue into the stack, oldest first.
  SslErrorStack();

  // Appends the errors queued since, oldest first.
  void Drain();
  // Appends another stack's codes.
  void Append(const SslErrorStack& other);

  const std::vector<unsigned long>& Codes() const { return codes_; }
  bool Empty() const { return codes_.empty(); }

  // "SSL Error Stack:\n" then "    " + OpenSSL's string for each code.
  std::string ToString() const;

 private:
  std::vector<unsigned long> codes_;  // oldest first
};

std::ostream& operator<<(std::ostream& os, const SslErrorStack& stack);

// OpenSSL's error string for one code (at most 255 characters).
std::string SslErrorString(unsigned long code);

// Parts of a packed OpenSSL error code, through OpenSSL's own macros (the packing of OpenSSL 3
// differs from 1.1). OpenSSL 3 no longer records functions: the function part is always 0.
int SslErrorLibrary(unsigned long code);
int SslErrorFunction(unsigned long code);
int SslErrorReason(unsigned long code);

}  // namespace qtx::utils::security
