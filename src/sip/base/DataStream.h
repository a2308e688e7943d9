// An output stream that appends to a string, cheaper than std::ostringstream for the
// encoders of messages and bodies (no copy of the result, reserve up front).
// One thread per object.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "sip/base/Data.h"

namespace sip {

class DataStream : public std::ostream {
 public:
  explicit DataStream(size_t reserve = 0) : std::ostream(nullptr) {
    buf_.text->reserve(reserve);
    rdbuf(&buf_);
  }
  // Appends to target instead, which must outlive the stream: an encoder writing into a
  // message's text then needs no string of its own and no copy.
  explicit DataStream(std::string& target) : std::ostream(nullptr) {
    buf_.text = &target;
    rdbuf(&buf_);
  }
  // The text written so far; the stream is left empty.
  Data take() { return Data(std::move(*buf_.text)); }
  size_t size() const { return buf_.text->size(); }

 private:
  struct Buf : std::streambuf {
    std::string own;
    std::string* text = &own;
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) text->push_back(static_cast<char>(c));
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      text->append(s, static_cast<size_t>(n));
      return n;
    }
  };
  Buf buf_;
};

}  // namespace sip
