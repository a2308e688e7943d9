// XML body reading helpers; see XmlBodyText.h.
#include "sip/message/XmlBodyText.h"

namespace sip::xmlbody {

Data elementText(XMLCursor& xml, bool* hasText) {
  Data value;
  bool found = false;
  if (xml.firstChild()) {
    if (xml.atLeaf()) {
      value = xml.getValue();
      found = true;
    }
    xml.parent();
  }
  if (hasText != nullptr) *hasText = found;
  return value;
}

bool hasChildren(XMLCursor& xml) {
  if (!xml.firstChild()) return false;
  xml.parent();
  return true;
}

Data namespacePrefix(const XMLCursor& xml, const char* ns) {
  for (const auto& [name, value] : xml.getAttributes()) {
    if (value != ns) continue;
    const size_t colon = name.find(':');
    if (colon == Data::npos) return Data();
    return name.substr(colon + 1) + ":";
  }
  return Data();
}

std::optional<Data> attribute(const XMLCursor& xml, const Data& name) {
  const auto& attributes = xml.getAttributes();
  const auto it = attributes.find(name);
  if (it == attributes.end()) return std::nullopt;
  return it->second;
}

}  // namespace sip::xmlbody
