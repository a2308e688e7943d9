// Root of the SIP stack's exceptions (parse errors, value errors of engine types).
// Used by every library linking sip_base; thrown and caught inside the libraries only.
// Any thread.
#pragma once

#include <exception>
#include <ostream>
#include <string>

#include "sip/base/Data.h"

namespace sip {

class BaseException : public std::exception {
 public:
  // message: what went wrong; file/line: where it was raised, for the log.
  BaseException(const Data& message, const Data& file, int line);
  ~BaseException() override = default;

  virtual const char* name() const noexcept { return "BaseException"; }
  const Data& getMessage() const noexcept { return message_; }
  const Data& getFile() const noexcept { return file_; }
  int getLine() const noexcept { return line_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Data message_;
  Data file_;
  int line_;
};

std::ostream& operator<<(std::ostream& os, const BaseException& e);

}  // namespace sip
