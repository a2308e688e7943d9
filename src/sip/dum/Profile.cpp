// Profile settings with fallback to the base profile. Read on the SIP thread.
#include "sip/dum/Profile.h"

#include <algorithm>

namespace sip {

// Own value, else the base profile's, else the built-in default.
#define SIP_PROFILE_SCALAR(type, getter, member, fallback) \
  type Profile::getter() const {                           \
    if (member) return *member;                            \
    if (base_) return base_->getter();                     \
    return fallback;                                       \
  }

// A set value wins even when it is 0 or false, because the test is whether the optional holds
// something. With 600 set in the base and nothing here the registration time is 600; with neither
// set it is 3600.
SIP_PROFILE_SCALAR(uint32_t, getDefaultRegistrationTime, registrationTime_, 3600)
SIP_PROFILE_SCALAR(uint32_t, getDefaultMaxRegistrationTime, maxRegistrationTime_, 0)
SIP_PROFILE_SCALAR(int, getDefaultRegistrationRetryTime, registrationRetryTime_, 5)
SIP_PROFILE_SCALAR(uint32_t, getDefaultSessionTime, sessionTime_, 0)
SIP_PROFILE_SCALAR(Profile::SessionTimerMode, getDefaultSessionTimerMode, sessionTimerMode_, PreferCalleeRefreshes)
SIP_PROFILE_SCALAR(uint32_t, getDefaultSubscriptionTime, subscriptionTime_, 3600)
SIP_PROFILE_SCALAR(uint32_t, getDefaultPublicationTime, publicationTime_, 3600)
SIP_PROFILE_SCALAR(int, getDefaultStaleCallTime, staleCallTime_, 180)
SIP_PROFILE_SCALAR(int, getKeepAliveTimeForDatagram, keepAliveDatagram_, 0)
SIP_PROFILE_SCALAR(int, getKeepAliveTimeForStream, keepAliveStream_, 0)
SIP_PROFILE_SCALAR(bool, getForceOutboundProxyOnAllRequestsEnabled, forceOutboundProxy_, false)
SIP_PROFILE_SCALAR(bool, getExpressOutboundAsRouteSetEnabled, expressOutbound_, false)
SIP_PROFILE_SCALAR(bool, getRportEnabled, rport_, false)
SIP_PROFILE_SCALAR(bool, getRinstanceEnabled, rinstance_, true)

#undef SIP_PROFILE_SCALAR

namespace {
// The getters below return references, so their "nothing set" results need objects that outlive
// the call.
const Uri kNoUri;
const Data kNoText;
const std::vector<Data> kNoTags;
}  // namespace

// Tells a configured proxy from the empty fallback that the getter returns when no profile in the
// chain has one.
bool Profile::hasOutboundProxy() const { return outboundProxy_ || (base_ && base_->hasOutboundProxy()); }
const Uri& Profile::getOutboundProxy() const {
  // The reference may point into this profile or a base, so it must not be kept across a change or
  // the end of that profile.
  return pick(outboundProxy_, base_, &Profile::getOutboundProxy, kNoUri);
}

bool Profile::hasOverrideHostAndPort() const {
  return overrideHostPort_ || (base_ && base_->hasOverrideHostAndPort());
}
const Uri& Profile::getOverrideHostAndPort() const {
  return pick(overrideHostPort_, base_, &Profile::getOverrideHostAndPort, kNoUri);
}

void Profile::addAdvertisedCapability(Headers::Type header) {
  // The first addition creates an own list that starts empty and hides the base's: if the base
  // advertises Allow and Supported, adding Accept here leaves Accept alone.
  if (!advertised_) advertised_.emplace();
  if (std::find(advertised_->begin(), advertised_->end(), header) == advertised_->end())
    advertised_->push_back(header);
}
bool Profile::isAdvertisedCapability(Headers::Type header) const {
  // An own list decides by itself, even when empty; the base is asked only if there is none.
  if (advertised_) return std::find(advertised_->begin(), advertised_->end(), header) != advertised_->end();
  return base_ && base_->isAdvertisedCapability(header);
}
// An empty own list hides the base's list: "advertise nothing" is a choice.
void Profile::clearAdvertisedCapabilities() { advertised_.emplace(); }

// An empty text still counts as set and hides the base's.
void Profile::setUserAgent(const Data& userAgent) { userAgent_ = userAgent; }
bool Profile::hasUserAgent() const { return userAgent_ || (base_ && base_->hasUserAgent()); }
const Data& Profile::getUserAgent() const { return pick(userAgent_, base_, &Profile::getUserAgent, kNoText); }

std::shared_ptr<MessageDecorator> Profile::getOutboundDecorator() const {
  // A null pointer alone cannot tell "never set" from "explicitly unset", so the flag stops the
  // fallback in the second case and null is returned.
  if (decorator_ || decoratorUnset_) return decorator_;
  return base_ ? base_->getOutboundDecorator() : nullptr;
}

const std::vector<Data>& Profile::getProxyRequires() const {
  // An own empty list also hides the tags of the base.
  return pick(proxyRequires_, base_, &Profile::getProxyRequires, kNoTags);
}

}  // namespace sip
