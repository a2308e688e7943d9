// PIDF presence documents; see Pidf.h.
#include "sip/message/Pidf.h"

#include <ostream>

#include "sip/message/ContentsFactory.h"
#include "sip/message/XMLCursor.h"

namespace sip {

namespace {

// Text of the element under the cursor (its first text child), or empty.
Data elementText(XMLCursor& xml) {
  Data value;
  if (xml.firstChild()) {
    if (xml.atLeaf()) value = xml.getValue().trimmed();
    xml.parent();
  }
  return value;
}

Data esc(const Data& d) { return d.xmlCharDataEncode(); }

}  // namespace

const Mime& Pidf::getStaticType() {
  static const Mime type("application", "pidf+xml");
  return type;
}

bool Pidf::init() {
  static ContentsFactory<Pidf> factory;
  return true;
}

void Pidf::setSimpleId(const Data& id) {
  writable();
  tuples_.resize(1);
  tuples_.front().id = id;
}

void Pidf::setSimpleStatus(bool online, const Data& note, const Data& contact) {
  writable();
  if (tuples_.empty()) tuples_.resize(1);
  tuples_.front().status = online;
  tuples_.front().note = note;
  tuples_.front().contact = contact;
}

bool Pidf::getSimpleStatus(Data* note) const {
  const auto& t = getTuples();
  if (t.empty()) return false;
  if (note) *note = t.front().note;
  return t.front().status;
}

void Pidf::parse(ParseBuffer& pb) {
  tuples_.clear();
  notes_.clear();
  XMLCursor xml(pb);
  if (xml.getLocalTag() != "presence") pb.fail(__FILE__, __LINE__, "expected presence element");
  const auto entity = xml.getAttributes().find("entity");
  if (entity == xml.getAttributes().end()) pb.fail(__FILE__, __LINE__, "missing entity attribute");
  entity_ = Uri(entity->second);
  if (!xml.firstChild()) return;
  do {
    if (xml.atLeaf()) continue;
    if (xml.getLocalTag() == "note") {
      notes_.push_back(elementText(xml));
      continue;
    }
    if (xml.getLocalTag() != "tuple") continue;  // extensions are not read
    Tuple t;
    const auto id = xml.getAttributes().find("id");
    if (id != xml.getAttributes().end()) t.id = id->second;
    if (xml.firstChild()) {
      do {
        const Data& tag = xml.getLocalTag();
        if (tag == "status") {
          if (xml.firstChild()) {
            do {
              if (xml.getLocalTag() == "basic") t.status = elementText(xml) == "open";
            } while (xml.nextSibling());
            xml.parent();
          }
        } else if (tag == "contact") {
          const auto prio = xml.getAttributes().find("priority");
          if (prio != xml.getAttributes().end()) t.contactPriority = prio->second;
          t.contact = elementText(xml);
        } else if (tag == "note") {
          t.note = elementText(xml);
        } else if (tag == "timestamp") {
          t.timeStamp = elementText(xml);
        }
      } while (xml.nextSibling());
      xml.parent();
    }
    tuples_.push_back(std::move(t));
  } while (xml.nextSibling());
}

void Pidf::encodeParsed(std::ostream& os) const {
  os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
     << "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"" << esc(entity_.toString()) << "\">\r\n";
  for (const auto& t : tuples_) {
    os << "  <tuple id=\"" << esc(t.id) << "\">\r\n"
       << "    <status><basic>" << (t.status ? "open" : "closed") << "</basic></status>\r\n";
    if (!t.contact.empty()) {
      os << "    <contact";
      if (!t.contactPriority.empty()) os << " priority=\"" << esc(t.contactPriority) << "\"";
      os << ">" << esc(t.contact) << "</contact>\r\n";
    }
    if (!t.note.empty()) os << "    <note>" << esc(t.note) << "</note>\r\n";
    if (!t.timeStamp.empty()) os << "    <timestamp>" << esc(t.timeStamp) << "</timestamp>\r\n";
    os << "  </tuple>\r\n";
  }
  for (const auto& n : notes_) os << "  <note>" << esc(n) << "</note>\r\n";
  os << "</presence>\r\n";
}

}  // namespace sip
