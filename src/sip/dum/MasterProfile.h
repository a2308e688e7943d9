// The manager's default user profile plus what only the manager decides: the methods,
// body types per method, option tags, events and URI schemes this user agent supports,
// the validation of incoming requests, and the reliable-provisional (RFC 3262) modes.
// Owned by the engine's SIP call manager (shared with the manager); read on the SIP thread.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "sip/dum/UserProfile.h"
#include "sip/message/MethodTypes.h"
#include "sip/message/Mime.h"
#include "sip/message/Token.h"

namespace sip {

class MasterProfile : public UserProfile {
 public:
  enum ReliableProvisionalMode { Never = 0, Supported = 1, Required = 2, SupportedEssential = 3 };

  MasterProfile();

  // Methods, in the order they were added (the order of the Allow header).
  void addSupportedMethod(MethodTypes method);
  void removeSupportedMethod(MethodTypes method);
  void clearSupportedMethods();
  bool isMethodSupported(MethodTypes method) const;
  const std::vector<MethodTypes>& getSupportedMethods() const { return methods_; }
  // Allow header values of the supported methods.
  const std::vector<Token>& getAllowedMethods() const { return allowTokens_; }

  // Body types accepted per method; "*/*" accepts every type.
  void addSupportedMimeType(MethodTypes method, const Mime& mime);
  void clearSupportedMimeTypes() { mimeTypes_.clear(); }
  void clearSupportedMimeTypes(MethodTypes method) { mimeTypes_.erase(method); }
  bool isMimeTypeSupported(MethodTypes method, const Mime& mime) const;
  std::vector<Mime> getSupportedMimeTypes(MethodTypes method) const;

  // Option tags of the Supported header, in the order added.
  void addSupportedOptionTag(const Token& tag);
  void clearSupportedOptionTags() { optionTags_.clear(); }
  bool isOptionTagSupported(const Data& tag) const;
  const std::vector<Token>& getSupportedOptionTags() const { return optionTags_; }
  // Tags of a Require header this user agent does not support (the 420 Unsupported list).
  std::vector<Data> getUnsupportedOptionTags(const std::vector<Data>& required) const;

  // Event packages (Allow-Events); the manager adds the packages of its handlers as well.
  void addAllowedEvent(const Token& event);
  void clearAllowedEvents() { events_.clear(); }
  bool isEventAllowed(const Data& event) const;
  const std::vector<Token>& getAllowedEvents() const { return events_; }

  // URI schemes of Request-URIs that are served ("sip" at start).
  void addSupportedScheme(const Data& scheme);
  void clearSupportedSchemes() { schemes_.clear(); }
  bool isSchemeSupported(const Data& scheme) const;

  // Checks of incoming requests: body type against the table (415), Accept against what
  // we send (406), Require against our option tags (420).
  void setValidateContentEnabled(bool on) { validateContent_ = on; }
  bool validateContentEnabled() const { return validateContent_; }
  void setValidateAcceptEnabled(bool on) { validateAccept_ = on; }
  bool validateAcceptEnabled() const { return validateAccept_; }
  void setValidateContentLanguageEnabled(bool on) { validateLanguage_ = on; }
  bool validateContentLanguageEnabled() const { return validateLanguage_; }

  // RFC 3262 as client (what our INVITEs say) and as server (what our 18x do).
  void setUacReliableProvisionalMode(ReliableProvisionalMode mode) { uacPrack_ = mode; }
  ReliableProvisionalMode getUacReliableProvisionalMode() const { return uacPrack_; }
  void setUasReliableProvisionalMode(ReliableProvisionalMode mode) { uasPrack_ = mode; }
  ReliableProvisionalMode getUasReliableProvisionalMode() const { return uasPrack_; }

  // Seconds added to the wait for an ACK of our 2xx beyond 64*T1 (slow peers).
  void setAdditionalTransactionTimeout(int seconds) { extraTimeout_ = seconds; }
  int getAdditionalTransactionTimeout() const { return extraTimeout_; }

 private:
  std::vector<MethodTypes> methods_;
  // The Allow header's values of methods_, in the same order: every 2xx to an INVITE and
  // every OPTIONS answer carries them, so they are made once, not per message.
  std::vector<Token> allowTokens_;
  std::map<MethodTypes, std::vector<Mime>> mimeTypes_;
  std::vector<Token> optionTags_;
  std::vector<Token> events_;
  std::vector<Data> schemes_;
  bool validateContent_ = true;
  bool validateAccept_ = true;
  bool validateLanguage_ = false;
  ReliableProvisionalMode uacPrack_ = Never;
  ReliableProvisionalMode uasPrack_ = Never;
  int extraTimeout_ = 0;
};

}  // namespace sip
