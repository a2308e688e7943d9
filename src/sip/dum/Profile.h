// Settings of the dialog layer that a profile may set or leave to its base profile: the
// user agent, registration and session times, session-timer mode, keep-alive times,
// outbound proxy, contact override, rport, advertised capabilities and the message
// decorator. An unset value is looked up in the base profile, then the built-in default.
// Owned by the engine's accounts and the manager (shared); read on the SIP thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sip/base/Data.h"
#include "sip/dum/MessageDecorator.h"
#include "sip/message/HeaderTypes.h"
#include "sip/message/NameAddr.h"
#include "sip/message/Uri.h"

namespace sip {

class Profile {
 public:
  // Who refreshes a session (RFC 4028) when this side chooses; the values are stored by
  // the engine's accounts.
  enum SessionTimerMode {
    PreferLocalRefreshes = 0,
    PreferRemoteRefreshes = 1,
    PreferCalleeRefreshes = 2,
    PreferCallerRefreshes = 3,
  };

  Profile() = default;
  explicit Profile(std::shared_ptr<Profile> base) : base_(std::move(base)) {}
  virtual ~Profile() = default;
  Profile(const Profile&) = default;
  Profile& operator=(const Profile&) = default;

  const std::shared_ptr<Profile>& getBaseProfile() const { return base_; }

  // Expires of new registrations, seconds (default 3600).
  void setDefaultRegistrationTime(uint32_t seconds) { registrationTime_ = seconds; }
  uint32_t getDefaultRegistrationTime() const;
  void unsetDefaultRegistrationTime() { registrationTime_.reset(); }
  // Smallest expiry the registration usage keeps (default 0: none).
  void setDefaultMaxRegistrationTime(uint32_t seconds) { maxRegistrationTime_ = seconds; }
  uint32_t getDefaultMaxRegistrationTime() const;
  // Seconds before expiry a registration is refreshed when it has no better rule (default 5).
  void setDefaultRegistrationRetryTime(int seconds) { registrationRetryTime_ = seconds; }
  int getDefaultRegistrationRetryTime() const;
  void unsetDefaultRegistrationRetryTime() { registrationRetryTime_.reset(); }

  // Session-Expires asked for in INVITEs, seconds; 0 means session timers are not requested.
  void setDefaultSessionTime(uint32_t seconds) { sessionTime_ = seconds; }
  uint32_t getDefaultSessionTime() const;
  void unsetDefaultSessionTime() { sessionTime_.reset(); }
  void setDefaultSessionTimerMode(SessionTimerMode mode) { sessionTimerMode_ = mode; }
  SessionTimerMode getDefaultSessionTimerMode() const;
  void unsetDefaultSessionTimerMode() { sessionTimerMode_.reset(); }
  // Subscription time of new subscriptions and publications, seconds (default 3600).
  void setDefaultSubscriptionTime(uint32_t seconds) { subscriptionTime_ = seconds; }
  uint32_t getDefaultSubscriptionTime() const;
  void setDefaultPublicationTime(uint32_t seconds) { publicationTime_ = seconds; }
  uint32_t getDefaultPublicationTime() const;
  // Seconds an early INVITE waits for its final answer before the stale-call time-out
  // (default 180).
  void setDefaultStaleCallTime(int seconds) { staleCallTime_ = seconds; }
  int getDefaultStaleCallTime() const;

  // Keep-alive times in seconds for datagram and stream transports (default 0: none).
  void setKeepAliveTimeForDatagram(int seconds) { keepAliveDatagram_ = seconds; }
  int getKeepAliveTimeForDatagram() const;
  void unsetKeepAliveTimeForDatagram() { keepAliveDatagram_.reset(); }
  void setKeepAliveTimeForStream(int seconds) { keepAliveStream_ = seconds; }
  int getKeepAliveTimeForStream() const;
  void unsetKeepAliveTimeForStream() { keepAliveStream_.reset(); }

  // Every out-of-dialog request goes to this proxy first (loose routing).
  void setOutboundProxy(const Uri& uri) { outboundProxy_ = uri; }
  bool hasOutboundProxy() const;
  const Uri& getOutboundProxy() const;
  void unsetOutboundProxy() { outboundProxy_.reset(); }
  // Also in-dialog requests go to the outbound proxy.
  void setForceOutboundProxyOnAllRequestsEnabled(bool on) { forceOutboundProxy_ = on; }
  bool getForceOutboundProxyOnAllRequestsEnabled() const;
  // Expect outbound-proxy Record-Route to be usable (informational).
  void setExpressOutboundAsRouteSetEnabled(bool on) { expressOutbound_ = on; }
  bool getExpressOutboundAsRouteSetEnabled() const;

  // Host and port written into our Contacts instead of the transport's (NAT mappings).
  void setOverrideHostAndPort(const Uri& hostPort) { overrideHostPort_ = hostPort; }
  bool hasOverrideHostAndPort() const;
  const Uri& getOverrideHostAndPort() const;
  void unsetOverrideHostAndPort() { overrideHostPort_.reset(); }

  // Put ";rport" into the Via of requests (RFC 3581).
  void setRportEnabled(bool on) { rport_ = on; }
  bool getRportEnabled() const;
  // Write the Contact's "rinstance" parameter on registrations (default on): the
  // un-registration matches the registrar's copies of our bindings by it.
  void setRinstanceEnabled(bool on) { rinstance_ = on; }
  bool getRinstanceEnabled() const;
  // Headers that describe our capabilities in OPTIONS answers and dialog-creating
  // requests (Allow, Allow-Events, Supported, Accept...).
  void addAdvertisedCapability(Headers::Type header);
  bool isAdvertisedCapability(Headers::Type header) const;
  void clearAdvertisedCapabilities();

  void setUserAgent(const Data& userAgent);
  const Data& getUserAgent() const;
  bool hasUserAgent() const;

  // Decorator for every outgoing message of this profile (a shared one: clones share it).
  void setOutboundDecorator(std::shared_ptr<MessageDecorator> decorator) { decorator_ = std::move(decorator); decoratorUnset_ = false; }
  std::shared_ptr<MessageDecorator> getOutboundDecorator() const;
  void unsetOutboundDecorator() { decorator_.reset(); decoratorUnset_ = true; }

  // Option tags put into Proxy-Require of out-of-dialog requests.
  void setProxyRequires(const std::vector<Data>& tags) { proxyRequires_ = tags; }
  const std::vector<Data>& getProxyRequires() const;

 private:
  template <class T>
  static const T& pick(const std::optional<T>& own, const std::shared_ptr<Profile>& base,
                       const T& (Profile::*getter)() const, const T& fallback) {
    if (own) return *own;
    if (base) return (base.get()->*getter)();
    return fallback;
  }

  std::shared_ptr<Profile> base_;  // where unset values come from (shared, may be null)
  std::optional<uint32_t> registrationTime_;
  std::optional<uint32_t> maxRegistrationTime_;
  std::optional<int> registrationRetryTime_;
  std::optional<uint32_t> sessionTime_;
  std::optional<SessionTimerMode> sessionTimerMode_;
  std::optional<uint32_t> subscriptionTime_;
  std::optional<uint32_t> publicationTime_;
  std::optional<int> staleCallTime_;
  std::optional<int> keepAliveDatagram_;
  std::optional<int> keepAliveStream_;
  std::optional<Uri> outboundProxy_;
  std::optional<bool> forceOutboundProxy_;
  std::optional<bool> expressOutbound_;
  std::optional<Uri> overrideHostPort_;
  std::optional<bool> rport_;
  std::optional<bool> rinstance_;
  std::optional<std::vector<int>> advertised_;
  std::optional<Data> userAgent_;
  std::shared_ptr<MessageDecorator> decorator_;
  bool decoratorUnset_ = false;  // unset explicitly: do not fall back to the base's
  std::optional<std::vector<Data>> proxyRequires_;
};

}  // namespace sip
