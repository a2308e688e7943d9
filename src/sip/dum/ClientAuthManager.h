// Answers 401 and 407 challenges for the requests of each dialog set: keeps the last
// challenge per realm with its nonce count, so later requests of the same dialog set (a
// REGISTER refresh, a BYE) carry credentials without another round trip, and refuses to
// resend the same credentials to a challenge that is not marked stale (they were wrong).
// Such a later request's answer was made for an earlier challenge: a 401 or 407 to it is a
// new challenge (a server that gives each nonce once, or lets it age out), answered once
// more; only an answer made for the challenge just received is refused by a new one.
// A registration's challenges outlive its dialog set: the next REGISTER of the same address of
// record to the same registrar answers them at once, the nonce counted on, instead of sending
// without and taking a 401 round.
// One request answers kMaxChallengeAnswers challenges in a row at most, whatever they say (a
// stale nonce, a new nonce, another realm): a server that challenges every answer would
// otherwise take requests as fast as it answers them. The count runs along the request and
// the retries made for it (the CSeq each retry took), so a new request of the dialog set
// starts again at nothing.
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
    Rejected,         // an answer to the last challenge challenged again without stale: wrong credentials
    NotAChallenge,    // not a 401/407 with a usable challenge
    Exhausted,        // the request has answered kMaxChallengeAnswers challenges already
  };
  // As the stacks in the field bound it: room for a stale nonce, a new nonce after an
  // answer and a realm not met before (a proxy's beside a registrar's).
  static constexpr int kMaxChallengeAnswers = 3;

  virtual ~ClientAuthManager() = default;

  // request: the request that was challenged (changed in place on Retry: old credentials
  // removed, new ones added, CSeq number increased). response: its 401 or 407.
  virtual Result handle(const DialogSetId& id, const UserProfile& profile, SipMessage& request,
                        const SipMessage& response);
  // Adds the credentials of the remembered challenges to a new request of the dialog set.
  virtual void addAuthentication(const DialogSetId& id, const UserProfile& profile, SipMessage& request);
  virtual void dialogSetDestroyed(const DialogSetId& id);
  bool hasState(const DialogSetId& id) const { return states_.count(id) != 0; }

 private:
  struct RealmState {
    DigestChallenge challenge;
    bool proxy = false;       // answered in Proxy-Authorization
    uint32_t nonceCount = 0;  // last nc sent with this nonce
    Data cnonce;
    bool fresh = false;       // the last request answered the challenge just received
  };
  // The request last sent again with credentials, per method of a dialog set: its CSeq and
  // how many challenges it and its forerunners answered.
  struct Chain {
    uint32_t cseq = 0;
    int answers = 0;
  };
  using RealmKey = std::pair<bool, Data>;  // proxy?, realm
  using Realms = std::map<RealmKey, RealmState>;
  void addTo(RealmState& st, const UserProfile::DigestCredential& cred, SipMessage& request);
  // The registrar and address of record of a REGISTER: "<request URI> <To's AOR>".
  static Data registrarKey(const SipMessage& request);
  // Notes which registrar a dialog set's REGISTERs go to, for its challenges to outlive it.
  void noteRegistrar(const DialogSetId& id, const SipMessage& request);

  std::map<DialogSetId, Realms> states_;
  std::map<DialogSetId, std::map<int, Chain>> chains_;  // by dialog set, then method
  std::map<DialogSetId, Data> registrarOf_;  // registration dialog sets -> their registrar key
  // The challenges of the last registration that ended, by registrar key; taken by the next
  // one, so that no two dialog sets count one nonce.
  std::map<Data, Realms> registrars_;
};

}  // namespace sip
