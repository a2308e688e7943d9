// Watcher information bodies; see WatcherinfoContents.h.
#include <optional>

#include "sip/message/WatcherinfoContents.h"

#include <array>

#include "sip/base/Log.h"
#include "sip/base/ParseException.h"
#include "sip/message/ContentsFactory.h"
#include "sip/message/XmlBodyText.h"

namespace sip {
namespace {

constexpr char kNamespace[] = "urn:ietf:params:xml:ns:watcherinfo";
constexpr std::array<const char*, 4> kStatuses = {"pending", "active", "waiting", "terminated"};
constexpr std::array<const char*, 8> kEvents = {"subscribe", "approved", "deactivated", "probation",
                                                 "rejected",  "timeout",  "giveup",      "noresource"};

[[noreturn]] void fail(const Data& message, int line) { throw ParseException(message, "watcherinfo", __FILE__, line); }

// A required enumerated watcher attribute ("status", "event").
template <size_t N>
int watcherEnum(const XMLCursor& xml, const char* name, const std::array<const char*, N>& names) {
  std::optional<Data> value = xmlbody::attribute(xml, name);
  if (!value) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "Missing required " << xml.getTag() << " attribute " << name);
    fail(Data("Missing required watcher::") + name + " attribute", __LINE__);
  }
  const int found = xmlbody::indexNoCase(names, *value);
  if (found < 0) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "Invalid value for " << xml.getTag() << "::" << name << " attribute: " << *value);
    fail(Data("Invalid watcher::") + name + " attribute", __LINE__);
  }
  return found;
}

WatcherinfoContents::Watcher readWatcher(XMLCursor& xml) {
  WatcherinfoContents::Watcher watcher;
  if (std::optional<Data> v = xmlbody::attribute(xml, "display-name")) watcher.displayName = *v;
  watcher.status = static_cast<WatcherinfoContents::Status>(watcherEnum(xml, "status", kStatuses));
  watcher.event = static_cast<WatcherinfoContents::Event>(watcherEnum(xml, "event", kEvents));
  if (std::optional<Data> v = xmlbody::attribute(xml, "expiration")) watcher.expiration = v->convertUInt64();
  std::optional<Data> id = xmlbody::attribute(xml, "id");
  if (!id) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "Missing required " << xml.getTag() << " attribute id");
    fail("Missing required watcher::id attribute", __LINE__);
  }
  watcher.id = *id;
  if (std::optional<Data> v = xmlbody::attribute(xml, "duration-subscribed")) watcher.durationSubscribed = v->convertUInt64();
  bool hasText = false;
  const Data text = xmlbody::elementText(xml, &hasText);
  if (hasText) {
    try {
      watcher.uri = Uri(text);
    } catch (const ParseException&) {
      SIP_DEBUG_LOG(Subsystem::CONTENTS, "Invalid uri in " << xml.getTag() << ": " << text);
      throw;
    }
  }
  return watcher;
}

WatcherinfoContents::WatcherList readList(XMLCursor& xml, const Data& prefix) {
  WatcherinfoContents::WatcherList list;
  std::optional<Data> resource = xmlbody::attribute(xml, "resource");
  if (!resource) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "Required attribute resource is missing");
    fail("Missing required resource attribute", __LINE__);
  }
  try {
    list.resource = Uri(*resource);
  } catch (const ParseException&) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "Invalid uri in resource attribute: " << *resource);
    throw;
  }
  std::optional<Data> package = xmlbody::attribute(xml, "package");
  if (!package) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "Required attribute package is missing");
    fail("Missing required package attribute", __LINE__);
  }
  list.package = *package;
  const Data listTag = xml.getTag();
  if (!xml.firstChild()) return list;
  do {
    if (xml.atLeaf()) continue;
    if (xml.getTag() == prefix + "watcher") {
      list.watchers.push_back(readWatcher(xml));
    } else {
      SIP_DEBUG_LOG(Subsystem::CONTENTS, "Ignoring unrecognized tag " << xml.getTag() << " in " << listTag);
    }
  } while (xml.nextSibling());
  xml.parent();
  return list;
}

}  // namespace

const Mime& WatcherinfoContents::getStaticType() {
  static const Mime type("application", "watcherinfo+xml");
  return type;
}

bool WatcherinfoContents::init() {
  static ContentsFactory<WatcherinfoContents> factory;
  return true;
}

void WatcherinfoContents::parse(ParseBuffer& pb) {
  XMLCursor xml(pb);
  const Data prefix = xmlbody::namespacePrefix(xml, kNamespace);
  if (xml.getTag() != prefix + "watcherinfo") {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "No " << prefix << "watcherinfo tag");
    fail("No watcherinfo tag", __LINE__);
  }
  std::optional<Data> version = xmlbody::attribute(xml, "version");
  if (!version) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "No version attribute");
    fail("No version attribute", __LINE__);
  }
  const int32_t versionNumber = version->convertInt();
  std::optional<Data> stateText = xmlbody::attribute(xml, "state");
  if (!stateText) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "No state attribute");
    fail("No state attribute", __LINE__);
  }
  State state = kFull;
  if (stateText->isEqualNoCase("partial")) {
    state = kPartial;
  } else if (!stateText->isEqualNoCase("full")) {
    SIP_DEBUG_LOG(Subsystem::CONTENTS, "Unknown state value: " << *stateText);
    fail("Unknown state attribute", __LINE__);
  }
  std::vector<WatcherList> lists;
  if (xml.firstChild()) {
    do {
      if (xml.atLeaf()) continue;
      if (xml.getTag() == prefix + "watcher-list") {
        lists.push_back(readList(xml, prefix));
      } else {
        SIP_DEBUG_LOG(Subsystem::CONTENTS, "Ignoring unsupported tag " << xml.getTag());
      }
    } while (xml.nextSibling());
  }
  // Committed whole: a failed parse leaves no half-read lists behind.
  version_ = versionNumber;
  state_ = state;
  lists_ = std::move(lists);
}

}  // namespace sip
