// Digest challenge bookkeeping per dialog set. SIP thread only.
#include "sip/dum/ClientAuthManager.h"

#include "sip/base/Log.h"
#include "sip/message/SipMessage.h"

namespace sip {

namespace {
// Where the request goes first (RFC 3261 §8.1.2): its first Route, else its Request-URI.
const Uri& nextHop(const SipMessage& request) {
  if (request.exists(h_Routes) && !request.header(h_Routes).empty()) return request.header(h_Routes).front().uri();
  return request.header(h_RequestLine).uri();
}
}  // namespace

ClientAuthManager::Result ClientAuthManager::handle(const DialogSetId& id, const UserProfile& profile,
                                                    SipMessage& request, const SipMessage& response) {
  const int code = response.getResponseCode();
  if (!response.isResponse() || (code != 401 && code != 407)) return Result::NotAChallenge;
  const bool proxy = code == 407;

  // Strongest answerable challenge per realm (RFC 7616 §3.7: one challenge per algorithm).
  std::map<Data, DigestChallenge> best;
  auto collect = [&](const ParserContainer<Auth>& list) {
    for (const Auth& a : list) {
      auto c = DigestChallenge::parse(a);
      if (!c) continue;
      auto it = best.find(c->realm);
      if (it == best.end() || c->strength() > it->second.strength()) best[c->realm] = *c;
    }
  };
  if (proxy && response.exists(h_ProxyAuthenticates)) collect(response.header(h_ProxyAuthenticates));
  if (!proxy && response.exists(h_WWWAuthenticates)) collect(response.header(h_WWWAuthenticates));
  if (best.empty()) return Result::NotAChallenge;

  noteRegistrar(id, request);
  // The challenged request is the one sent again for the last challenge, or a new one.
  const int method = static_cast<int>(request.method());
  auto& chains = chains_[id];
  const uint32_t cseq = request.header(h_CSeq).sequence();
  auto chain = chains.find(method);
  const bool answer = chain != chains.end() && chain->second.cseq == cseq;
  Chain path = answer ? std::move(chain->second) : Chain{};
  if (chain != chains.end()) chains.erase(chain);
  auto& realms = states_[id];
  const Uri& hop = nextHop(request);
  std::vector<RealmKey> answering;
  bool onward = false;  // the challenge names a realm not answered yet, or one renewed a first time
  size_t added = 0;
  for (auto& [realm, challenge] : best) {
    const auto* cred = profile.getDigestCredential(realm, hop);
    if (!cred) {
      SIP_INFO_LOG(Subsystem::DUM, "no credential for realm " << realm << " at " << hop.host());
      continue;
    }
    RealmKey key{proxy, realm};
    auto it = realms.find(key);
    // Only an answer made for the challenge just received (this request, sent again for it)
    // can be refused: one made again for an earlier challenge (a refresh, a later request, a
    // carried one) meets a server that may give each nonce once, or has let it age out, and
    // calls a new one neither stale nor anything else. Its new challenge is answered, as a
    // first one is.
    if (answer && it != realms.end() && it->second.fresh && !challenge.stale) {
      // Our answer to this realm was refused and the server does not call it stale:
      // sending it again would loop. Nothing of it is kept for a later request to send.
      SIP_INFO_LOG(Subsystem::DUM, "credentials refused for realm " << realm);
      realms.erase(it);
      return Result::Rejected;
    }
    // A realm this request has not answered moves it on, and so does one it answered
    // challenged anew a first time (its nonce aged, or its answer went again beside another
    // realm's to a server that takes each nonce once).
    auto seen = path.realms.find(key);
    if (seen == path.realms.end()) ++added;
    if (seen == path.realms.end() || !seen->second) onward = true;
    answering.push_back(key);
  }
  if (answering.empty()) return Result::NoCredentials;
  if (!onward || path.realms.size() + added > kMaxRealms) {
    // A repeat: what it answered led nowhere, and nothing of it is kept for a later request
    // to send.
    SIP_INFO_LOG(Subsystem::DUM, request.methodStr() << " challenged again after answering " << path.realms.size()
                                                     << " realms: giving up");
    states_.erase(id);
    return Result::Exhausted;
  }
  for (const RealmKey& key : answering) {
    RealmState st;
    st.challenge = best[key.second];
    st.proxy = proxy;
    realms[key] = st;
    auto [seen, first] = path.realms.emplace(key, false);
    if (!first) seen->second = true;
  }

  request.remove(proxy ? Headers::ProxyAuthorization : Headers::Authorization);
  for (auto& [key, st] : realms) {
    if (key.first != proxy) {
      st.fresh = false;  // goes again as it was: a repeat, not an answer to this challenge
      continue;
    }
    if (const auto* cred = profile.getDigestCredential(key.second, hop)) {
      addTo(st, *cred, request);
      // A realm this challenge did not name is answered for its earlier one.
      st.fresh = best.count(key.second) != 0;
    }
  }
  // The other kind of credentials stays as it was (a proxy and a registrar may both challenge).
  request.header(h_CSeq).sequence()++;
  path.cseq = request.header(h_CSeq).sequence();
  chains[method] = std::move(path);
  return Result::Retry;
}

void ClientAuthManager::addAuthentication(const DialogSetId& id, const UserProfile& profile, SipMessage& request) {
  auto it = states_.find(id);
  if (it == states_.end()) {
    if (!request.isRequest() || request.method() != REGISTER) return;
    // A new registration to a registrar that challenged the last one: its nonce with the next
    // count (RFC 7616 §3.4.5; RFC 3261 §22.1 lets a client answer a realm it knows before
    // being asked).
    auto carried = registrars_.find(registrarKey(request));
    if (carried == registrars_.end()) return;
    it = states_.emplace(id, std::move(carried->second)).first;
    registrars_.erase(carried);
    noteRegistrar(id, request);
  }
  request.remove(Headers::Authorization);
  request.remove(Headers::ProxyAuthorization);
  // A realm a proxy of the account named goes only where the request goes to one of the
  // account's servers: an in-dialog request straight to the peer carries none of it.
  const Uri& hop = nextHop(request);
  for (auto& [key, st] : it->second) {
    // Made again, or not sent at all (withheld): either way no answer of this request is
    // one to the challenge just received.
    st.fresh = false;
    if (const auto* cred = profile.getDigestCredential(key.second, hop)) addTo(st, *cred, request);
  }
}

void ClientAuthManager::dialogSetDestroyed(const DialogSetId& id) {
  auto state = states_.find(id);
  auto registrar = registrarOf_.find(id);
  if (state != states_.end() && registrar != registrarOf_.end()) {
    // Few accounts, few registrars: a bound only against a host that keeps making new ones.
    constexpr size_t kMaxRegistrars = 64;
    if (registrars_.size() >= kMaxRegistrars && registrars_.count(registrar->second) == 0)
      registrars_.erase(registrars_.begin());
    registrars_[registrar->second] = std::move(state->second);
  }
  if (state != states_.end()) states_.erase(state);
  chains_.erase(id);
  if (registrar != registrarOf_.end()) registrarOf_.erase(registrar);
}

Data ClientAuthManager::registrarKey(const SipMessage& request) {
  return request.header(h_RequestLine).uri().toString() + " " + request.header(h_To).uri().getAor();
}

void ClientAuthManager::noteRegistrar(const DialogSetId& id, const SipMessage& request) {
  if (request.isRequest() && request.method() == REGISTER && request.exists(h_To))
    registrarOf_[id] = registrarKey(request);
}

void ClientAuthManager::addTo(RealmState& st, const UserProfile::DigestCredential& cred, SipMessage& request) {
  DigestAnswerInput in;
  in.user = cred.user;
  in.password = cred.password;
  in.isA1Hash = cred.isPasswordA1Hash;
  fillFromRequest(in, request);
  // Drawn only for an answer that carries it: a plain challenge (no qop) needs none.
  if (st.cnonce.empty() && st.challenge.needsCnonce()) st.cnonce = makeCnonce();
  in.cnonce = st.cnonce;
  in.nonceCount = ++st.nonceCount;
  Auth a = makeDigestCredentials(st.challenge, in);
  if (st.proxy) {
    request.header(h_ProxyAuthorizations).push_back(a);
  } else {
    request.header(h_Authorizations).push_back(a);
  }
}

}  // namespace sip
