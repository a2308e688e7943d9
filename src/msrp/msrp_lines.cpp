// Method table, start line and end line of MSRP messages; see msrp_lines.h.
#include "msrp/msrp_lines.h"

#include <cstring>
#include <ostream>
#include <sstream>

#include "msrp/msrp_log.h"
#include "sip/base/ParseBuffer.h"

namespace msrp {

// Turns the first and last lines of an MSRP message into objects and back, and maps method texts
// to their codes. Lookups go through a small constant hash table whose entries are shared by
// pointer, so start lines hold a method without owning it. The two parsers catch parse exceptions
// and log them, so a caller has to judge the outcome from the fields. Encoding mirrors parsing,
// except that the end line also writes the CRLF that closes whatever precedes it.
const char* const EndLineMarker = "-------";

namespace {

// MethodSlot addresses these rows by index, so reordering them means changing its table too.
const MethodEntry kMethods[] = {
    {"SEND", SEND}, {"AUTH", AUTH}, {"REPORT", REPORT}, {"RESPONSE", RESPONSE}, {"NICKNAME", NICKNAME},
};

// Slots of the method table by MsrpMethodHash::hash; null where no method falls.
constexpr unsigned int kMethodSlots = 8;
const MethodEntry* MethodSlot(unsigned int slot) {
  // A slot is (length + first letter) % 8: SEND gives (4 + 83) % 8 = 7 and REPORT (6 + 82) % 8 =
  // 0. A new method needs a slot of its own here, or Lookup will not find it.
  static const MethodEntry* const table[kMethodSlots] = {
      &kMethods[2], nullptr, &kMethods[3], nullptr, nullptr, &kMethods[1], &kMethods[4], &kMethods[0],
  };
  return slot < kMethodSlots ? table[slot] : nullptr;
}

}  // namespace

const sip::Data& MethodName(int method) {
  static const sip::Data names[] = {"SEND", "AUTH", "REPORT", "RESPONSE", "NICKNAME"};
  switch (method) {
    case SEND: return names[0];
    case AUTH: return names[1];
    case REPORT: return names[2];
    case RESPONSE: return names[3];
    case NICKNAME: return names[4];
    default: return sip::Data::Empty;
  }
}

// Length plus first letter separates the five names into eight slots.
unsigned int MsrpMethodHash::hash(const char* str, size_t len) {
  // Slot 0 belongs to REPORT, so this result does not mean "no method"; Lookup turns such input
  // away before hashing.
  if (str == nullptr || len == 0) return 0;
  return static_cast<unsigned int>((len + static_cast<unsigned char>(str[0])) % kMethodSlots);
}

const MethodEntry* MsrpMethodHash::Lookup(const char* str, size_t len) {
  if (str == nullptr || len < 4 || len > 8) return nullptr;
  // The hash only picks a candidate: "SENT" also lands in slot 7 and is rejected by the
  // comparison. Lengths are compared first, so memcmp stays inside both texts and str needs no
  // terminating zero.
  const MethodEntry* entry = MethodSlot(hash(str, len));
  if (entry == nullptr || std::strlen(entry->name) != len || std::memcmp(entry->name, str, len) != 0) return nullptr;
  return entry;
}

// ---- StartLine ----

StartLine::StartLine(const sip::Data& line) { parse(line); }

StartLine::StartLine(const sip::Data& transactionId, const MethodEntry* method)
    : m_request(true), m_transactionId(transactionId), m_method(method) {}

// Carries the RESPONSE entry so that methodType() yields 8, while the false request flag makes
// Encode write the code and comment instead of a method name.
StartLine::StartLine(const sip::Data& transactionId, int statusCode, const sip::Data& comment)
    : m_request(false), m_transactionId(transactionId), m_statusCode(statusCode), m_comment(comment),
      m_method(MsrpMethodHash::Lookup("RESPONSE", 8)) {}

void StartLine::parse(const sip::Data& line) {
  try {
    sip::ParseBuffer pb(line, "StartLine");
    pb.skipWhitespace();
    pb.skipNonWhitespace();  // "MSRP"; the collector has checked it
    pb.skipWhitespace();
    const char* anchor = pb.position();
    pb.skipNonWhitespace();
    pb.data(m_transactionId, anchor);
    pb.skipWhitespace();
    // A leading digit marks a response: "MSRP a1 200 OK" gives code 200 and comment "OK", while
    // "MSRP a1 SEND" takes the other branch.
    const char c = *pb;
    if (c >= '0' && c <= '9') {
      m_statusCode = pb.integer();
      pb.skipWhitespace();
      anchor = pb.position();
      pb.skipToChars("\r\n");
      pb.data(m_comment, anchor);
      m_method = MsrpMethodHash::Lookup("RESPONSE", 8);
      m_request = false;
    } else {
      anchor = pb.position();
      pb.skipToChars("\r\n");
      // Everything up to the CRLF must match, so "SEND" followed by a space is five characters
      // long and counts as unknown.
      m_method = MsrpMethodHash::Lookup(anchor, static_cast<size_t>(pb.position() - anchor));
      // An unknown method leaves the flag false and methodType() at 0, which
      // CMsrpSession::ReceiveMessage answers with 501.
      m_request = m_method != nullptr;
    }
  } catch (const sip::ParseException& e) {
    // Fields read before the fault keep their new values; unlike EndLine::parse, nothing is held
    // back until the whole line has parsed.
    MSRP_DEBUG_LOG("Failed parsing StartLine " << line << ": " << e.getMessage());
  }
}

void StartLine::Encode(std::ostream& os) const {
  os << "MSRP " << m_transactionId << ' ';
  if (m_request) {
    if (m_method) os << m_method->name;
  } else {
    os << m_statusCode << ' ' << m_comment;
  }
}

sip::Data StartLine::ToData() const {
  std::ostringstream os;
  Encode(os);
  return sip::Data(os.str());
}

std::ostream& operator<<(std::ostream& os, const StartLine& line) {
  line.Encode(os);
  return os;
}

// ---- EndLine ----

EndLine::EndLine(const sip::Data& transactionId, char flag) : m_transactionId(transactionId), m_flag(flag) {}

EndLine::EndLine(const sip::Data& line) { parse(line); }

void EndLine::parse(const sip::Data& line) {
  // Empty text stands for a chunk whose end has not arrived yet, so it is not logged as a failure.
  if (line.empty()) {
    m_flag = 0;
    return;
  }
  try {
    sip::ParseBuffer pb(line, "EndLine");
    pb.skipChars(EndLineMarker);
    const char* idStart = pb.position();
    pb.skipToEnd();
    pb.skipBackChar('\n');
    pb.skipBackChar('\r');
    // The flag must lie after the marker, else "-------\r\n" would read a marker dash as flag.
    if (pb.position() <= idStart) pb.fail(__FILE__, __LINE__, "no continuation flag");
    // For "-------a1$" the position is now just past '$'; one step back lands on the flag, and the
    // id is what lies between the marker and here, "a1".
    pb.skipBackChar();
    const char flag = *pb;
    sip::Data id = pb.data(idStart);
    // Only a line that parsed whole replaces what the end line held.
    m_transactionId = std::move(id);
    m_flag = flag;
  } catch (const sip::ParseException& e) {
    MSRP_DEBUG_LOG("Failed parsing EndLine " << line << ": " << e.getMessage());
  }
}

void EndLine::Encode(std::ostream& os) const {
  // Lets a message without an end line be encoded as an unfinished piece.
  if (m_transactionId.empty()) return;
  // The leading CRLF separates the end line from the body, or closes the last header line when
  // there is no body.
  os << "\r\n" << EndLineMarker << m_transactionId << m_flag << "\r\n";
}

sip::Data EndLine::ToData() const {
  std::ostringstream os;
  Encode(os);
  return sip::Data(os.str());
}

std::ostream& operator<<(std::ostream& os, const EndLine& line) {
  line.Encode(os);
  return os;
}

}  // namespace msrp
