// Rules of client registration as pure functions: the granted expiry of a REGISTER
// answer, when to refresh, and which bindings an un-REGISTER names (the registrar's copy
// of each own binding, matched by its "rinstance" Contact parameter); and the bound on the
// 423 answers a request with an expiry follows. Used by ClientRegistration (the bound also by
// ClientSubscription and ClientPublication); any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sip/message/NameAddr.h"

namespace sip {

class SipMessage;

// Seconds the registrar granted to our bindings: the "expires" parameter of our own
// Contact in the 2xx when it has one (the smallest over our contacts), else the 2xx's
// Expires header, else the expiry we asked for (our Contact's "expires", else the
// request's Expires header), else 3600 (RFC 3261 §10.2.1.1).
uint32_t grantedExpiry(const SipMessage& request, const SipMessage& response, const std::vector<NameAddr>& own);
// The shortest wait before a registration, publication or subscription is refreshed: a
// server that grants a second, or nothing, is otherwise asked again every second for ever.
constexpr uint32_t kRefreshFloor = 20;
// Seconds after a success before the refresh: 90% of the granted time for long grants, at
// least 5 s early for short ones, never sooner than kRefreshFloor (a grant shorter than the
// floor lapses before its refresh).
uint32_t refreshDelay(uint32_t granted);
// Why a 2xx to a REGISTER holds no binding of ours, "" when it holds: it lists the bindings
// the registrar keeps (RFC 3261 §10.2.4), and one that names ours only with expires 0 (the
// binding dropped), or only others', is no registration. A 2xx that lists none holds.
const char* bindingNotKept(const SipMessage& response, const std::vector<NameAddr>& own);
// True when a binding in a REGISTER answer is one of ours: same URI after RFC 3261 §19.1.4,
// or the same non-empty "rinstance".
bool isOwnBinding(const NameAddr& binding, const std::vector<NameAddr>& own);
// The Contacts of an un-REGISTER: own contacts without rinstance, the registrar's copy of
// each own rinstance, and own contacts with an rinstance the registrar did not list;
// the own contacts when that leaves nothing.
std::vector<NameAddr> buildRemoveSet(const std::vector<NameAddr>& own, const std::vector<NameAddr>& all);

// The 423 Interval Too Brief answers of one attempt (RFC 3261 §10.2.8, RFC 6665 §4.1.2.1,
// RFC 3903 §4.1): each names a Min-Expires the request may go again with. Honoured a few times
// and up to a ceiling only: a server that raised its minimum each time took requests as fast
// as it answered them, asking for ever longer bindings.
class IntervalTooBrief {
 public:
  static constexpr int kMaxHonoured = 3;
  static constexpr uint32_t kCeiling = 86400;  // a day: longer than an account asks for

  // firstAsked: the expiry the usage asks for, which raises the ceiling when it is longer.
  explicit IntervalTooBrief(uint32_t firstAsked) : ceiling_(std::max(kCeiling, firstAsked)) {}
  // The expiry to ask for now that the request that asked for `asked` got this 423; 0 when
  // the 423 ends the attempt (no Min-Expires above what was asked, one past the ceiling, or
  // too many already).
  uint32_t next(const SipMessage& response, uint32_t asked);
  // The request was taken: the next attempt counts again.
  void reset() { honoured_ = 0; }

 private:
  uint32_t ceiling_;
  int honoured_ = 0;
};

}  // namespace sip
