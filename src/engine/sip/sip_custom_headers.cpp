// The application header store of a SIP account (sip_custom_headers.h). Called under the
// SIP call manager's mutex (C entries) or on its thread (the outbound decorator).
#include "engine/sip/sip_custom_headers.h"

#include <algorithm>
#include <vector>

#include "engine/sip/sip_log.h"
#include "engine/sip/sip_text_checks.h"
#include "sip/base/BaseException.h"
#include "sip/message/HeaderAccess.h"
#include "sip/message/HeaderTypes.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

// The stack keeps these itself; an application value would break dialog and transaction
// matching.
bool IsForbidden(sip::Headers::Type type) {
  switch (type) {
    case sip::Headers::Via:
    case sip::Headers::Contact:
    case sip::Headers::To:
    case sip::Headers::From:
    case sip::Headers::CallID:
    case sip::Headers::CSeq:
      return true;
    default:
      return false;
  }
}

}  // namespace

int32_t SipCustomHeaders::RequestBit(sip::MethodTypes method) {
  switch (method) {
    case sip::INVITE:
    case sip::BYE:
    case sip::CANCEL:
    case sip::REFER:
    case sip::PRACK:
    case sip::UPDATE:
      return kRequestInviteFamily;
    case sip::NOTIFY: return kRequestNotify;
    case sip::OPTIONS: return kRequestOptions;
    case sip::REGISTER: return kRequestRegister;
    case sip::SUBSCRIBE: return kRequestSubscribe;
    case sip::MESSAGE: return kRequestMessage;
    case sip::INFO: return kRequestInfo;
    case sip::PUBLISH: return kRequestPublish;
    case sip::SERVICE: return kRequestService;
    default: return 0;
  }
}

int SipCustomHeaders::AddHeaderField(const char* name, const char* value, int32_t sipRequests) {
  if (name == nullptr || *name == '\0') {
    SCM_LOG(kError, "AddHeaderField: no header field name, rejecting");
    return -1;
  }
  const sip::Data key(name);
  const sip::Data text(value != nullptr ? value : "");
  if (!IsSipToken(key)) {
    SCM_LOG(kError, "AddHeaderField: header field name is no token, rejecting");
    return -1;
  }
  if (HasLineBreakOrNul(text)) {
    SCM_LOG(kError, "AddHeaderField: header field value with a line break, rejecting");
    return -1;
  }
  const sip::Headers::Type type = sip::Headers::getType(key);
  bool multi = true;
  if (type == sip::Headers::UNKNOWN) {
    SCM_LOG(kDebug, "AddHeaderField: UNKNOWN (will add as custom)");
  } else if (IsForbidden(type)) {
    SCM_LOG(kError, "AddHeaderField: forbidden header field, rejecting");
    return -1;
  } else {
    multi = sip::Headers::isMulti(type);
    SCM_LOG(kDebug, "AddHeaderField: matched as standard field " << static_cast<int>(type)
                                                                  << ", multi=" << (multi ? 1 : 0));
  }

  auto it = entries_.find(key);
  if (it == entries_.end()) {
    SCM_LOG(kDebug, "AddHeaderField: new entry for " << key << " value= " << text
                                                      << " sipRequests= " << sipRequests);
    entries_.emplace(key, Entry{{text}, sipRequests});
    return 0;
  }
  if (!multi) {
    SCM_LOG(kError, "AddHeaderField: standard header field " << key << " is not multi, rejecting");
    return -2;
  }
  SCM_LOG(kDebug, "AddHeaderField: adding to existing entry with name= " << key << " value= " << text);
  it->second.values.push_back(text);
  return 0;
}

int SipCustomHeaders::RemoveHeaderField(const char* name) {
  if (name == nullptr) {
    SCM_LOG(kDebug, "RemoveHeaderField: removing all custom headers");
    entries_.clear();
    return 0;
  }
  SCM_LOG(kDebug, "RemoveHeaderField: removing custom header " << name);
  entries_.erase(sip::Data(name));
  return 0;
}

void SipCustomHeaders::CommitToMessage(sip::SipMessage& message) const {
  if (!message.isRequest()) {
    SCM_LOG(kError, "CommitToMessage: not commiting custom headers to non request messages");
    return;
  }
  const int32_t bit = RequestBit(message.method());
  if (bit == 0) return;
  for (const auto& [name, entry] : entries_) {
    if ((entry.sipRequests & bit) == 0) continue;
    const sip::Headers::Type type = sip::Headers::getType(name);
    if (type == sip::Headers::UNKNOWN) {
      SCM_LOG(kDebug, "CommitToMessage: header field " << name << ", custom");
      // The entry's values replace what the request carries under this name (any case).
      message.remove(sip::ExtensionHeader(name));
    } else {
      SCM_LOG(kDebug, "CommitToMessage: header field " << name << ", standard, " << static_cast<int>(type));
    }
    // A request re-sent after a 401 or 407 is a copy of the one already decorated: a value
    // of a standard header it carries already goes out once.
    const std::vector<sip::Data> present =
        type == sip::Headers::UNKNOWN ? std::vector<sip::Data>() : message.getRawValues(type);
    for (const sip::Data& value : entry.values) {
      if (std::find(present.begin(), present.end(), value.trimmed()) != present.end()) continue;
      SCM_LOG(kDebug, "CommitToMessage:        value " << value);
      try {
        message.addHeader(type, name, value);
      } catch (const sip::BaseException&) {
        // AddHeaderField already refuses what the stack would; kept so that one value the
        // stack refuses never costs the others.
        SCM_LOG(kDebug, "CommitToMessage:              (rejected by stack)");
      }
    }
  }
}

}  // namespace qtx
