// CPIM message bodies; see CpimContents.h.
#include "sip/message/CpimContents.h"

#include <ostream>

#include "sip/message/ContentsFactory.h"
#include "sip/message/TokenChars.h"

namespace sip {

namespace {

// Reads "Name: value" lines up to a blank line (consumed). Returns false when the text
// ended before a blank line.
bool readHeaderBlock(ParseBuffer& pb, CpimContents::HeaderList& out) {
  while (!pb.eof()) {
    const char* line = pb.position();
    pb.skipToChar('\n');
    const char* le = pb.position();
    if (!pb.eof()) pb.skipChar();
    if (le > line && *(le - 1) == '\r') --le;
    if (le == line) return true;
    const char* colon = line;
    while (colon < le && *colon != ':') ++colon;
    if (colon == le) {
      pb.reset(line);
      pb.fail(__FILE__, __LINE__, "header line without ':'");
    }
    const Data name = Data(line, static_cast<size_t>(colon - line)).trimmed();
    for (char c : name.view()) {
      if (!isTokenChar(c)) {
        pb.reset(line);
        pb.fail(__FILE__, __LINE__, "illegal character in header name");
      }
    }
    if (name.empty()) {
      pb.reset(line);
      pb.fail(__FILE__, __LINE__, "empty header name");
    }
    out.emplace_back(name, Data(colon + 1, static_cast<size_t>(le - colon - 1)).trimmed());
  }
  return false;
}

void writeHeader(std::ostream& os, const Data& name, const Data& value) {
  os << name << ": ";
  // A line break in a value would start a forged header line: written as a blank.
  for (char c : value.view()) os << ((c == '\r' || c == '\n') ? ' ' : c);
  os << "\r\n";
}

}  // namespace

const Mime& CpimContents::getStaticType() {
  static const Mime type("message", "cpim");
  return type;
}

bool CpimContents::init() {
  static ContentsFactory<CpimContents> factory;
  return true;
}

const Data& CpimContents::header(const Data& name) const {
  for (const auto& [n, v] : getHeaders()) {
    if (n.isEqualNoCase(name)) return v;
  }
  return Data::Empty;
}

bool CpimContents::exists(const Data& name) const {
  for (const auto& [n, v] : getHeaders()) {
    if (n.isEqualNoCase(name)) return true;
  }
  return false;
}

void CpimContents::addHeader(const Data& name, const Data& value) {
  writable();
  headers_.emplace_back(name, value);
}

void CpimContents::setContentType(const Mime& type) {
  writable();
  contentType_ = type;
  for (auto it = contentHeaders_.begin(); it != contentHeaders_.end();) {
    if (it->first.isEqualNoCase("Content-Type")) it = contentHeaders_.erase(it);
    else ++it;
  }
}

void CpimContents::parse(ParseBuffer& pb) {
  headers_.clear();
  contentHeaders_.clear();
  contentType_ = Mime("text", "plain");
  if (!readHeaderBlock(pb, headers_)) pb.fail(__FILE__, __LINE__, "missing MIME part");
  readHeaderBlock(pb, contentHeaders_);
  for (const auto& [n, v] : contentHeaders_) {
    if (!n.isEqualNoCase("Content-Type")) continue;
    Mime type(v);
    if (!type.isWellFormed()) pb.fail(__FILE__, __LINE__, "malformed Content-Type");
    contentType_ = type;
    break;
  }
  body_ = Data(pb.position(), pb.remaining());
  pb.skipToEnd();
}

void CpimContents::encodeParsed(std::ostream& os) const {
  for (const auto& [n, v] : headers_) writeHeader(os, n, v);
  os << "\r\n";
  writeHeader(os, "Content-Type", contentType_.valueText());
  for (const auto& [n, v] : contentHeaders_) {
    if (!n.isEqualNoCase("Content-Type")) writeHeader(os, n, v);
  }
  os << "\r\n" << body_;
}

}  // namespace sip
