// KPML request bodies; see KpmlRequestContents.h.
#include <optional>

#include "sip/message/KpmlRequestContents.h"

#include <ostream>

#include "sip/base/Log.h"
#include "sip/base/ParseException.h"
#include "sip/message/ContentsFactory.h"
#include "sip/message/XmlBodyText.h"

namespace sip {
namespace {

constexpr char kNamespace[] = "urn:ietf:params:xml:ns:kpml-request";

// Timers are read as 32-bit integers (RFC 4730 gives them as xs:integer milliseconds).
int64_t timerValue(const Data& text) { return text.convertInt(); }

}  // namespace

KpmlRequestContents::KpmlRequestContents(const KpmlRequestContents& other)
    : Contents(getStaticType()),
      stream_(other.stream_),
      flush_(other.flush_),
      persist_(other.persist_),
      interDigitTimer_(other.interDigitTimer_),
      criticalDigitTimer_(other.criticalDigitTimer_),
      extraDigitTimer_(other.extraDigitTimer_),
      long_(other.long_),
      longRepeat_(other.longRepeat_),
      noPartial_(other.noPartial_),
      enterKey_(other.enterKey_),
      regexes_(other.regexes_) {}

const Mime& KpmlRequestContents::getStaticType() {
  static const Mime type("application", "kpml-request+xml");
  return type;
}

bool KpmlRequestContents::init() {
  static ContentsFactory<KpmlRequestContents> factory;
  return true;
}

void KpmlRequestContents::parse(ParseBuffer& pb) {
  XMLCursor xml(pb);
  const Data prefix = xmlbody::namespacePrefix(xml, kNamespace);
  std::optional<Data> version = xmlbody::attribute(xml, prefix + "version");
  if (!version) {
    SIP_ERR_LOG(Subsystem::CONTENTS, "No version");
    pb.fail(__FILE__, __LINE__, "No version");
  }
  if (*version != "1.0") {
    SIP_ERR_LOG(Subsystem::CONTENTS, "Version " << *version << " is not supported");
    pb.fail(__FILE__, __LINE__, "Unsupported version");
  }
  if (xml.getTag() != prefix + "kpml-request") {
    SIP_ERR_LOG(Subsystem::CONTENTS, "No kpml-request");
    pb.fail(__FILE__, __LINE__, "No kpml-request");
  }
  if (!xml.firstChild()) {
    SIP_ERR_LOG(Subsystem::CONTENTS, "Empty kpml-request");
    pb.fail(__FILE__, __LINE__, "Empty kpml-request");
  }
  bool haveStream = false;
  bool havePattern = false;
  do {
    if (xml.atLeaf()) continue;
    const Data& tag = xml.getTag();
    if (tag == prefix + "stream") {
      if (haveStream) {
        SIP_DEBUG_LOG(Subsystem::CONTENTS, "Ignoring multiple streams");
        continue;
      }
      haveStream = true;
      stream_ = xmlbody::elementText(xml);
    } else if (tag == prefix + "pattern") {
      if (havePattern) {
        SIP_DEBUG_LOG(Subsystem::CONTENTS, "Ignoring multiple patterns");
        continue;
      }
      havePattern = true;
      if (!xmlbody::hasChildren(xml)) {
        // Attributes are still read; nothing after an empty pattern is.
        parsePattern(xml, prefix);
        SIP_DEBUG_LOG(Subsystem::CONTENTS, "Empty pattern");
        break;
      }
      parsePattern(xml, prefix);
    } else {
      SIP_DEBUG_LOG(Subsystem::CONTENTS, "Ignoring unknown kpml-request element " << tag);
    }
  } while (xml.nextSibling());
  if (!havePattern) {
    SIP_ERR_LOG(Subsystem::CONTENTS, "No pattern");
    pb.fail(__FILE__, __LINE__, "No valid pattern found");
  }
}

void KpmlRequestContents::parsePattern(XMLCursor& xml, const Data& prefix) {
  for (const auto& [name, value] : xml.getAttributes()) {
    if (name == "persist") {
      if (value == "persist") {
        persist_ = kPersist;
      } else if (value == "one-shot") {
        persist_ = kOneShot;
      } else if (value == "single-notify") {
        persist_ = kSingleNotify;
      } else {
        SIP_DEBUG_LOG(Subsystem::CONTENTS, "Unsupported persit (" << value << "), using default one-shot");
        persist_ = kOneShot;
      }
    } else if (name == "interdigittimer") {
      interDigitTimer_ = timerValue(value);
    } else if (name == "criticaldigittimer") {
      criticalDigitTimer_ = timerValue(value);
    } else if (name == "extradigittimer") {
      extraDigitTimer_ = timerValue(value);
    } else if (name == "long") {
      long_ = value.convertInt();
    } else if (name == "longrepeat") {
      longRepeat_ = value == "true";
    } else if (name == "nopartial") {
      noPartial_ = value == "true";
    } else if (name == "enterkey") {
      enterKey_ = value;
    } else {
      SIP_DEBUG_LOG(Subsystem::CONTENTS, "Ignoring unknown attribute " << name);
    }
  }
  if (!xml.firstChild()) return;
  bool haveFlush = false;
  do {
    if (xml.atLeaf()) continue;
    const Data tag = xml.getTag();
    if (tag == prefix + "flush") {
      if (haveFlush) {
        SIP_DEBUG_LOG(Subsystem::CONTENTS, "Ignoring multiple flush values");
        continue;
      }
      haveFlush = true;
      const Data text = xmlbody::elementText(xml);
      flush_ = text == "yes";
      if (text != "yes" && text != "no") SIP_DEBUG_LOG(Subsystem::CONTENTS, "Ignoring unknown flush value " << text);
    } else if (tag == prefix + "regex") {
      std::optional<Data> tagAttribute = xmlbody::attribute(xml, prefix + "tag");
      const Data regexTag = tagAttribute.has_value() ? *tagAttribute : Data();
      Data digitMap;
      Data pre;
      if (xml.firstChild()) {
        do {
          if (xml.atLeaf()) {
            // Blanks around a digit map carry nothing; a pretty-printed request must not
            // lose its pattern to them.
            digitMap = xml.getValue().trimmed();
          } else if (xml.getTag() == prefix + "pre") {
            pre = xmlbody::elementText(xml);
          } else {
            SIP_DEBUG_LOG(Subsystem::CONTENTS, "Ignoring unknown element " << xml.getTag() << " in regex");
          }
        } while (xml.nextSibling());
        xml.parent();
      }
      regexes_.emplace_back(digitMap, regexTag, pre);
    } else {
      SIP_DEBUG_LOG(Subsystem::CONTENTS, "Ignoring unknown pattern element " << tag);
    }
  } while (xml.nextSibling());
  xml.parent();
}

void KpmlRequestContents::encodeParsed(std::ostream& os) const {
  os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
     << "<kpml-request xmlns=\"urn:ietf:params:xml:ns:kpml-request\"\r\n"
     << "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
     << "    xsi:schemaLocation=\"urn:ietf:params:xml:ns:kpml-request kpml-request.xsd\"\r\n"
     << "    version=\"1.0\">\r\n";
  if (!stream_.empty()) os << "<stream>" << stream_.xmlCharDataEncode() << "</stream>\r\n";
  std::vector<Data> attributes;
  if (persist_ == kPersist) attributes.emplace_back("persist=\"persist\"");
  if (persist_ == kSingleNotify) attributes.emplace_back("persist=\"single-notify\"");
  if (interDigitTimer_ != kDefaultInterDigitTimer) {
    attributes.push_back("interdigittimer=\"" + Data(static_cast<long long>(interDigitTimer_)) + "\"");
  }
  if (criticalDigitTimer_ != kDefaultCriticalDigitTimer) {
    attributes.push_back("criticaldigittimer=\"" + Data(static_cast<long long>(criticalDigitTimer_)) + "\"");
  }
  if (extraDigitTimer_ != kDefaultExtraDigitTimer) {
    attributes.push_back("extradigittimer=\"" + Data(static_cast<long long>(extraDigitTimer_)) + "\"");
  }
  if (long_ != 0) attributes.push_back("long=\"" + Data(long_) + "\"");
  if (longRepeat_) attributes.emplace_back("longrepeat=\"true\"");
  if (noPartial_) attributes.emplace_back("nopartial=\"true\"");
  if (!enterKey_.empty()) attributes.push_back("enterkey=\"" + enterKey_.xmlCharDataEncode() + "\"");
  if (attributes.empty()) {
    os << "<pattern>\r\n";
  } else {
    os << "<pattern\r\n";
    for (size_t i = 0; i < attributes.size(); ++i) {
      os << "    " << attributes[i] << (i + 1 == attributes.size() ? ">" : "") << "\r\n";
    }
  }
  if (flush_) os << "  <flush>yes</flush>\r\n";
  for (const auto& regex : regexes_) {
    os << "  <regex";
    if (!regex.tag().empty()) os << " tag=\"" << regex.tag().xmlCharDataEncode() << "\"";
    os << ">";
    if (!regex.pre().empty()) os << "<pre>" << regex.pre().xmlCharDataEncode() << "</pre>";
    os << regex.digitMap().xmlCharDataEncode() << "</regex>\r\n";
  }
  os << "</pattern>\r\n"
     << "</kpml-request>\r\n";
}

}  // namespace sip
