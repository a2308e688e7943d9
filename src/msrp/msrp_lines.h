// First and last lines of an MSRP message (RFC 4975 section 7.1): the start line of a
// request ("MSRP tid SEND") or response ("MSRP tid 200 OK"), the end line
// ("-------tid$"), and the table of method names. Used by the message, the collector and
// the sessions. One thread per object; the method table is constant.
#pragma once

#include <cstddef>
#include <iosfwd>

#include "sip/base/Data.h"

namespace msrp {

// Bit values, so that callers can test a message against a set of methods. RESPONSE is no
// wire method: every response carries it, so a switch over the method sees responses too.
enum MethodType {
  SEND = 1,
  AUTH = 2,
  REPORT = 4,
  RESPONSE = 8,
  NICKNAME = 16,
};

// Text of a method code; empty for any other value.
const sip::Data& MethodName(int method);

struct MethodEntry {
  const char* name;
  int code;  // a MethodType
};

// Exact, case-sensitive lookup of the five method texts.
class MsrpMethodHash {
 public:
  static unsigned int hash(const char* str, size_t len);
  // The entry of a text of 4 to 8 characters, or null.
  static const MethodEntry* Lookup(const char* str, size_t len);
  static const MethodEntry* Lookup(const sip::Data& text) { return Lookup(text.data(), text.size()); }
};

// Text that opens an end line, followed directly by the transaction id.
extern const char* const EndLineMarker;  // "-------"

class StartLine {
 public:
  StartLine() = default;
  explicit StartLine(const sip::Data& line);
  // A request.
  StartLine(const sip::Data& transactionId, const MethodEntry* method);
  // A response.
  StartLine(const sip::Data& transactionId, int statusCode, const sip::Data& comment);

  // Reads a start line; text past its CRLF is ignored. Never throws: a failure is logged.
  void parse(const sip::Data& line);

  // "MSRP tid METHOD" or "MSRP tid code comment", without CRLF.
  void Encode(std::ostream& os) const;
  sip::Data ToData() const;

  bool& request() { return m_request; }
  bool request() const { return m_request; }
  sip::Data& transactionId() { return m_transactionId; }
  const sip::Data& transactionId() const { return m_transactionId; }
  int& statusCode() { return m_statusCode; }
  int statusCode() const { return m_statusCode; }
  sip::Data& comment() { return m_comment; }
  const sip::Data& comment() const { return m_comment; }
  const MethodEntry* method() const { return m_method; }
  void setMethod(const MethodEntry* method) { m_method = method; }
  // The method code, 0 when the method is unknown.
  int methodType() const { return m_method ? m_method->code : 0; }

 private:
  bool m_request = false;
  sip::Data m_transactionId;
  int m_statusCode = 0;                  // responses
  sip::Data m_comment;                   // responses: the reason phrase
  const MethodEntry* m_method = nullptr; // null when the method text is unknown
};

std::ostream& operator<<(std::ostream& os, const StartLine& line);

class EndLine {
 public:
  EndLine() = default;
  EndLine(const sip::Data& transactionId, char flag);
  explicit EndLine(const sip::Data& line);
  EndLine(const EndLine&) = default;
  EndLine& operator=(const EndLine&) = default;

  // Reads an end line including its closing CRLF. Never throws: a failure is logged and
  // leaves the end line as it was.
  void parse(const sip::Data& line);

  bool IsEmpty() const { return m_flag == 0 && m_transactionId.empty(); }
  void Clear() {
    m_flag = 0;
    m_transactionId.clear();
  }

  // CRLF "-------" tid flag CRLF, or nothing when the transaction id is empty.
  void Encode(std::ostream& os) const;
  sip::Data ToData() const;

  sip::Data& transactionId() { return m_transactionId; }
  const sip::Data& transactionId() const { return m_transactionId; }
  char& flag() { return m_flag; }
  char flag() const { return m_flag; }

 private:
  sip::Data m_transactionId;
  char m_flag = 0;  // '$' complete, '+' more chunks follow, '#' aborted; 0 when empty
};

std::ostream& operator<<(std::ostream& os, const EndLine& line);

}  // namespace msrp
