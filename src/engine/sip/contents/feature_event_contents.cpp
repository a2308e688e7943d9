// Feature-event bodies; see feature_event_contents.h.
#include "engine/sip/contents/feature_event_contents.h"

#include <array>
#include <ostream>

#include "sip/base/ParseException.h"
#include "sip/message/ContentsFactory.h"
#include "sip/message/XMLCursor.h"
#include "sip/message/XmlBodyText.h"

namespace qtx {
namespace {

constexpr char kCstaNamespace[] = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";
constexpr std::array<const char*, 3> kForwardingTypes = {"forwardImmediate", "forwardBusy", "forwardNoAns"};

const char* boolText(int value) { return value ? "true" : "false"; }

// "true" or "false" exactly; -1 for anything else.
int boolValue(const sip::Data& text) {
  if (text == "true") return 1;
  if (text == "false") return 0;
  return -1;
}

int forwardingTypeValue(const sip::Data& text) {
  for (size_t i = 0; i < kForwardingTypes.size(); ++i) {
    if (text == kForwardingTypes[i]) return static_cast<int>(i);
  }
  return -1;
}

FeatureEventContents::Record readDoNotDisturb(sip::XMLCursor& xml, sip::ParseBuffer& pb) {
  FeatureEventContents::Record record;
  bool found = false;
  do {
    if (xml.atLeaf() || xml.getTag() != "doNotDisturbOn") continue;
    if (found) pb.fail(__FILE__, __LINE__, "Second DND element");
    bool hasText = false;
    const sip::Data text = sip::xmlbody::elementText(xml, &hasText);
    if (!hasText) pb.fail(__FILE__, __LINE__, "DND element's value is empty");
    const int on = boolValue(text);
    if (on < 0) pb.fail(__FILE__, __LINE__, "DND element's value is not boolean");
    record.enabled = on;
    found = true;
  } while (xml.nextSibling());
  if (!found) pb.fail(__FILE__, __LINE__, "No DND value");
  return record;
}

FeatureEventContents::Record readForwarding(sip::XMLCursor& xml, sip::ParseBuffer& pb) {
  FeatureEventContents::Record record;
  record.kind = FeatureEventContents::kForwarding;
  bool haveType = false;
  bool haveStatus = false;
  bool haveTo = false;
  do {
    if (xml.atLeaf()) continue;
    const sip::Data tag = xml.getTag();
    if (tag == "forwardingType") {
      if (haveType) pb.fail(__FILE__, __LINE__, "Second forwardingType element");
      const int type = forwardingTypeValue(sip::xmlbody::elementText(xml));
      if (type < 0) pb.fail(__FILE__, __LINE__, "Incorrect forwardingType value");
      record.forwardingType = type;
      haveType = true;
    } else if (tag == "forwardStatus") {
      if (haveStatus) pb.fail(__FILE__, __LINE__, "Second forwardingStatus element");
      const int status = boolValue(sip::xmlbody::elementText(xml));
      if (status < 0) pb.fail(__FILE__, __LINE__, "Incorrect forwardingStatus value");
      record.enabled = status;
      haveStatus = true;
    } else if (tag == "forwardTo") {
      if (haveTo) pb.fail(__FILE__, __LINE__, "Second forwardTo element");
      record.destination = sip::xmlbody::elementText(xml).str();
      haveTo = true;
    }
  } while (xml.nextSibling());
  if (!haveType || !haveStatus || !haveTo) pb.fail(__FILE__, __LINE__, "Incomplete forwarding configuration");
  return record;
}

}  // namespace

const sip::Mime& FeatureEventContents::getStaticType() {
  static const sip::Mime type("application", "x-as-feature-event+xml");
  return type;
}

bool FeatureEventContents::init() {
  static sip::ContentsFactory<FeatureEventContents> factory;
  return true;
}

void FeatureEventContents::parse(sip::ParseBuffer& pb) {
  sip::XMLCursor xml(pb);
  const sip::Data root = xml.getTag();
  if (root != "DoNotDisturbEvent" && root != "ForwardingEvent") pb.fail(__FILE__, __LINE__, "Incorrect XML format");
  if (!xml.firstChild()) pb.fail(__FILE__, __LINE__, "Incorrect XML format");
  records_.push_back(root == "DoNotDisturbEvent" ? readDoNotDisturb(xml, pb) : readForwarding(xml, pb));
}

void FeatureEventContents::encodeParsed(std::ostream& os) const {
  for (const auto& record : records_) {
    os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    if (record.kind == kDoNotDisturb) {
      os << "<SetDoNotDisturb xmlns=\"" << kCstaNamespace << "\">"
         << "<device>Useless, but required</device>"
         << "<doNotDisturbOn>" << boolText(record.enabled) << "</doNotDisturbOn>"
         << "</SetDoNotDisturb>";
    } else if (record.kind == kForwarding) {
      const bool known = record.forwardingType >= 0 && record.forwardingType < static_cast<int>(kForwardingTypes.size());
      // The destination is escaped: the user types it, and "&" or "<" would break the document.
      os << "<SetForwarding xmlns=\"" << kCstaNamespace << "\">"
         << "<device>Useless, but required</device>"
         << "<activateForward>" << boolText(record.enabled) << "</activateForward>"
         << "<forwardingType>" << (known ? kForwardingTypes[static_cast<size_t>(record.forwardingType)] : "")
         << "</forwardingType>"
         << "<forwardDN>" << sip::Data(record.destination).xmlCharDataEncode() << "</forwardDN>"
         << "</SetForwarding>";
    }
  }
}

}  // namespace qtx
