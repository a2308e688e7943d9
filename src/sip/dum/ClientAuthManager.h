// Answers 401 and 407 challenges for the requests of each dialog set: keeps the last
// challenge per realm with its nonce count, so later requests of the same dialog set (a
// REGISTER refresh, a BYE) carry credentials without another round trip, and refuses to
// resend the same credentials to a challenge that is not marked stale (they were wrong).
// Owned by the dialog usage manager; SIP thread only.
#pragma once

#include <map>
#include <vector>

#include "sip/dum/DialogId.h"
#include "sip/dum/DigestAuth.h"
#include "sip/dum/UserProfile.h"

namespace sip {

class SipMessage;

class ClientAuthManager {
 public:
  enum class Result {
    Retry,            // credentials added, the request may be sent again (CSeq raised)
    NoCredentials,    // no credential for any realm of the challenge
    Rejected,         // the same nonce challenged again without stale: wrong credentials
    NotAChallenge,    // not a 401/407 with a usable challenge
  };

  virtual ~ClientAuthManager() = default;

  // request: the request that was challenged (changed in place on Retry: old credentials
  // removed, new ones added, CSeq number increased). response: its 401 or 407.
  virtual Result handle(const DialogSetId& id, const UserProfile& profile, SipMessage& request,
                        const SipMessage& response);
  // Adds the credentials of the remembered challenges to a new request of the dialog set.
  virtual void addAuthentication(const DialogSetId& id, const UserProfile& profile, SipMessage& request);
  virtual void dialogSetDestroyed(const DialogSetId& id) { states_.erase(id); }
  bool hasState(const DialogSetId& id) const { return states_.count(id) != 0; }

 private:
  struct RealmState {
    DigestChallenge challenge;
    bool proxy = false;       // answered in Proxy-Authorization
    uint32_t nonceCount = 0;  // last nc sent with this nonce
    Data cnonce;
    bool answered = false;    // credentials for this nonce have been sent
  };
  using RealmKey = std::pair<bool, Data>;  // proxy?, realm
  void addTo(RealmState& st, const UserProfile::DigestCredential& cred, SipMessage& request);

  std::map<DialogSetId, std::map<RealmKey, RealmState>> states_;
};

}  // namespace sip
