// Capabilities of this user agent. Read on the SIP thread.
#include "sip/dum/MasterProfile.h"

#include <algorithm>

namespace sip {

MasterProfile::MasterProfile() {
  // A user agent at least does what RFC 3261 makes mandatory.
  for (MethodTypes m : {INVITE, ACK, CANCEL, BYE, OPTIONS}) addSupportedMethod(m);
  addSupportedMimeType(INVITE, Mime("application", "sdp"));
  addSupportedMimeType(ACK, Mime("application", "sdp"));
  addSupportedScheme("sip");
}

void MasterProfile::addSupportedMethod(MethodTypes method) {
  if (isMethodSupported(method)) return;
  methods_.push_back(method);
  allowTokens_.push_back(Token::make(getMethodName(method)));
}
void MasterProfile::removeSupportedMethod(MethodTypes method) {
  const auto at = std::find(methods_.begin(), methods_.end(), method);
  if (at == methods_.end()) return;
  allowTokens_.erase(allowTokens_.begin() + (at - methods_.begin()));
  methods_.erase(at);
}
void MasterProfile::clearSupportedMethods() {
  methods_.clear();
  allowTokens_.clear();
}
bool MasterProfile::isMethodSupported(MethodTypes method) const {
  return std::find(methods_.begin(), methods_.end(), method) != methods_.end();
}

void MasterProfile::addSupportedMimeType(MethodTypes method, const Mime& mime) {
  auto& list = mimeTypes_[method];
  if (std::find(list.begin(), list.end(), mime) == list.end()) list.push_back(mime);
}
bool MasterProfile::isMimeTypeSupported(MethodTypes method, const Mime& mime) const {
  auto it = mimeTypes_.find(method);
  if (it == mimeTypes_.end()) return false;
  for (const Mime& m : it->second) {
    if (m.type() == "*" && m.subType() == "*") return true;
    if (m.type().isEqualNoCase(mime.type()) && (m.subType() == "*" || m.subType().isEqualNoCase(mime.subType())))
      return true;
  }
  return false;
}
std::vector<Mime> MasterProfile::getSupportedMimeTypes(MethodTypes method) const {
  auto it = mimeTypes_.find(method);
  return it == mimeTypes_.end() ? std::vector<Mime>() : it->second;
}

void MasterProfile::addSupportedOptionTag(const Token& tag) {
  if (!isOptionTagSupported(tag.value())) optionTags_.push_back(tag);
}
// Option tags compare exactly (RFC 3261 §19.2: case-sensitive).
bool MasterProfile::isOptionTagSupported(const Data& tag) const {
  return std::any_of(optionTags_.begin(), optionTags_.end(), [&](const Token& t) { return t.value() == tag; });
}
std::vector<Data> MasterProfile::getUnsupportedOptionTags(const std::vector<Data>& required) const {
  std::vector<Data> out;
  for (const Data& tag : required)
    if (!isOptionTagSupported(tag)) out.push_back(tag);
  return out;
}

void MasterProfile::addAllowedEvent(const Token& event) {
  if (!isEventAllowed(event.value())) events_.push_back(event);
}
bool MasterProfile::isEventAllowed(const Data& event) const {
  return std::any_of(events_.begin(), events_.end(), [&](const Token& t) { return t.value().isEqualNoCase(event); });
}

void MasterProfile::addSupportedScheme(const Data& scheme) {
  if (!isSchemeSupported(scheme)) schemes_.push_back(scheme);
}
bool MasterProfile::isSchemeSupported(const Data& scheme) const {
  return std::any_of(schemes_.begin(), schemes_.end(), [&](const Data& s) { return s.isEqualNoCase(scheme); });
}

}  // namespace sip
