// Message summary bodies; see MessageWaitingContents.h.
#include "sip/message/MessageWaitingContents.h"

#include <ostream>

#include "sip/message/ContentsFactory.h"

namespace sip {

namespace {
const char* const kClassNames[MessageWaitingContents::MAX_MW_TYPES] = {
    "Voice-Message", "Fax-Message", "Pager-Message", "Multimedia-Message", "Text-Message", "None"};

uint32_t count(ParseBuffer& pb) {
  pb.skipWhitespace();
  return pb.uInt32();
}
}  // namespace

const MessageWaitingContents::AccountHeader MessageWaitingContents::mw_account{};

const Mime& MessageWaitingContents::getStaticType() {
  static const Mime type("application", "simple-message-summary");
  return type;
}

bool MessageWaitingContents::init() {
  static ContentsFactory<MessageWaitingContents> factory;
  return true;
}

const MessageWaitingContents::Header& MessageWaitingContents::header(HeaderType t) const {
  checkParsed();
  if (!valid(t) || !present_[t]) {
    throw ParseException("no such message class", errorContext(), __FILE__, __LINE__);
  }
  return headers_[t];
}

void MessageWaitingContents::setHeader(HeaderType t, const Header& h) {
  writable();
  if (!valid(t)) return;
  headers_[t] = h;
  present_[t] = true;
}

void MessageWaitingContents::remove(HeaderType t) {
  writable();
  if (valid(t)) present_[t] = false;
}

void MessageWaitingContents::parse(ParseBuffer& pb) {
  bool sawWaiting = false;
  while (!pb.eof()) {
    const char* line = pb.position();
    pb.skipToChar('\n');
    const char* le = pb.position();
    if (!pb.eof()) pb.skipChar();
    if (le > line && *(le - 1) == '\r') --le;
    if (le == line) break;  // message bodies after the blank line are not read
    ParseBuffer lb(line, static_cast<size_t>(le - line), errorContext());
    const char* s = lb.position();
    lb.skipToChar(':');
    if (lb.eof()) lb.fail(__FILE__, __LINE__, "expected ':'");
    const Data name = lb.data(s).trimmed();
    lb.skipChar(':');
    lb.skipWhitespace();
    const Data value = Data(lb.position(), lb.remaining()).trimmed();
    if (name.isEqualNoCase("Messages-Waiting")) {
      if (value.isEqualNoCase("yes")) hasMessages_ = true;
      else if (value.isEqualNoCase("no")) hasMessages_ = false;
      else lb.fail(__FILE__, __LINE__, "expected yes or no");
      sawWaiting = true;
      continue;
    }
    if (name.isEqualNoCase("Message-Account")) {
      account_ = Uri(value);
      hasAccount_ = true;
      continue;
    }
    int cls = -1;
    for (int i = 0; i < MAX_MW_TYPES; ++i) {
      if (name.isEqualNoCase(kClassNames[i])) cls = i;
    }
    if (cls < 0) {
      optional_[name] = value;
      continue;
    }
    const uint32_t n = count(lb);
    lb.skipWhitespace();
    lb.skipChar('/');
    const uint32_t o = count(lb);
    lb.skipWhitespace();
    Header h(n, o);
    if (!lb.eof() && lb.peek() == '(') {
      lb.skipChar();
      const uint32_t un = count(lb);
      lb.skipWhitespace();
      lb.skipChar('/');
      const uint32_t uo = count(lb);
      lb.skipWhitespace();
      lb.skipChar(')');
      h = Header(n, o, un, uo);
    }
    lb.skipWhitespace();
    lb.assertEof();
    headers_[cls] = h;
    present_[cls] = true;
  }
  if (!sawWaiting) pb.fail(__FILE__, __LINE__, "missing Messages-Waiting");
}

void MessageWaitingContents::encodeParsed(std::ostream& os) const {
  os << "Messages-Waiting: " << (hasMessages_ ? "yes" : "no") << "\r\n";
  if (hasAccount_) os << "Message-Account: " << account_ << "\r\n";
  for (int i = 0; i < MAX_MW_TYPES; ++i) {
    if (!present_[i]) continue;
    const Header& h = headers_[i];
    os << kClassNames[i] << ": " << h.newCount() << '/' << h.oldCount();
    if (h.urgent()) os << " (" << h.urgentNewCount() << '/' << h.urgentOldCount() << ')';
    os << "\r\n";
  }
  for (const auto& [name, value] : optional_) {
    // Names and values come from received text or the caller; line breaks would forge lines.
    if (name.find('\n') != Data::npos || value.find('\n') != Data::npos || name.find('\r') != Data::npos ||
        value.find('\r') != Data::npos) {
      continue;
    }
    os << name << ": " << value << "\r\n";
  }
}

}  // namespace sip
