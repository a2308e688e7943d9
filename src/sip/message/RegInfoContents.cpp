// Registration information bodies; see RegInfoContents.h.
#include "sip/message/RegInfoContents.h"

#include <array>
#include <optional>
#include <ostream>

#include "sip/base/Log.h"
#include "sip/base/ParseException.h"
#include "sip/message/ContentsFactory.h"
#include "sip/message/XmlBodyText.h"

namespace sip {
namespace {

constexpr char kNamespace[] = "urn:ietf:params:xml:ns:reginfo";
constexpr std::array<const char*, 3> kRegStates = {"init", "active", "terminated"};
constexpr std::array<const char*, 2> kContactStates = {"active", "terminated"};
constexpr std::array<const char*, 9> kContactEvents = {"registered", "created",      "refreshed",
                                                        "shortened",  "expired",      "deactivated",
                                                        "probation",  "unregistered", "rejected"};

// Index of text among names, compared without regard to case.
template <size_t N>
std::optional<int> lookup(const std::array<const char*, N>& names, const Data& text) {
  const int index = xmlbody::indexNoCase(names, text);
  return index < 0 ? std::nullopt : std::optional<int>(index);
}

template <size_t N>
const char* nameOf(const std::array<const char*, N>& names, int value) {
  return value >= 0 && static_cast<size_t>(value) < N ? names[static_cast<size_t>(value)] : "";
}

std::optional<Uri> parseUri(const Data& text) {
  try {
    return Uri(text);
  } catch (const ParseException&) {
    return std::nullopt;
  }
}

void attr(std::ostream& os, const char* name, const Data& value) {
  os << ' ' << name << "=\"" << value.xmlCharDataEncode() << '"';
}

// A "contact" element under the cursor, or nothing when it is not acceptable.
std::optional<RegInfoContents::Contact> readContact(XMLCursor& xml, const Data& prefix) {
  RegInfoContents::Contact contact;
  std::optional<Data> id = xmlbody::attribute(xml, "id");
  if (!id) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "no id!");
    return std::nullopt;
  }
  contact.id = *id;
  std::optional<Data> state = xmlbody::attribute(xml, "state");
  if (!state) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "no contact state!");
    return std::nullopt;
  }
  const auto stateValue = lookup(kContactStates, *state);
  if (!stateValue) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "invalid contact state: " << *state);
    return std::nullopt;
  }
  contact.state = static_cast<RegInfoContents::ContactState>(*stateValue);
  std::optional<Data> event = xmlbody::attribute(xml, "event");
  if (!event) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "no contact event!");
    return std::nullopt;
  }
  const auto eventValue = lookup(kContactEvents, *event);
  if (!eventValue) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "invalid contact event: " << *event);
    return std::nullopt;
  }
  contact.event = static_cast<RegInfoContents::ContactEvent>(*eventValue);
  if (std::optional<Data> v = xmlbody::attribute(xml, "duration-registered")) contact.durationRegistered = v->convertUInt64();
  std::optional<Data> expires = xmlbody::attribute(xml, "expires");
  if (expires.has_value()) contact.expires = expires->convertUInt64();
  if (!expires && contact.event == RegInfoContents::kShortened) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "contact expires is required for event 'shortened'");
    return std::nullopt;
  }
  std::optional<Data> retryAfter = xmlbody::attribute(xml, "retry-after");
  if (retryAfter.has_value()) contact.retryAfter = retryAfter->convertUInt64();
  if (!retryAfter && contact.event == RegInfoContents::kProbation) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "contact retry-after is required for event 'probation'");
    return std::nullopt;
  }
  if (std::optional<Data> v = xmlbody::attribute(xml, "q")) contact.q = *v;
  if (std::optional<Data> v = xmlbody::attribute(xml, "callid")) contact.callId = *v;
  if (std::optional<Data> v = xmlbody::attribute(xml, "cseq")) contact.cseq = v->convertUInt64();

  bool haveUri = false;
  if (xml.firstChild()) {
    do {
      if (xml.atLeaf()) continue;
      if (xml.getTag() == prefix + "uri") {
        bool hasText = false;
        const Data text = xmlbody::elementText(xml, &hasText);
        if (!hasText) {
          SIP_DEBUG_LOG(Subsystem::CONTENTS, "empty contact uri");
        } else if (auto uri = parseUri(text)) {
          contact.uri = *uri;
          haveUri = true;
        } else {
          SIP_DEBUG_LOG(Subsystem::CONTENTS, "invalid contact uri: " << text);
        }
      } else if (xml.getTag() == prefix + "display-name") {
        contact.displayName = xmlbody::elementText(xml);
      }
    } while (xml.nextSibling());
    xml.parent();
  }
  if (!haveUri) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "contact has no valid uri");
    return std::nullopt;
  }
  return contact;
}

std::optional<RegInfoContents::Registration> readRegistration(XMLCursor& xml, const Data& prefix) {
  RegInfoContents::Registration registration;
  std::optional<Data> aor = xmlbody::attribute(xml, "aor");
  if (!aor) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "no aor!");
    return std::nullopt;
  }
  auto aorUri = parseUri(*aor);
  if (!aorUri) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "aor is not a valid sip uri: " << *aor);
    return std::nullopt;
  }
  registration.aor = *aorUri;
  std::optional<Data> id = xmlbody::attribute(xml, "id");
  if (!id) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "no id!");
    return std::nullopt;
  }
  registration.id = *id;
  std::optional<Data> state = xmlbody::attribute(xml, "state");
  if (!state) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "no registration state!");
    return std::nullopt;
  }
  const auto stateValue = lookup(kRegStates, *state);
  if (!stateValue) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "invalid registration state " << *state);
    return std::nullopt;
  }
  registration.state = static_cast<RegInfoContents::RegState>(*stateValue);
  if (xml.firstChild()) {
    do {
      if (xml.atLeaf() || xml.getTag() != prefix + "contact") continue;
      auto contact = readContact(xml, prefix);
      if (!contact) continue;
      // A later contact with an id already seen is kept, but found by id is the first.
      registration.contacts.push_back(std::move(*contact));
      registration.contactIndex.emplace(registration.contacts.back().id, &registration.contacts.back());
    } while (xml.nextSibling());
    xml.parent();
  }
  return registration;
}

}  // namespace

RegInfoContents::Registration::Registration(const Registration& other)
    : aor(other.aor), id(other.id), state(other.state), contacts(other.contacts) {
  reindex();
}

RegInfoContents::Registration& RegInfoContents::Registration::operator=(const Registration& other) {
  if (this == &other) return *this;
  aor = other.aor;
  id = other.id;
  state = other.state;
  contacts = other.contacts;
  reindex();
  return *this;
}

void RegInfoContents::Registration::reindex() {
  contactIndex.clear();
  for (auto& contact : contacts) contactIndex.emplace(contact.id, &contact);
}

void RegInfoContents::Registration::removeContact(const Data& contactId) {
  for (auto it = contacts.begin(); it != contacts.end(); ++it) {
    if (it->id != contactId) continue;
    contacts.erase(it);
    break;
  }
  contactIndex.erase(contactId);
  // Another contact with the same id, if any, is found by id from now on.
  for (auto& contact : contacts) {
    if (contact.id == contactId) {
      contactIndex.emplace(contactId, &contact);
      break;
    }
  }
}

void RegInfoContents::Registration::addOrUpdateContact(const Contact& contact) {
  const auto it = contactIndex.find(contact.id);
  if (it != contactIndex.end()) {
    *it->second = contact;
    return;
  }
  contacts.push_back(contact);
  contactIndex.emplace(contact.id, &contacts.back());
}

const Mime& RegInfoContents::getStaticType() {
  static const Mime type("application", "reginfo+xml");
  return type;
}

bool RegInfoContents::init() {
  static ContentsFactory<RegInfoContents> factory;
  return true;
}

void RegInfoContents::parse(ParseBuffer& pb) {
  XMLCursor xml(pb);
  const Data prefix = xmlbody::namespacePrefix(xml, kNamespace);
  if (xml.getTag() != prefix + "reginfo") {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "no reginfo tag!");
    return;
  }
  version_ = 0;
  if (std::optional<Data> version = xmlbody::attribute(xml, "version")) {
    version_ = version->convertUInt64();
  } else {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "no version!");
  }
  state_ = kFull;
  if (std::optional<Data> state = xmlbody::attribute(xml, "state")) {
    if (state->isEqualNoCase("partial")) {
      state_ = kPartial;
    } else if (!state->isEqualNoCase("full")) {
      SIP_DEBUG_LOG(Subsystem::CONTENTS, "unrecognized state " << *state);
    }
  } else {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "no state!");
  }
  std::vector<Registration> registrations;
  if (xml.firstChild()) {
    do {
      if (xml.atLeaf() || xml.getTag() != prefix + "registration") continue;
      if (auto registration = readRegistration(xml, prefix)) registrations.push_back(std::move(*registration));
    } while (xml.nextSibling());
  }
  registrations_ = std::move(registrations);
}

void RegInfoContents::encodeParsed(std::ostream& os) const {
  // Every stored text is escaped: addresses, ids and display names come from peers.
  os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
     << "<reginfo xmlns=\"" << kNamespace << "\" version=\"" << version_ << "\" state=\""
     << (state_ == kPartial ? "partial" : "full") << "\">\r\n";
  for (const auto& registration : registrations_) {
    os << "<registration";
    attr(os, "aor", registration.aor.toString());
    attr(os, "id", registration.id);
    attr(os, "state", nameOf(kRegStates, registration.state));
    os << ">\r\n";
    for (const auto& contact : registration.contacts) {
      os << "<contact";
      attr(os, "id", contact.id);
      attr(os, "state", nameOf(kContactStates, contact.state));
      attr(os, "event", nameOf(kContactEvents, contact.event));
      if (contact.durationRegistered != 0) os << " duration-registered=\"" << contact.durationRegistered << '"';
      if (contact.expires != 0 || contact.event == kShortened) os << " expires=\"" << contact.expires << '"';
      if (contact.event == kProbation) os << " retry-after=\"" << contact.retryAfter << '"';
      if (!contact.q.empty()) attr(os, "q", contact.q);
      if (!contact.callId.empty()) attr(os, "callid", contact.callId);
      if (contact.cseq != 0) os << " cseq=\"" << contact.cseq << '"';
      os << ">\r\n"
         << "<uri>" << contact.uri.toString().xmlCharDataEncode() << "</uri>\r\n";
      if (!contact.displayName.empty()) {
        os << "<display-name>" << contact.displayName.xmlCharDataEncode() << "</display-name>\r\n";
      }
      os << "</contact>\r\n";
    }
    os << "</registration>\r\n";
  }
  os << "</reginfo>\r\n";
}

}  // namespace sip
