// See RequestHeaderCheck.h.
#include "sip/dum/RequestHeaderCheck.h"

namespace sip {

namespace {

template <class Tag>
bool readable(const SipMessage& msg, const Tag& tag) {
  if (!msg.exists(tag)) return true;
  if constexpr (Tag::multi) {
    for (const auto& v : msg.header(tag)) {
      if (!v.isWellFormed()) return false;
    }
    return true;
  } else {
    return msg.header(tag).isWellFormed();
  }
}

}  // namespace

Data firstUnreadableHeader(const SipMessage& request) {
  auto check = [&](const auto& tag) { return readable(request, tag) ? Data() : Headers::getHeaderName(tag.getTypeNum()); };
  for (const Data& name : {check(h_ContentType), check(h_Contacts), check(h_Requires), check(h_Event),
                           check(h_Supporteds), check(h_RecordRoutes), check(h_Expires), check(h_MaxForwards),
                           check(h_SubscriptionState), check(h_ReferTo), check(h_RAck), check(h_Replaces)}) {
    if (!name.empty()) return name;
  }
  return Data();
}

}  // namespace sip
