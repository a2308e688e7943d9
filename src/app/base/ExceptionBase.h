// qtx::exception::Base: the base of the exceptions the application layer throws inside one
// operation and catches at its boundary. The message is kept as UTF-16 and offered as UTF-8
// through what(). Any thread.
#pragma once

#include <exception>
#include <string>

#include "app/framework/TextConvert.h"

namespace qtx::exception {

class Base : public std::exception {
 public:
  explicit Base(const std::u16string& message) : message_(message), utf8_(U16ToUTF8(message)) {}
  ~Base() override = default;

  std::u16string GetMessage() const { return message_; }
  // Valid as long as the exception exists; empty when the message is not valid UTF-16.
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::u16string message_;
  std::string utf8_;  // made once, so what() neither allocates nor throws
};

}  // namespace qtx::exception
