// Parse error of any SIP stack parser: a message, the context it happened in (the field or
// class being parsed) and the source location. Thrown by ParseBuffer and every parser built
// on it; callers catch it at their edge. Any thread.
#pragma once

#include "sip/base/BaseException.h"

namespace sip {

class ParseException : public BaseException {
 public:
  ParseException(const Data& message, const Data& context, const Data& file, int line, long offset = -1)
      : BaseException(message, file, line), context_(context), offset_(offset) {}
  const char* name() const noexcept override { return "ParseException"; }
  const Data& getContext() const noexcept { return context_; }
  // Byte offset in the parsed text where the error was found, -1 when unknown.
  long getOffset() const noexcept { return offset_; }

 private:
  Data context_;
  long offset_;
};

}  // namespace sip
