// Dialog-info bodies; see DialogContents.h.
#include <optional>

#include "sip/message/DialogContents.h"

#include <array>

#include "sip/base/Log.h"
#include "sip/base/ParseException.h"
#include "sip/message/ContentsFactory.h"
#include "sip/message/XmlBodyText.h"

namespace sip {
namespace {

constexpr char kNamespace[] = "urn:ietf:params:xml:ns:dialog-info";
constexpr std::array<const char*, 5> kStateValues = {"trying", "proceeding", "early", "confirmed", "terminated"};
constexpr std::array<const char*, 7> kStateEvents = {"cancelled", "rejected", "replaced", "local-bye",
                                                      "remote-bye", "error",    "timeout"};

template <size_t N>
int lookup(const std::array<const char*, N>& names, const Data& text, int otherwise) {
  const int index = xmlbody::indexNoCase(names, text);
  return index < 0 ? otherwise : index;
}

// Element and attribute names of one document: everything carries the namespace's prefix.
class Names {
 public:
  explicit Names(const Data& prefix) : prefix_(prefix) {}
  Data operator()(const char* name) const { return prefix_ + name; }

 private:
  Data prefix_;
};

std::optional<Data> attr(const XMLCursor& xml, const Names& n, const char* name) {
  return xmlbody::attribute(xml, n(name));
}

Data attrOrEmpty(const XMLCursor& xml, const Names& n, const char* name) {
  std::optional<Data> v = attr(xml, n, name);
  return v.has_value() ? *v : Data();
}

// "identity" and "referred-by": a name-address from the element's text and its display name.
std::optional<NameAddr> readNameAddr(XMLCursor& xml, const Names& n) {
  std::optional<Data> display = attr(xml, n, "display-name");
  if (!display) display = attr(xml, n, "display");
  const Data displayName = display.has_value() ? *display : Data();
  if (!xmlbody::hasChildren(xml)) return std::nullopt;
  const Data text = xmlbody::elementText(xml);
  try {
    const Uri uri(text);
    return displayName.empty() ? NameAddr(uri) : NameAddr(displayName, uri);
  } catch (const ParseException&) {
    SIP_ERR_LOG(Subsystem::CONTENTS, "Can't parse " << text);
    return std::nullopt;
  }
}

void readTarget(XMLCursor& xml, const Names& n, DialogContents::Participant& participant) {
  if (participant.getTarget()) return;
  std::optional<Data> uriText = attr(xml, n, "uri");
  if (!uriText) return;
  std::optional<Uri> uri;
  try {
    uri.emplace(*uriText);
  } catch (const ParseException&) {
    SIP_ERR_LOG(Subsystem::CONTENTS, "Participant: " << n("target") << ": invalid " << n("uri"));
    return;
  }
  DialogContents::Target target(*uri);
  if (xml.firstChild()) {
    do {
      if (xml.atLeaf() || xml.getTag() != n("param")) continue;
      std::optional<Data> name = attr(xml, n, "pname");
      std::optional<Data> value = attr(xml, n, "pval");
      if (name.has_value() && value.has_value()) target.getParams().emplace(*name, *value);
    } while (xml.nextSibling());
    xml.parent();
  }
  participant.getTarget() = std::move(target);
}

std::optional<DialogContents::Participant> readParticipant(XMLCursor& xml, const Names& n) {
  if (!xml.firstChild()) return std::nullopt;
  DialogContents::Participant participant;
  do {
    if (xml.atLeaf()) continue;
    const Data tag = xml.getTag();
    if (tag == n("identity")) {
      participant.getIdentity() = readNameAddr(xml, n);
    } else if (tag == n("target")) {
      readTarget(xml, n, participant);
    } else if (tag == n("session-description")) {
      if (std::optional<Data> type = attr(xml, n, "type")) {
        participant.getSessionDescription().emplace(*type, xmlbody::elementText(xml));
      }
    } else if (tag == n("cseq")) {
      participant.getCseq() = xmlbody::elementText(xml).convertUInt64();
    }
  } while (xml.nextSibling());
  xml.parent();
  return participant;
}

void readState(XMLCursor& xml, const Names& n, DialogContents::State& state) {
  if (std::optional<Data> event = attr(xml, n, "event")) {
    state.getEvent() = static_cast<DialogContents::StateEvent>(lookup(kStateEvents, *event, DialogContents::kNoEvent));
  }
  if (std::optional<Data> code = attr(xml, n, "code")) state.getCode() = code->convertUInt64();
  bool hasText = false;
  const Data text = xmlbody::elementText(xml, &hasText);
  if (!hasText) return;
  state.get() = static_cast<DialogContents::StateValue>(lookup(kStateValues, text, DialogContents::kNoState));
  state.getText() = text;
}

// One "dialog" element; nothing when it has no id or an unknown direction.
std::optional<DialogContents::Dialog> readDialog(XMLCursor& xml, const Names& n, uint64_t& duration) {
  std::optional<Data> id = attr(xml, n, "id");
  if (!id) return std::nullopt;
  DialogContents::Dialog dialog(*id, attrOrEmpty(xml, n, "call-id"), attrOrEmpty(xml, n, "local-tag"),
                                attrOrEmpty(xml, n, "remote-tag"), DialogContents::kNoDirection);
  if (std::optional<Data> direction = attr(xml, n, "direction")) {
    if (direction->isEqualNoCase("initiator")) {
      dialog.getDirection() = DialogContents::kInitiator;
    } else if (direction->isEqualNoCase("recipient")) {
      dialog.getDirection() = DialogContents::kRecipient;
    } else {
      return std::nullopt;
    }
  }
  if (!xml.firstChild()) return dialog;
  do {
    if (xml.atLeaf()) continue;
    const Data tag = xml.getTag();
    if (tag == n("state")) {
      readState(xml, n, dialog.getState());
    } else if (tag == n("duration")) {
      duration = xmlbody::elementText(xml).convertUInt64();
    } else if (tag == n("replaces")) {
      const Data callId = attrOrEmpty(xml, n, "call-id");
      const Data localTag = attrOrEmpty(xml, n, "local-tag");
      const Data remoteTag = attrOrEmpty(xml, n, "remote-tag");
      if (!callId.empty() && !localTag.empty() && !remoteTag.empty()) {
        dialog.getReplaces().emplace(callId, localTag, remoteTag);
      }
    } else if (tag == n("referred-by")) {
      dialog.getReferredBy() = readNameAddr(xml, n);
    } else if (tag == n("local")) {
      dialog.getLocalParticipant() = readParticipant(xml, n);
    } else if (tag == n("remote")) {
      dialog.getRemoteParticipant() = readParticipant(xml, n);
    } else if (tag == n("route-set")) {
      if (xml.firstChild()) {
        do {
          if (xml.atLeaf() || xml.getTag() != n("hop")) continue;
          bool hasText = false;
          const Data hop = xmlbody::elementText(xml, &hasText);
          if (hasText) dialog.getRouteSet().push_back(hop);
        } while (xml.nextSibling());
        xml.parent();
      }
    }
  } while (xml.nextSibling());
  xml.parent();
  return dialog;
}

}  // namespace

const Mime& DialogContents::getStaticType() {
  static const Mime type("application", "dialog-info+xml");
  return type;
}

bool DialogContents::init() {
  static ContentsFactory<DialogContents> factory;
  return true;
}

void DialogContents::parse(ParseBuffer& pb) {
  XMLCursor xml(pb);
  const Names n(xmlbody::namespacePrefix(xml, kNamespace));
  if (xml.getTag() != n("dialog-info")) {
    SIP_ERR_LOG(Subsystem::CONTENTS, "No " << n("dialog-info") << " tag");
    throw ParseException("Missing tag", n("dialog-info"), __FILE__, __LINE__);
  }
  uint64_t version = 0;
  if (std::optional<Data> v = attr(xml, n, "version")) version = v->convertUInt64();
  std::optional<Data> stateText = attr(xml, n, "state");
  const InfoState state = stateText.has_value() && stateText->isEqualNoCase("partial") ? kPartial : kFull;
  std::optional<Data> entityText = attr(xml, n, "entity");
  if (!entityText) {
    SIP_ERR_LOG(Subsystem::CONTENTS, "No " << n("entity") << " attribute in " << n("dialog-info"));
    throw ParseException("Missing attribute", n("entity"), __FILE__, __LINE__);
  }
  const Uri entity(*entityText);

  Dialogs dialogs;
  uint64_t duration = 0;
  if (xml.firstChild()) {
    do {
      if (xml.atLeaf() || xml.getTag() != n("dialog")) continue;
      if (auto dialog = readDialog(xml, n, duration)) {
        const Data id = dialog->getId();
        dialogs.emplace(id, std::move(*dialog));  // the first dialog of an id stays
      }
    } while (xml.nextSibling());
  }
  // Committed whole: a failed parse leaves nothing half read.
  state_ = state;
  version_ = version;
  entity_ = entity;
  duration_ = duration;
  dialogs_ = std::move(dialogs);
}

}  // namespace sip
