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

  // Calls write(stream) with a stream that appends to target. It is the thread's own stream
  // unless that one is in use further up (an encoder inside an encoder): setting up a stream
  // (its locale) cost more than encoding most headers, and a message is encoded header by
  // header. The stream starts as a new one would (no error, no format flags set).
  template <typename Write>
  static void AppendTo(std::string& target, Write&& write);

 private:
  struct ThreadStream;
  static ThreadStream& threadStream();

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

struct DataStream::ThreadStream {
  DataStream stream;
  bool busy = false;  // lent to a caller further up this thread's stack
};

inline DataStream::ThreadStream& DataStream::threadStream() {
  thread_local ThreadStream slot;
  return slot;
}

// Defined here: the body uses ThreadStream, complete only after the class.
template <typename Write>
void DataStream::AppendTo(std::string& target, Write&& write) {
  ThreadStream& slot = threadStream();
  DataStream& shared = slot.stream;
  bool& busy = slot.busy;
  if (busy) {
    DataStream own(target);
    write(static_cast<std::ostream&>(own));
    return;
  }
  struct Lease {
    DataStream& s;
    bool& busy;
    ~Lease() {
      s.buf_.text = &s.buf_.own;
      busy = false;
    }
  } lease{shared, busy};
  busy = true;
  shared.buf_.text = &target;
  shared.clear();
  shared.flags(std::ios_base::skipws | std::ios_base::dec);
  shared.width(0);
  shared.precision(6);
  shared.fill(' ');
  write(static_cast<std::ostream&>(shared));
}

}  // namespace sip
