// Bounds-checked cursor over a text or octet buffer, the base of every SIP stack parser
// (URIs, headers, SDP, bodies) and of the engine's own parsers (codec fmtp, crypto
// attributes, SMS TPDUs). It never reads outside [start, end) and reports every overrun as a
// ParseException: "unexpected eof" (an octet read at the end), "skipped over eof" (a skip
// from the end), "skipped eof" (a skip of a given length past the end). One thread per object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/base/Data.h"
#include "sip/base/ParseException.h"

namespace sip {

class ParseBuffer {
 public:
  // The buffer is not copied: it must outlive the ParseBuffer. errorContext names what is
  // parsed ("Uri", "SdpContents", ...) and goes into every ParseException.
  ParseBuffer(const char* buffer, size_t length, const Data& errorContext = Data::Empty);
  // Same, with a context that lives at least as long as the cursor (a literal): it is only
  // turned into a Data when an error needs it, which keeps short parses cheap.
  ParseBuffer(const char* buffer, size_t length, const char* errorContext) noexcept
      : start_(buffer ? buffer : ""), pos_(start_), end_(start_ + (buffer ? length : 0)),
        contextText_(errorContext ? errorContext : "") {}
  explicit ParseBuffer(const Data& data, const Data& errorContext = Data::Empty);
  ParseBuffer(const ParseBuffer&) = default;
  ParseBuffer& operator=(const ParseBuffer&) = default;

  static const char* const Whitespace;     // " \t"
  static const char* const ParamTerm;      // ";?"
  static const char* const ParamTermOrEnd;

  const char* start() const noexcept { return start_; }
  const char* end() const noexcept { return end_; }
  const char* position() const noexcept { return pos_; }
  size_t offset() const noexcept { return static_cast<size_t>(pos_ - start_); }
  size_t remaining() const noexcept { return static_cast<size_t>(end_ - pos_); }
  bool eof() const noexcept { return pos_ >= end_; }
  bool bof() const noexcept { return pos_ <= start_; }
  const Data& errorContext() const;

  // The octet at the cursor; "unexpected eof" at the end.
  char current() const;
  char operator*() const { return current(); }
  // The octet at the cursor, then advance; "unexpected eof" at the end.
  unsigned char octet();
  // The current octet when not at the end, else 0 (for look-ahead tests without throwing).
  char peek() const noexcept { return pos_ < end_ ? *pos_ : '\0'; }
  // Moves the cursor to p, which must lie within [start, end].
  void reset(const char* p) {
    if (p < start_ || p > end_) failResetOutOfRange();
    pos_ = p;
  }

  // The cursor steps below are defined inline: the parsers call them for nearly every octet.
  const char* skipChar() {                   // "skipped over eof" at the end
    if (pos_ >= end_) failSkippedOverEof();
    return ++pos_;
  }
  const char* skipChar(char c) {             // also "expected 'c'" when another octet is there
    if (pos_ >= end_) failSkippedOverEof();
    if (*pos_ != c) failExpected(c);
    return ++pos_;
  }
  const char* skipChars(const char* cs);     // the exact sequence cs
  const char* skipChars(const Data& cs);
  const char* skipN(size_t n);               // "skipped eof" when fewer than n octets are left
  const char* skipWhitespace() {             // space and tab
    while (pos_ < end_ && (*pos_ == ' ' || *pos_ == '\t')) ++pos_;
    return pos_;
  }
  const char* skipLWS();                     // space, tab and CRLF/CR/LF followed by space or tab
  const char* skipNonWhitespace();
  const char* skipToChar(char c);            // to c or the end
  const char* skipToChars(const char* cs);   // to the first octet of the sequence cs, or the end
  const char* skipToChars(const Data& cs);
  const char* skipToOneOf(const char* cs);   // to any octet of cs, or the end
  const char* skipToOneOf(const char* cs1, const char* cs2);
  const char* skipToEndQuote(char quote = '"');  // to the closing quote, honouring backslash escapes
  const char* skipToEnd() noexcept { pos_ = end_; return pos_; }
  const char* skipBackChar();                // "backed over beginning" at the start
  const char* skipBackChar(char c);
  const char* skipBackWhitespace();
  const char* skipBackToChar(char c);        // to just after the previous c, or the start

  // Text from 'from' (an earlier cursor position) to the cursor.
  Data data(const char* from) const;
  void data(Data& out, const char* from) const;
  // Same, with %XX escapes decoded.
  Data dataUnescaped(const char* from) const;

  // Decimal readers: one optional sign for integer(), a digit is required ("expected a
  // digit"), a value out of range fails ("overflow").
  int integer();
  uint8_t uInt8();
  uint16_t uInt16();
  uint32_t uInt32();
  uint64_t uInt64();
  float floatVal();
  // q-value "0", "1", "0.5", "0.125" as thousandths 0..1000.
  int qVal();

  void assertEof() const;
  void assertNotEof() const;
  [[noreturn]] void fail(const char* file, int line, const Data& detail = Data::Empty) const;

 private:
  [[noreturn]] void failSkippedOverEof() const;
  [[noreturn]] void failResetOutOfRange() const;
  [[noreturn]] void failExpected(char c) const;

  const char* start_;
  const char* pos_;
  const char* end_;
  mutable Data context_;
  mutable const char* contextText_ = nullptr;  // not yet copied into context_
};

}  // namespace sip
