// The settings of one identity: its From address, digest credentials per realm, RFC 5626
// outbound (instance id, reg-id), the service route learnt at registration and the
// per-account TLS configuration text (the TLS domain whose transport its requests use).
// Falls back to its base profile (the master profile) for everything else.
// Owned by the engine's accounts (shared with the dialog sets); read on the SIP thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sip/dum/Profile.h"

namespace sip {

class UserProfile : public Profile {
 public:
  struct DigestCredential {
    Data realm;
    Data user;
    Data password;            // plain password, or the hex of H(user:realm:password)
    bool isPasswordA1Hash = false;
    bool operator<(const DigestCredential& o) const { return realm < o.realm; }
  };

  UserProfile() = default;
  explicit UserProfile(std::shared_ptr<Profile> base) : Profile(std::move(base)) {}

  void setDefaultFrom(const NameAddr& from) { defaultFrom_ = from; }
  NameAddr& getDefaultFrom() { return defaultFrom_; }
  const NameAddr& getDefaultFrom() const { return defaultFrom_; }
  // A profile never set up as an identity (the master profile answering for unknown users).
  bool isAnonymous() const;

  // One credential per realm; an empty realm answers every realm that has none of its own.
  void setDigestCredential(const Data& realm, const Data& user, const Data& password, bool isA1Hash = false);
  // An account's one set of credentials. Its own realm (the host of its domain) is answered
  // wherever a request goes, as any peer could name that realm anyway. Any other realm (a
  // registrar's or proxy's word of its own, its host with the port) only for a request sent
  // to one of the account's own servers (isAccountServer): a host called directly would
  // otherwise get an answer it could test guessed passwords against offline.
  void setAccountCredential(const Uri& domain, const Data& user, const Data& password);
  void clearDigestCredentials() {
    credentials_.clear();
    accountCredential_.reset();
  }
  // The credential for a realm: the realm's own, else the empty realm's; null when none, or
  // while they are withheld.
  const DigestCredential* getDigestCredential(const Data& realm) const;
  // The same for a challenge to a request whose next hop is hop; the account's credentials
  // also answer a realm of another name there when hop is one of the account's servers.
  const DigestCredential* getDigestCredential(const Data& realm, const Uri& hop) const;
  bool hasDigestCredentials() const { return !credentials_.empty() || accountCredential_.has_value(); }
  // Whether hop (a request's first Route, else its Request-URI) is the account's domain, its
  // outbound proxy or a hop of the service route its registrar gave: the same host (names
  // without letter case, addresses by value) and port (an absent port the scheme's or
  // transport's default, unless both lack one).
  bool isAccountServer(const Uri& hop) const;
  // Withheld once the identity's server refused them: no request answers a challenge with
  // them (a server's lockout counts every answer) until the owner lets them go again. Set and
  // read from any thread.
  void setCredentialsWithheld(bool on) { credentialsWithheld_.on.store(on); }
  bool credentialsWithheld() const { return credentialsWithheld_.on.load(); }

  // RFC 5626: "+sip.instance" on the Contact and "reg-id" on REGISTER when client outbound
  // is enabled.
  void setInstanceId(const Data& urn) { instanceId_ = urn; }
  const Data& getInstanceId() const { return instanceId_; }
  void setRegId(int id) { regId_ = id; }
  int getRegId() const { return regId_; }
  void setClientOutboundEnabled(bool on) { clientOutbound_ = on; }
  bool clientOutboundEnabled() const { return clientOutbound_; }

  // Service-Route of the last successful REGISTER (RFC 3608), pre-loaded as the route of
  // later out-of-dialog requests.
  void setServiceRoute(const std::vector<NameAddr>& route) { serviceRoute_ = route; }
  const std::vector<NameAddr>& getServiceRoute() const { return serviceRoute_; }

  // Per-account TLS configuration: the TLS domain whose transport this identity's TLS
  // requests leave from; empty: the default TLS transport.
  void setTlsConfig(const Data& domain) { tlsConfig_ = domain; }
  const Data& getTlsConfig() const { return tlsConfig_; }

  // How long this identity's REGISTER waits for its answer before it is given up, ms; 0: as
  // long as the stack waits for any. An identity that stops waiting sooner (an account probe's
  // attempt) must not leave its REGISTER retransmitted after it has moved on.
  void setRegisterTimeoutMs(int64_t ms) { registerTimeoutMs_ = ms; }
  int64_t getRegisterTimeoutMs() const { return registerTimeoutMs_; }

  // Contact parameters added to registrations (feature tags; name to value, value may be
  // empty for a flag).
  void setRegistrationContactParams(const std::vector<std::pair<Data, Data>>& params) { contactParams_ = params; }
  const std::vector<std::pair<Data, Data>>& getRegistrationContactParams() const { return contactParams_; }

 private:
  NameAddr defaultFrom_;
  int64_t registerTimeoutMs_ = 0;
  std::map<Data, DigestCredential> credentials_;  // by realm; secrets, never logged
  // The account's credentials for realms of other names; null for a profile of no account.
  std::optional<DigestCredential> accountCredential_;
  Uri accountDomain_;  // the account's address, whose host and port are its domain
  // Copied with the profile (a copy is a profile of its own), read without a lock.
  struct Flag {
    std::atomic<bool> on{false};
    Flag() = default;
    Flag(const Flag& o) : on(o.on.load()) {}
    Flag& operator=(const Flag& o) {
      on.store(o.on.load());
      return *this;
    }
  };
  Flag credentialsWithheld_;
  Data instanceId_;
  int regId_ = 0;
  bool clientOutbound_ = false;
  std::vector<NameAddr> serviceRoute_;
  Data tlsConfig_;
  std::vector<std::pair<Data, Data>> contactParams_;
};

}  // namespace sip
