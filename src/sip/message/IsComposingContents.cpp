// Is-composing documents (RFC 3994); see IsComposingContents.h.
#include "sip/message/IsComposingContents.h"

#include <cctype>
#include <ostream>

#include "sip/base/Log.h"
#include "sip/base/ParseException.h"
#include "sip/message/ContentsFactory.h"
#include "sip/message/XMLCursor.h"
#include "sip/message/XmlBodyText.h"

namespace sip {
namespace {

constexpr int64_t kMinRefresh = 60;
constexpr int64_t kMaxRefresh = 120;

// Text of the element under the cursor (its first text child), trimmed, or empty.
Data ElementText(XMLCursor& xml) { return xmlbody::elementText(xml).trimmed(); }

bool SameIgnoringCase(const Data& a, const char* b) { return a.isEqualNoCase(b); }

// Leading blanks and a sign, then digits up to the first other character; 0 without digits.
// Saturates instead of overflowing on a long digit run.
int64_t ReadInteger(const Data& text) {
  size_t i = 0;
  while (i < text.size() && (text.data()[i] == ' ' || text.data()[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text.data()[i] == '-' || text.data()[i] == '+')) negative = text.data()[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text.data()[i])); ++i) {
    if (value > (INT64_MAX - 9) / 10) {
      value = INT64_MAX;
      break;
    }
    value = value * 10 + (text.data()[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

IsComposingContents::IsComposingContents(const IsComposingContents& other) : Contents(getStaticType()) {
  other.isWellFormed();
  state_ = other.state_;
  lastActive_ = other.lastActive_;
  contentType_ = other.contentType_;
  refresh_ = other.refresh_;
}

const Mime& IsComposingContents::getStaticType() {
  static const Mime type("application", "im-iscomposing+xml");
  return type;
}

bool IsComposingContents::init() {
  static ContentsFactory<IsComposingContents> factory;
  return true;
}

bool IsComposingContents::ParseIsComposing(IsComposingContents& body, const Data& text) {
  try {
    ParseBuffer pb(text, body.errorContext());
    body.parse(pb);
    return true;
  } catch (const ParseException&) {
    return false;
  }
}

void IsComposingContents::parse(ParseBuffer& pb) {
  XMLCursor xml(pb);
  if (xml.getLocalTag() != "isComposing") {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "No isComposing tag");
    pb.fail(__FILE__, __LINE__, "No isComposing tag");
  }
  if (!xml.firstChild()) return;
  do {
    if (xml.atLeaf()) continue;
    const Data tag = xml.getLocalTag();
    const Data text = ElementText(xml);
    if (tag == "state") {
      if (text.empty()) {
        SIP_DEBUG_LOG(Subsystem::CONTENTS, "Empty " << tag);
        pb.fail(__FILE__, __LINE__, "Empty state tag");
      }
      if (SameIgnoringCase(text, "active")) {
        state_ = kActive;
        SIP_DEBUG_LOG(Subsystem::CONTENTS, "State = active");
      } else if (SameIgnoringCase(text, "idle")) {
        state_ = kIdle;
        SIP_DEBUG_LOG(Subsystem::CONTENTS, "State = idle");
      } else {
        SIP_DEBUG_LOG(Subsystem::CONTENTS, "Unhandled state: " << text);
        pb.fail(__FILE__, __LINE__, "Unhandled state");
      }
    } else if (text.empty() && (tag == "lastactive" || tag == "refresh" || tag == "contenttype")) {
      SIP_DEBUG_LOG(Subsystem::CONTENTS, "Empty " << tag);
    } else if (tag == "lastactive") {
      lastActive_ = text;
      SIP_DEBUG_LOG(Subsystem::CONTENTS, "LastActive = " << text);
    } else if (tag == "refresh") {
      int64_t refresh = ReadInteger(text);
      if (refresh < kMinRefresh || refresh > kMaxRefresh) {
        SIP_DEBUG_LOG(Subsystem::CONTENTS, "Refresh out of bounds, defaulting");
        refresh = kDefaultRefresh;
      }
      refresh_ = refresh;
      SIP_DEBUG_LOG(Subsystem::CONTENTS, "Refresh = " << refresh_);
    } else if (tag == "contenttype") {
      contentType_ = text;
      SIP_DEBUG_LOG(Subsystem::CONTENTS, "ContentType = " << text);
    } else {
      SIP_DEBUG_LOG(Subsystem::CONTENTS, "Ignoring unrecognized tag " << tag);
    }
  } while (xml.nextSibling());
}

void IsComposingContents::encodeParsed(std::ostream& os) const {
  os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
     << "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\"\r\n"
     << "             xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
     << "             xsi:schemaLocation=\"urn:ietf:params:xml:ns:im-composing iscomposing.xsd\">\r\n"
     << "  <state>" << (state_ == kIdle ? "idle" : state_ == kActive ? "active" : "") << "</state>\r\n";
  // Escaped: both texts may come from a peer's earlier notice.
  if (state_ == kIdle && !lastActive_.empty()) {
    os << "  <lastactive>" << lastActive_.xmlCharDataEncode() << "</lastactive>\r\n";
  }
  if (!contentType_.empty()) os << "  <contenttype>" << contentType_.xmlCharDataEncode() << "</contenttype>\r\n";
  os << "  <refresh>" << refresh_ << "</refresh>\r\n"
     << "</isComposing>\r\n";
}

}  // namespace sip
