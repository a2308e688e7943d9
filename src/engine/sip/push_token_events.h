// Application events of the push-token registration and the provider tokens
// (sip_push_handler.h). Posted on the SIP thread or the caller's, invoked once on the host's
// polling thread. Tokens are handed to the host but never printed in the event log.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/core/event.h"

namespace qtx {

class CPushTokenSuccess : public IEvent {
 public:
  CPushTokenSuccess(qtx_id user, std::string deviceId) : user_(user), deviceId_(std::move(deviceId)) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id user_;
  std::string deviceId_;
};

// retry: seconds until the next attempt; -1 given up.
class CPushTokenFailure : public IEvent {
 public:
  CPushTokenFailure(qtx_id user, int32_t errorCode, int32_t retry) : user_(user), errorCode_(errorCode), retry_(retry) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id user_;
  int32_t errorCode_;
  int32_t retry_;
};

class CProviderTokenSuccess : public IEvent {
 public:
  CProviderTokenSuccess(qtx_id serviceUser, qtx_id providerUser, std::string providerId, std::string token)
      : serviceUser_(serviceUser), providerUser_(providerUser), providerId_(std::move(providerId)),
        token_(std::move(token)) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id serviceUser_;
  qtx_id providerUser_;
  std::string providerId_;
  std::string token_;
};

class CProviderTokenFailure : public IEvent {
 public:
  CProviderTokenFailure(qtx_id serviceUser, qtx_id providerUser, int32_t errorCode, int32_t retry)
      : serviceUser_(serviceUser), providerUser_(providerUser), errorCode_(errorCode), retry_(retry) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id serviceUser_;
  qtx_id providerUser_;
  int32_t errorCode_;
  int32_t retry_;
};

class CProviderTokenRemoval : public IEvent {
 public:
  CProviderTokenRemoval(qtx_id serviceUser, qtx_id providerUser) : serviceUser_(serviceUser), providerUser_(providerUser) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id serviceUser_;
  qtx_id providerUser_;
};

}  // namespace qtx
