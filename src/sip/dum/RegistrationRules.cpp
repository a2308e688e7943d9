// Registration expiry and remove-set rules. Pure; any thread.
#include "sip/dum/RegistrationRules.h"

#include <algorithm>
#include <map>

#include "sip/base/Log.h"
#include "sip/message/SipMessage.h"

namespace sip {

namespace {

const Data& rinstanceOf(const NameAddr& c) { return c.uri().param(p_rinstance); }

// Well-formedness is tested first, so that parameters are not read from a Contact that failed to
// parse.
bool hasExpiresParam(const NameAddr& c) { return c.isWellFormed() && c.exists(p_expires); }

uint32_t expiresParam(const NameAddr& c) {
  // Bounded like the Expires header: a too large value is a long expiry, not an error.
  uint64_t v = c.param(p_expires).convertUInt64();
  // For example 4294967296 becomes 4294967295 instead of wrapping to 0, which would read as a
  // removed binding.
  return v > 0xffffffffull ? 0xffffffffu : static_cast<uint32_t>(v);
}

}  // namespace

bool isOwnBinding(const NameAddr& binding, const std::vector<NameAddr>& own) {
  // The "*" Contact stands for all bindings and is not one itself.
  if (!binding.isWellFormed() || binding.isAllContacts()) return false;
  const Data& ri = rinstanceOf(binding);
  for (const NameAddr& o : own) {
    // A matching rinstance is enough even if the registrar's copy has another host or port. The
    // empty test keeps two contacts that both lack the parameter from matching.
    if (!ri.empty() && ri == rinstanceOf(o)) return true;
    if (binding.uri() == o.uri()) return true;
  }
  return false;
}

uint32_t grantedExpiry(const SipMessage& request, const SipMessage& response, const std::vector<NameAddr>& own) {
  // Keeps "no expiry seen" apart from a granted 0, which is a valid smallest value.
  bool found = false;
  uint32_t best = 0;
  if (response.exists(h_Contacts)) {
    for (const NameAddr& c : response.header(h_Contacts)) {
      if (!isOwnBinding(c, own) || !hasExpiresParam(c)) continue;
      uint32_t v = expiresParam(c);
      // With 600 and 120 granted to two of our contacts the result is 120, so the refresh is timed
      // by the binding that lapses first.
      if (!found || v < best) best = v;
      found = true;
    }
  }
  if (found) return best;
  if (response.exists(h_Expires) && response.header(h_Expires).isWellFormed()) return response.header(h_Expires).value();
  // In the request the first Contact with an expires parameter decides, not the smallest.
  if (request.exists(h_Contacts)) {
    for (const NameAddr& c : request.header(h_Contacts))
      if (hasExpiresParam(c)) return expiresParam(c);
  }
  if (request.exists(h_Expires) && request.header(h_Expires).isWellFormed()) return request.header(h_Expires).value();
  return 3600;
}

uint32_t refreshDelay(uint32_t granted) {
  // A grant of 3600 is refreshed 360 s early, after 3240 s; one of 40 uses the 5 s minimum and
  // waits 35 s.
  const uint32_t early = std::max<uint32_t>(5, granted / 10);
  // Without this test the unsigned subtraction below would wrap for a grant under 5 s.
  if (granted <= early) return kRefreshFloor;
  return std::max(kRefreshFloor, granted - early);
}

const char* bindingNotKept(const SipMessage& response, const std::vector<NameAddr>& own) {
  if (!response.exists(h_Contacts)) return "";
  // An Expires header of 0 applies to those of our contacts that have no expires parameter of
  // their own.
  const bool headerZero = response.exists(h_Expires) && response.header(h_Expires).isWellFormed() &&
                          response.header(h_Expires).value() == 0;
  bool listed = false;
  bool ourDropped = false;
  for (const NameAddr& c : response.header(h_Contacts)) {
    if (!c.isWellFormed() || c.isAllContacts()) continue;
    listed = true;
    if (!isOwnBinding(c, own)) continue;
    // One live binding of ours is enough: with expires 0 on one and 300 on another the
    // registration holds.
    if (hasExpiresParam(c) ? expiresParam(c) == 0 : headerZero) ourDropped = true;
    else return "";
  }
  // A list of nothing but malformed or "*" contacts is treated like a response without contacts.
  if (!listed) return "";
  return ourDropped ? "the registrar dropped our binding: expires 0" : "the registrar lists no binding of ours";
}

std::vector<NameAddr> buildRemoveSet(const std::vector<NameAddr>& own, const std::vector<NameAddr>& all) {
  SIP_INFO_LOG(Subsystem::DUM, "Constructing remove set (QTX)");
  std::vector<NameAddr> out;
  std::map<Data, uint32_t> keys;  // rinstance -> hits, compared byte by byte
  for (const NameAddr& c : own) {
    const Data& ri = rinstanceOf(c);
    if (!ri.empty()) {
      SIP_INFO_LOG(Subsystem::DUM, "  Added S1 rinstance key: " << ri);
      // Own contacts that share an rinstance give one key, since emplace leaves an existing entry
      // alone.
      keys.emplace(ri, 0);
    } else {
      SIP_INFO_LOG(Subsystem::DUM, "  Added S1: " << c);
      out.push_back(c);
    }
  }
  if (!keys.empty()) {
    for (const NameAddr& c : all) {
      if (!c.isWellFormed()) continue;
      auto it = keys.find(rinstanceOf(c));
      if (rinstanceOf(c).empty() || it == keys.end()) continue;
      // The registrar's copy is taken, not ours, because a removal must name the URI the registrar
      // stored. Two copies with the same rinstance are both added.
      out.push_back(c);
      ++it->second;
      SIP_INFO_LOG(Subsystem::DUM, "  Added S2: " << c << " hits: " << it->second);
    }
  }
  for (const NameAddr& c : own) {
    const Data& ri = rinstanceOf(c);
    // The lookup inserts nothing: each non-empty own rinstance became a key in the first loop. A
    // count of 0 means the registrar listed no copy, so our own contact is named instead.
    if (ri.empty() || keys[ri] != 0) continue;
    SIP_INFO_LOG(Subsystem::DUM, "  Added S3: " << c);
    out.push_back(c);
  }
  if (out.empty()) {
    SIP_INFO_LOG(Subsystem::DUM, "  Fallback to original list");
    out = own;
  }
  return out;
}

uint32_t IntervalTooBrief::next(const SipMessage& response, uint32_t asked) {
  // Zero tells the caller to stop; a 423 without Min-Expires gives no interval to try.
  if (response.getResponseCode() != 423 || !response.exists(h_MinExpires)) return 0;
  const uint32_t min = response.header(h_MinExpires).value();
  // The same or less than was asked would only be refused again.
  if (min <= asked) return 0;
  // If 3600 was asked at first the ceiling is 86400, so a minimum of 7200 is followed and 90000 is
  // refused. After three followed answers a fourth ends the attempt, whatever it asks, until
  // reset().
  if (min > ceiling_ || honoured_ >= kMaxHonoured) {
    SIP_INFO_LOG(Subsystem::DUM, "423 asking for " << min << " s refused after " << honoured_ << " (ceiling "
                                                   << ceiling_ << " s)");
    return 0;
  }
  ++honoured_;
  return min;
}

}  // namespace sip
