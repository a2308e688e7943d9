// Rules of client registration as pure functions: the granted expiry of a REGISTER
// answer, when to refresh, and which bindings an un-REGISTER names (the registrar's copy
// of each own binding, matched by its "rinstance" Contact parameter). Used by
// ClientRegistration; any thread.
#pragma once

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
// Seconds after a success before the refresh: 90% of the granted time for long
// registrations, at least 5 s early for short ones, never below 1 s.
uint32_t refreshDelay(uint32_t granted);
// True when a binding in a REGISTER answer is one of ours: same URI after RFC 3261 §19.1.4,
// or the same non-empty "rinstance".
bool isOwnBinding(const NameAddr& binding, const std::vector<NameAddr>& own);
// The Contacts of an un-REGISTER: own contacts without rinstance, the registrar's copy of
// each own rinstance, and own contacts with an rinstance the registrar did not list;
// the own contacts when that leaves nothing.
std::vector<NameAddr> buildRemoveSet(const std::vector<NameAddr>& own, const std::vector<NameAddr>& all);

}  // namespace sip
