// Parsing and writing of the MSRP header classes, and the header-name table; see
// msrp_headers.h.
#include "msrp/msrp_headers.h"

#include <cstring>
#include <ostream>
#include <sstream>

#include "msrp/msrp_log.h"
#include "sip/base/ParseBuffer.h"

namespace msrp {

namespace {

// Leading white space skipped, the text up to the first carriage return kept; a value of
// white space only fails.
sip::Data Trimmed(const sip::Data& value, const char* context) {
  // Nothing after the first non-blank character is dropped except from a carriage return on, so a
  // Content-Type such as "text/plain; charset=utf-8" keeps its inner blank.
  sip::ParseBuffer pb(value, context);
  pb.skipWhitespace();
  pb.assertNotEof();
  const char* anchor = pb.position();
  pb.skipToChar('\r');
  return pb.data(anchor);
}

// How a digest parameter's value ends.
enum class ParamForm {
  Quoted,         // name="value"
  ToComma,        // name=value up to ',' or the end
  ToQuoteOrComma  // name=value up to '"', ',' or a carriage return
};

// Finds name= in the value (from its start) and reads the parameter. A parameter name
// only counts at the start of the value or after a blank or comma: "nonce=" must not be
// read out of "cnonce=", or the digest answers the wrong nonce. A missing required
// parameter fails with "skipped eof"; a missing optional one leaves out untouched.
void ReadParam(const sip::Data& value, const char* context, const char* name, ParamForm form, bool required,
               sip::Data& out) {
  std::string key(name);
  key += '=';
  // With the opening quote in the key, a Quoted parameter written bare does not match: realm=abc
  // counts as missing, while realm="abc" is found.
  if (form == ParamForm::Quoted) key += '"';
  sip::ParseBuffer pb(value, context);
  for (;;) {
    // In cnonce="x", nonce="y" the key nonce=" first matches one character in, after a 'c', and is
    // passed over. Stepping one character on lets the next search reach the second match, which
    // follows a blank. Without that step the loop would find the same place forever.
    pb.skipToChars(key.c_str());
    if (pb.eof()) break;
    const char* at = pb.position();
    if (at == pb.start() || at[-1] == ' ' || at[-1] == '\t' || at[-1] == ',') break;
    pb.skipChar();
  }
  if (pb.eof() && !required) return;
  // The key's length includes '=' and, for Quoted, the opening quote, so the anchor stands on the
  // first character of the value itself.
  pb.skipN(key.size());
  const char* anchor = pb.position();
  switch (form) {
    case ParamForm::Quoted: pb.skipToChar('"'); break;
    case ParamForm::ToComma: pb.skipToChar(','); break;
    case ParamForm::ToQuoteOrComma: pb.skipToOneOf("\",\r"); break;
  }
  pb.data(out, anchor);
}

// Writes its own leading ", ", so something must already stand before it on the line. An empty
// value leaves the whole parameter out.
void WriteQuoted(std::ostream& os, const char* name, const sip::Data& value) {
  if (!value.empty()) os << ", " << name << "=\"" << value << '"';
}

}  // namespace

// The type code is the index into the table, so the names must stay in the order of the HeaderType
// values. The returned reference stays valid until static objects are destroyed at program exit.
const sip::Data& HeaderName(int type) {
  // Built on first use: other files' static objects may ask for a name before this file's
  // statics exist.
  static const sip::Data names[HT_Count] = {
      "To-Path",    "From-Path", "Message-ID",   "Success-Report",   "Failure-Report",
      "Byte-Range", "Status",    "Content-Type", "WWW-Authenticate", "Authorization",
      "Authentication-Info",     "Use-Path",     "Use-Nickname",
  };
  if (type < 0 || type >= HT_Count) return sip::Data::Empty;
  return names[type];
}

// ---- MsrpHeader ----

sip::Data MsrpHeader::ToData() const {
  // Encode is virtual, so the text is that of the concrete class; a GenericHeader gives an empty
  // result.
  std::ostringstream os;
  Encode(os);
  return sip::Data(os.str());
}

// Takes the general exception type, so the cast decides which text is logged: the parser's own
// message for a ParseException, what() for anything else. The value logged is the one held at the
// time of the call.
void MsrpHeader::LogParseFailure(const char* className, const std::exception& error) const {
  const auto* parseError = dynamic_cast<const sip::ParseException*>(&error);
  MSRP_DEBUG_LOG("Failed parsing " << className << ' ' << m_value << ": "
                                   << (parseError ? parseError->getMessage().c_str() : error.what()));
}

std::ostream& operator<<(std::ostream& os, const MsrpHeader& header) {
  header.Encode(os);
  return os;
}

// ---- PathHeader ----

PathHeader::PathHeader(int type, const sip::Data& name, const sip::Data& value) : MsrpHeader(type, name, value) {
  // Each class calls parse() from its own constructor. Called from the MsrpHeader constructor it
  // could not reach this override, and m_url and m_rest would not exist yet.
  parse();
}

// m_rest stays empty here, so Encode writes this one URL whatever the value says.
PathHeader::PathHeader(int type, const sip::Data& name, const sip::Data& value, const MsrpUrl& url)
    : MsrpHeader(type, name, value), m_url(url) {}

// A copy, not a re-parse: a URL set directly must survive the copy of its message.
std::unique_ptr<MsrpHeader> PathHeader::Clone() const { return std::make_unique<PathHeader>(*this); }

void PathHeader::parse() {
  // An empty value is accepted quietly: the URL stays as it was constructed and no failure is
  // logged.
  if (m_value.empty()) return;
  m_url.parse(m_value);
  try {
    sip::ParseBuffer pb(m_value, "PathHeader");
    pb.skipWhitespace();
    pb.assertNotEof();
    // Steps over the first URL, which m_url already covers, and keeps what follows: "URL1 URL2
    // URL3" leaves "URL2 URL3" in m_rest, and a path of one URL leaves it empty.
    pb.skipNonWhitespace();
    pb.skipWhitespace();
    const char* anchor = pb.position();
    pb.skipToEnd();
    pb.data(m_rest, anchor);
  } catch (const sip::ParseException& e) {
    LogParseFailure("PathHeader", e);
  }
}

// Written from m_url and m_rest, so a change made through url() or rest() reaches the wire and one
// made through value() does not. The first URL and the rest are rejoined by one blank, however
// they were separated on arrival.
void PathHeader::Encode(std::ostream& os) const {
  os << m_name << ": " << m_url;
  if (!m_rest.empty()) os << ' ' << m_rest;
}

// ---- Message-ID, Content-Type, Success-Report / Failure-Report ----

MessageIdHeader::MessageIdHeader(int type, const sip::Data& name, const sip::Data& value)
    : MsrpHeader(type, name, value) {
  parse();
}

std::unique_ptr<MsrpHeader> MessageIdHeader::Clone() const { return std::make_unique<MessageIdHeader>(*this); }

void MessageIdHeader::parse() {
  try {
    // The trimmed text replaces the value, so Encode and operator== work on it. If Trimmed throws,
    // as it does for an empty value, the assignment never happens and the value stays as given.
    m_value = Trimmed(m_value, "MessageIdHeader");
  } catch (const sip::ParseException& e) {
    LogParseFailure("MessageIdHeader", e);
  }
}

void MessageIdHeader::Encode(std::ostream& os) const { os << m_name << ": " << m_value; }

ContentTypeHeader::ContentTypeHeader(int type, const sip::Data& name, const sip::Data& value)
    : MsrpHeader(type, name, value) {
  parse();
}

std::unique_ptr<MsrpHeader> ContentTypeHeader::Clone() const { return std::make_unique<ContentTypeHeader>(*this); }

void ContentTypeHeader::parse() {
  try {
    m_value = Trimmed(m_value, "ContentTypeHeader");
  } catch (const sip::ParseException& e) {
    LogParseFailure("ContentTypeHeader", e);
  }
}

void ContentTypeHeader::Encode(std::ostream& os) const { os << m_name << ": " << m_value; }

ReportHeader::ReportHeader(int type, const sip::Data& name, const sip::Data& value) : MsrpHeader(type, name, value) {
  parse();
}

std::unique_ptr<MsrpHeader> ReportHeader::Clone() const { return std::make_unique<ReportHeader>(*this); }

void ReportHeader::parse() {
  try {
    m_value = Trimmed(m_value, "ReportHeader");
    // Folding the case makes "Yes" and "yes" compare equal in operator==. Encode writes the folded
    // text, not the spelling received.
    m_value.lowercase();
  } catch (const sip::ParseException& e) {
    LogParseFailure("ReportHeader", e);
  }
}

void ReportHeader::Encode(std::ostream& os) const { os << m_name << ": " << m_value; }

// ---- Byte-Range ----

ByteRangeHeader::ByteRangeHeader(int type, const sip::Data& name, const sip::Data& value)
    : MsrpHeader(type, name, value) {
  parse();
}

std::unique_ptr<MsrpHeader> ByteRangeHeader::Clone() const { return std::make_unique<ByteRangeHeader>(*this); }

void ByteRangeHeader::parse() {
  // An empty value leaves the field defaults, which Encode writes as "1-0/0", and logs no failure.
  if (m_value.empty()) return;
  try {
    sip::ParseBuffer pb(m_value, "ByteRangeHeader");
    pb.skipWhitespace();
    m_start = pb.uInt64();
    pb.skipChar('-');
    if (pb.peek() == '*' && !pb.eof()) {
      pb.skipChar();
      m_endKnown = false;
      m_end = Unknown;
    } else {
      m_end = pb.uInt64();
      m_endKnown = true;
    }
    pb.skipChar('/');
    if (pb.peek() == '*' && !pb.eof()) {
      pb.skipChar();
      m_totalKnown = false;
      m_total = Unknown;
    } else {
      m_total = pb.uInt64();
      m_totalKnown = true;
    }
  } catch (const sip::ParseException& e) {
    LogParseFailure("ByteRangeHeader", e);
  }
}

// The known flags decide between number and '*', so code that sets end() or total() must keep the
// matching flag in step. Such changes do not touch m_value, which is what operator== compares.
void ByteRangeHeader::Encode(std::ostream& os) const {
  os << m_name << ": " << m_start << '-';
  if (m_endKnown) {
    os << m_end;
  } else {
    os << '*';
  }
  os << '/';
  if (m_totalKnown) {
    os << m_total;
  } else {
    os << '*';
  }
}

// ---- Status ----

StatusHeader::StatusHeader(int type, const sip::Data& name, const sip::Data& value) : MsrpHeader(type, name, value) {
  parse();
}

std::unique_ptr<MsrpHeader> StatusHeader::Clone() const { return std::make_unique<StatusHeader>(*this); }

void StatusHeader::parse() {
  try {
    sip::ParseBuffer pb(m_value, "StatusHeader");
    pb.skipWhitespace();
    pb.assertNotEof();
    pb.skipToChar(' ');  // the namespace, "000"
    pb.skipWhitespace();
    // "000 200 OK" gives code 200 and comment "OK". The code is stored before the comment is read,
    // and the comment runs to a carriage return or the end, inner blanks included.
    m_statusCode = pb.integer();
    pb.skipWhitespace();
    const char* anchor = pb.position();
    pb.skipToChar('\r');
    pb.data(m_comment, anchor);
  } catch (const sip::ParseException& e) {
    LogParseFailure("StatusHeader", e);
  }
}

// Writes the value as given: a code or comment set through the accessors does not appear in the
// line.
void StatusHeader::Encode(std::ostream& os) const { os << m_name << ": " << m_value; }

// ---- WWW-Authenticate ----

WWWAuthenticateHeader::WWWAuthenticateHeader(int type, const sip::Data& name, const sip::Data& value)
    : MsrpHeader(type, name, value) {
  parse();
}

std::unique_ptr<MsrpHeader> WWWAuthenticateHeader::Clone() const {
  return std::make_unique<WWWAuthenticateHeader>(*this);
}

// The first missing required parameter ends the parse. As qop is read last, a challenge without it
// still fills the other four fields before the failure is logged.
void WWWAuthenticateHeader::parse() {
  const char* ctx = "WWWAuthenticateHeader";
  try {
    ReadParam(m_value, ctx, "realm", ParamForm::Quoted, true, m_realm);
    ReadParam(m_value, ctx, "nonce", ParamForm::Quoted, true, m_nonce);
    ReadParam(m_value, ctx, "opaque", ParamForm::Quoted, false, m_opaque);
    ReadParam(m_value, ctx, "algorithm", ParamForm::ToComma, false, m_algorithm);
    ReadParam(m_value, ctx, "qop", ParamForm::Quoted, true, m_qop);
  } catch (const sip::ParseException& e) {
    LogParseFailure(ctx, e);
  }
}

void WWWAuthenticateHeader::Encode(std::ostream& os) const { os << m_name << ": " << m_value; }

// Compares the parsed fields and not the value, so two challenges that list the same parameters in
// a different order are equal.
bool WWWAuthenticateHeader::operator==(const WWWAuthenticateHeader& o) const {
  return m_realm == o.m_realm && m_nonce == o.m_nonce && m_opaque == o.m_opaque && m_algorithm == o.m_algorithm &&
         m_qop == o.m_qop;
}

// ---- Authorization ----

AuthorizationHeader::AuthorizationHeader(int type, const sip::Data& name, const sip::Data& value)
    : MsrpHeader(type, name, value) {
  parse();
}

// A copy, not a re-parse: the session fills this header field by field, and a copy of its
// message must still carry the answer.
std::unique_ptr<MsrpHeader> AuthorizationHeader::Clone() const { return std::make_unique<AuthorizationHeader>(*this); }

void AuthorizationHeader::parse() {
  // An empty header is the one the session fills through the accessors, so it must not be reported
  // as a failed parse.
  if (m_value.empty()) return;
  const char* ctx = "AuthorizationHeader";
  try {
    ReadParam(m_value, ctx, "username", ParamForm::Quoted, true, m_username);
    ReadParam(m_value, ctx, "realm", ParamForm::Quoted, true, m_realm);
    ReadParam(m_value, ctx, "nonce", ParamForm::Quoted, true, m_nonce);
    ReadParam(m_value, ctx, "response", ParamForm::Quoted, true, m_response);
    ReadParam(m_value, ctx, "algorithm", ParamForm::ToComma, false, m_algorithm);
    ReadParam(m_value, ctx, "cnonce", ParamForm::Quoted, true, m_cnonce);
    ReadParam(m_value, ctx, "opaque", ParamForm::Quoted, false, m_opaque);
    ReadParam(m_value, ctx, "qop", ParamForm::Quoted, true, m_qop);
    // Expects nc in quotes, the form Encode writes, so a header written here can be read back.
    // AuthenticationInfoHeader reads its nc bare.
    ReadParam(m_value, ctx, "nc", ParamForm::Quoted, false, m_nc);
  } catch (const sip::ParseException& e) {
    LogParseFailure(ctx, e);
  }
}

void AuthorizationHeader::Encode(std::ostream& os) const {
  // The username is written even when empty. It anchors the list, since each later parameter
  // begins with a comma.
  os << m_name << ": Digest username=\"" << m_username << '"';
  WriteQuoted(os, "realm", m_realm);
  WriteQuoted(os, "nonce", m_nonce);
  WriteQuoted(os, "response", m_response);
  // The algorithm goes out without quotes, matching the ToComma form in which parse() reads it.
  if (!m_algorithm.empty()) os << ", algorithm=" << m_algorithm;
  WriteQuoted(os, "cnonce", m_cnonce);
  WriteQuoted(os, "opaque", m_opaque);
  WriteQuoted(os, "qop", m_qop);
  WriteQuoted(os, "nc", m_nc);
}

bool AuthorizationHeader::operator==(const AuthorizationHeader& o) const {
  return m_username == o.m_username && m_realm == o.m_realm && m_nonce == o.m_nonce && m_response == o.m_response &&
         m_algorithm == o.m_algorithm && m_cnonce == o.m_cnonce && m_opaque == o.m_opaque && m_qop == o.m_qop &&
         m_nc == o.m_nc;
}

// ---- Authentication-Info ----

AuthenticationInfoHeader::AuthenticationInfoHeader(int type, const sip::Data& name, const sip::Data& value)
    : MsrpHeader(type, name, value) {
  parse();
}

std::unique_ptr<MsrpHeader> AuthenticationInfoHeader::Clone() const {
  return std::make_unique<AuthenticationInfoHeader>(*this);
}

// All four parameters are required and read in this order, so without rspauth the qop is filled
// but cnonce and nc stay empty. qop and nc are taken bare, as in qop=auth, while the other two
// need quotes.
void AuthenticationInfoHeader::parse() {
  const char* ctx = "AuthenticationInfoHeader";
  try {
    ReadParam(m_value, ctx, "qop", ParamForm::ToQuoteOrComma, true, m_qop);
    ReadParam(m_value, ctx, "rspauth", ParamForm::Quoted, true, m_rspauth);
    ReadParam(m_value, ctx, "cnonce", ParamForm::Quoted, true, m_cnonce);
    ReadParam(m_value, ctx, "nc", ParamForm::ToQuoteOrComma, true, m_nc);
  } catch (const sip::ParseException& e) {
    LogParseFailure(ctx, e);
  }
}

// Unlike Authorization, this is written from the value, so fields changed through the accessors do
// not show.
void AuthenticationInfoHeader::Encode(std::ostream& os) const { os << m_name << ": " << m_value; }

bool AuthenticationInfoHeader::operator==(const AuthenticationInfoHeader& o) const {
  return m_qop == o.m_qop && m_rspauth == o.m_rspauth && m_cnonce == o.m_cnonce && m_nc == o.m_nc;
}

// ---- Use-Nickname ----

UseNicknameHeader::UseNicknameHeader(int type, const sip::Data& name, const sip::Data& value)
    : MsrpHeader(type, name, value) {
  parse();
}

std::unique_ptr<MsrpHeader> UseNicknameHeader::Clone() const { return std::make_unique<UseNicknameHeader>(*this); }

void UseNicknameHeader::parse() {
  try {
    sip::ParseBuffer pb(m_value, "UseNicknameHeader");
    pb.skipWhitespace();
    // Must come before *pb, which reads the current character. The second check, after the quote,
    // makes a value of a lone '"' fail.
    pb.assertNotEof();
    if (*pb == '"') pb.skipChar();
    pb.assertNotEof();
    const char* anchor = pb.position();
    // "red fox" is stored as red fox whether or not it came in quotes, and a comma ends the name.
    // An empty pair of quotes passes both checks and gives an empty value.
    pb.skipToOneOf("\",\r");
    m_value = pb.data(anchor);
  } catch (const sip::ParseException& e) {
    LogParseFailure("UseNicknameHeader", e);
  }
}

// Puts back the quotes that parse() removed, so they must not be part of a value set by hand.
void UseNicknameHeader::Encode(std::ostream& os) const { os << m_name << ": \"" << m_value << '"'; }

// ---- Generic ----

std::unique_ptr<MsrpHeader> GenericHeader::Clone() const { return std::make_unique<GenericHeader>(*this); }

// ---- Factory and name table ----

std::unique_ptr<MsrpHeader> CreateHeader(int type, const sip::Data& name, const sip::Data& value) {
  // The class made for a code must be the one its HeaderTag in msrp_headers.h names, because typed
  // access hands the header out as that class. A new code needs a case here, a tag there and a
  // name in HeaderName.
  switch (type) {
    case HT_ToPath:
    case HT_FromPath:
    case HT_UsePath: return std::make_unique<PathHeader>(type, name, value);
    case HT_MessageId: return std::make_unique<MessageIdHeader>(type, name, value);
    case HT_SuccessReport:
    case HT_FailureReport: return std::make_unique<ReportHeader>(type, name, value);
    case HT_ByteRange: return std::make_unique<ByteRangeHeader>(type, name, value);
    case HT_Status: return std::make_unique<StatusHeader>(type, name, value);
    case HT_ContentType: return std::make_unique<ContentTypeHeader>(type, name, value);
    case HT_WWWAuthenticate: return std::make_unique<WWWAuthenticateHeader>(type, name, value);
    case HT_Authorization: return std::make_unique<AuthorizationHeader>(type, name, value);
    case HT_AuthenticationInfo: return std::make_unique<AuthenticationInfoHeader>(type, name, value);
    case HT_UseNickname: return std::make_unique<UseNicknameHeader>(type, name, value);
    default: return std::make_unique<GenericHeader>(type, name, value);
  }
}

namespace {

// Use-Nickname must stay out with the present hash: 12 + 'u' 117 + 's' 115 is 244, which modulo 22
// gives slot 2, already held by Content-Type. Lookup hands out pointers to these entries, so they
// need static lifetime.
const HeaderEntry kHeaderEntries[] = {
    {"To-Path", HT_ToPath},
    {"From-Path", HT_FromPath},
    {"Message-ID", HT_MessageId},
    {"Success-Report", HT_SuccessReport},
    {"Failure-Report", HT_FailureReport},
    {"Byte-Range", HT_ByteRange},
    {"Status", HT_Status},
    {"Content-Type", HT_ContentType},
    {"WWW-Authenticate", HT_WWWAuthenticate},
    {"Authorization", HT_Authorization},
    {"Authentication-Info", HT_AuthenticationInfo},
    {"Use-Path", HT_UsePath},
};

// The distinct slots depend on this number together with the names. After changing either, work
// out all the slots again.
constexpr unsigned int kHeaderSlots = 22;

// Folds ASCII letters only and ignores the locale, so header names match the same way on any
// system.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The twelve names by their hash; built once from the entries so the slots cannot drift.
struct HeaderTable {
  // A null slot means that no known name hashes there; twelve of the 22 are filled.
  const HeaderEntry* slots[kHeaderSlots] = {};
  HeaderTable() {
    // Nothing here detects a collision: a second name for the same slot would replace the first,
    // which Lookup could then no longer find.
    for (const auto& e : kHeaderEntries) slots[MsrpHeaderHash::hash(e.name, std::strlen(e.name))] = &e;
  }
};

}  // namespace

// Length plus the first two letters (case folded) puts the twelve names in distinct slots.
unsigned int MsrpHeaderHash::hash(const char* str, size_t len) {
  // 0 is not a "no name" mark, since Message-ID also hashes to it: 10 + 109 + 101 is 220, and 220
  // modulo 22 is 0. Lookup therefore checks the length itself.
  if (str == nullptr || len < 2) return 0;
  // "To-Path" and "to-path" both give 7 + 116 + 111 = 234, slot 14. The casts to unsigned char
  // keep received bytes above 127 from counting as negative where char is signed.
  return static_cast<unsigned int>((len + static_cast<unsigned char>(Lower(str[0])) +
                                    static_cast<unsigned char>(Lower(str[1]))) %
                                   kHeaderSlots);
}

const HeaderEntry* MsrpHeaderHash::Lookup(const char* str, size_t len) {
  // 6 and 19 are the lengths of the shortest and longest entries, Status and Authentication-Info.
  // An entry outside this range would never be found until the limits are widened.
  if (str == nullptr || len < 6 || len > 19) return nullptr;
  // Built on the first call that gets this far; the language makes that initialization happen once
  // even with several threads.
  static const HeaderTable table;
  const HeaderEntry* entry = table.slots[hash(str, len)];
  // Equal length is checked first, so the loop stays inside both strings, and str needs no
  // terminating zero.
  if (entry == nullptr || std::strlen(entry->name) != len) return nullptr;
  for (size_t i = 0; i < len; ++i) {
    // The hash sees only the length and two letters, so the full comparison decides. A received
    // "Use-Nickname" lands on Content-Type with the same length 12 and is turned away here at its
    // first letter.
    if (Lower(entry->name[i]) != Lower(str[i])) return nullptr;
  }
  return entry;
}

}  // namespace msrp
