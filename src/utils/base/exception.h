// The utility library's exception base; the JSON and XML wrappers and property
// serialisation throw classes derived from it, and callers catch them at their boundary.
#pragma once

#include <exception>
#include <string>

namespace qtx::utils {

class ExceptionBase : public std::exception {
 public:
  explicit ExceptionBase(const std::string& message) : message_(message) {}
  ~ExceptionBase() override = default;

  const char* what() const noexcept override { return message_.c_str(); }
  std::string GetMessage() const { return message_; }

 private:
  std::string message_;
};

}  // namespace qtx::utils
