// MSRP message: building, parsing of received text, wire and log forms; see
// msrp_message.h.
#include "msrp/msrp_message.h"

#include <ostream>
#include <sstream>

#include "msrp/msrp_log.h"
#include "sip/base/ParseBuffer.h"

namespace msrp {

namespace {
// Bodies longer than this are never written into the log, whatever their type.
constexpr size_t kLogBodyLimit = 2048;
}  // namespace

// The state is the index into the table, so the order of the texts must follow MessageState: 9,
// for example, gives "Connection lost". MessagePartial (5) has an empty text to keep the later
// ones in place.
const sip::Data& MessageStateText(int state) {
  static const sip::Data texts[] = {
      "Message waits to be sent",
      "Message is in process of sending",
      "Message was successfully sent",
      "Message could not be send",
      "Message was successfully received",
      "",
      "Accept of incoming connection failed",
      "Creation of outdoing connection failed",
      "Creation of socet failed",
      "Connection lost",
      "Resolving of IP address failed",
      "Reading failed",
      "Writing failed",
  };
  if (state < 0 || state >= static_cast<int>(sizeof texts / sizeof texts[0])) return sip::Data::Empty;
  return texts[state];
}

// Searches a short table and returns a reference to static text, which stays valid after the call.
// Sessions put this text into responses and Status headers, so changing an entry changes what
// peers receive.
const sip::Data& StatusCodeText(int code) {
  struct Entry {
    int code;
    sip::Data text;
  };
  static const Entry entries[] = {
      {200, "OK"},
      {400, "Bad request"},
      {401, "Unauthorized"},
      {403, "Request not allowed"},
      {404, "Failure to resolve recipient's URI"},
      {408, "Timeout request"},
      {413, "Stop sending messages"},
      {415, "Unsupported medio type"},
      {423, "Out of bounds"},
      {424, "Malformed nickname"},
      {425, "Nickname reserved or already in use"},
      {428, "Private messages not supported"},
      {481, "Session does not exist"},
      {501, "Unknown method"},
      {506, "Session aleready in use"},
  };
  for (const auto& e : entries) {
    if (e.code == code) return e.text;
  }
  return sip::Data::Empty;
}

CMsrpMessage::CMsrpMessage() = default;

CMsrpMessage::CMsrpMessage(const sip::Data& head, const sip::Data& body, const sip::Data& endLine)
    : m_state(MessageReceived) {
  // The head is read twice: this call takes the first line and logs its own failures, then
  // ParseHead skips that line and reads the headers. A bad start line therefore does not by itself
  // keep the headers from being read.
  StartLine::parse(head);
  try {
    ParseHead(head);
  } catch (const sip::ParseException& e) {
    // Body and end line stay empty, so a message whose head failed never looks complete.
    MSRP_DEBUG_LOG("Failed parsing MsrpMessage " << head << ": " << e.getMessage());
    return;
  }
  if (!body.empty()) m_body = body;
  if (!endLine.empty()) m_endLine.parse(endLine);
}

// The method code goes through its text to reach the table entry, so an unknown code ends up with
// a null method. The same transaction id goes into the start line and the end line, which have to
// agree on the wire.
CMsrpMessage::CMsrpMessage(const sip::Data& fromPath, const sip::Data& toPath, const sip::Data& transactionId,
                           char flag, int method)
    : StartLine(transactionId, MsrpMethodHash::Lookup(MethodName(method))), m_endLine(transactionId, flag) {
  // The base constructor used here marks every message as a request, so a response has to be
  // switched back.
  request() = method != RESPONSE;
  AddHeader(HT_ToPath, HeaderName(HT_ToPath), toPath);
  AddHeader(HT_FromPath, HeaderName(HT_FromPath), fromPath);
}

CMsrpMessage::CMsrpMessage(const CMsrpMessage& other, const sip::Data& body, const sip::Data& endLine)
    : StartLine(other), m_body(body), m_state(other.m_state), m_directChunkHandler(other.m_directChunkHandler) {
  CopyHeaders(other);
  // The end line starts out empty and is not taken from the other message. With empty text it
  // stays that way, which is how CMsrpSession::ReceiveSend tells a middle piece from the last one.
  m_endLine.parse(endLine);
}

// Written out because the header slots are unique_ptrs and cannot be copied member by member. A
// new member has to be added here, in the assignment and in the piece constructor.
CMsrpMessage::CMsrpMessage(const CMsrpMessage& other)
    : StartLine(other),
      m_body(other.m_body),
      m_endLine(other.m_endLine),
      m_state(other.m_state),
      m_directChunkHandler(other.m_directChunkHandler) {
  CopyHeaders(other);
}

CMsrpMessage& CMsrpMessage::operator=(const CMsrpMessage& other) {
  if (this == &other) return *this;
  StartLine::operator=(other);
  CopyHeaders(other);
  m_body = other.m_body;
  m_endLine = other.m_endLine;
  m_state = other.m_state;
  m_directChunkHandler = other.m_directChunkHandler;
  return *this;
}

CMsrpMessage::~CMsrpMessage() = default;

void CMsrpMessage::CopyHeaders(const CMsrpMessage& other) {
  for (int i = 0; i < HT_Count; ++i) {
    // Each copy owns its own headers, so changing one message leaves the other alone. Slots empty
    // in the source are cleared here too, so an assignment leaves no old header behind.
    m_headers[i] = other.m_headers[i] ? other.m_headers[i]->Clone() : nullptr;
  }
}

void CMsrpMessage::AddHeader(int type, const sip::Data& name, const sip::Data& value) {
  // The type indexes a fixed array, so a code outside it must be stopped before the assignment
  // below.
  if (type < 0 || type >= HT_Count) {
    MSRP_DEBUG_LOG("AddHeader: no slot for header type " << type << " (" << name << ")");
    return;
  }
  m_headers[type] = CreateHeader(type, name, value);
}

void CMsrpMessage::RemoveHeader(int type) {
  if (type < 0 || type >= HT_Count) return;
  m_headers[type].reset();
}

// Header lines after the start line; RFC 4975 section 9 puts Content-Type last, right
// before the blank line that opens the body.
void CMsrpMessage::ParseHead(const sip::Data& head) {
  sip::ParseBuffer pb(head, "MsrpMessage");
  // The start line has already been read by StartLine::parse.
  pb.skipToChars("\r\n");
  pb.skipChars("\r\n");
  while (!pb.eof()) {
    const char* anchor = pb.position();
    // A name ends at its ':'; a line without one is a broken head, not part of the next line.
    pb.skipToOneOf(":", "\r\n");
    const char* nameEnd = pb.position();
    pb.skipChar(':');
    pb.skipChar(' ');
    const char* valueStart = pb.position();
    pb.skipToChars("\r\n");
    // Taken before the CRLF is skipped, so the value excludes it: "Message-ID: 12" yields "12".
    sip::Data value = pb.data(valueStart);
    pb.skipChars("\r\n");
    const HeaderEntry* entry = MsrpHeaderHash::Lookup(anchor, static_cast<size_t>(nameEnd - anchor));
    // Headers the table does not know are dropped, so they do not reappear when the message is
    // encoded again.
    if (entry == nullptr) continue;
    // The name comes from the table rather than from the received text. When a header occurs
    // twice, the later one replaces the earlier.
    AddHeader(entry->type, entry->name, value);
    if (entry->type == HT_ContentType) pb.skipChars("\r\n");
  }
}

// Each header is preceded by a CRLF and none follows the last, so whatever is written next, the
// body separator or the end line, has to bring its own.
void CMsrpMessage::EncodeHead(std::ostream& os) const {
  StartLine::Encode(os);
  for (const auto& header : m_headers) {
    if (header) {
      os << "\r\n";
      header->Encode(os);
    }
  }
}

void CMsrpMessage::Encode(std::ostream& os) const {
  EncodeWithoutEndLine(os);
  m_endLine.Encode(os);
}

sip::Data CMsrpMessage::ToData() const {
  std::ostringstream os;
  Encode(os);
  return sip::Data(os.str());
}

void CMsrpMessage::EncodeWithoutEndLine(std::ostream& os) const {
  EncodeHead(os);
  // The first CRLF ends the last header line and the second forms the blank line. A body "hi" thus
  // goes out as CRLF CRLF "hi", and the end line adds the CRLF after it. Without a body no blank
  // line is written.
  if (!m_body.empty()) os << "\r\n\r\n" << m_body;
}

sip::Data CMsrpMessage::ToDataWithoutEndLine() const {
  std::ostringstream os;
  EncodeWithoutEndLine(os);
  return sip::Data(os.str());
}

void CMsrpMessage::EncodeForLog(std::ostream& os) const {
  EncodeHead(os);
  if (!m_body.empty()) {
    os << "\r\n\r\n";
    const ContentTypeHeader* type = Header(h_ContentType);
    // A body without a Content-Type counts as unreadable, so only its size is logged.
    const bool readable =
        type != nullptr && (type->value().prefix("text/") || type->value().postfix("+xml"));
    // The limit is inclusive: 2048 bytes of text are written out, 2049 appear as "[2049 bytes]".
    if (readable && m_body.size() <= kLogBodyLimit) {
      os << m_body;
    } else {
      os << '[' << m_body.size() << " bytes]";
    }
  }
  m_endLine.Encode(os);
}

sip::Data CMsrpMessage::ToLogData() const {
  std::ostringstream os;
  EncodeForLog(os);
  return sip::Data(os.str());
}

// Streams the full wire form with the whole body, whatever its type or size; log lines that must
// not carry it use ToLogData.
std::ostream& operator<<(std::ostream& os, const CMsrpMessage& message) {
  message.Encode(os);
  return os;
}

}  // namespace msrp
