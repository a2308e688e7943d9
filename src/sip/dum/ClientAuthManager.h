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
// A request goes on answering only what moves it on, counted along the request and the retries
// made for it (the CSeq each retry took), so a new request of the dialog set starts again at
// nothing: a realm it has not answered yet (the proxies and the domain on its path each name
// their own), or a realm it answered challenged once more (a stale nonce, or a new one for an
// answer sent again beside another realm's). The same realm challenged again after that, or
// after an answer made for the challenge just received, is a repeat and ends it; so does a
// realm past kMaxRealms, or a server that names a new realm each time would take requests as
// fast as it answers them.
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
    Exhausted,        // a repeat: nothing the request has not answered before, or too many realms
  };
  // Realms one request answers at most: an outbound proxy, a proxy of the domain, another
  // one on the way and the domain itself.
  static constexpr size_t kMaxRealms = 4;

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
  using RealmKey = std::pair<bool, Data>;  // proxy?, realm
  // The request last sent again with credentials, per method of a dialog set: its CSeq and
  // the realms it and its forerunners answered, each true once challenged again.
  struct Chain {
    uint32_t cseq = 0;
    std::map<RealmKey, bool> realms;
  };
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
