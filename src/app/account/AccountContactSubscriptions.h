// IAccountContactSubscriptions: what the account and its registration handler ask of the
// account's contact subscriptions (the watched numbers of the contact list on this
// account). The subscriptions live in the contact library above; the account owns them
// through this face, made for it by the phone. Application thread only.
#pragma once

#include <cstdint>
#include <string>

namespace XWrapperImp {
class ISubsControl;
}  // namespace XWrapperImp

class IAccountContactSubscriptions {
 public:
  virtual ~IAccountContactSubscriptions() = default;
  // Once registered: the first call asks the contact services for the account's contacts,
  // later ones set the flags on every subscription. False when refused (presence off, not
  // registered); nothing is stored then.
  virtual bool SubscribeAll(uint64_t flags) = 0;
  // Every contact phone leaves its subscription; the next SubscribeAll asks the services again.
  virtual void UnsubscribeAll() = 0;
  // The program stops: every sent text still awaiting its answer is stored as not sent.
  virtual void FailTextsAtStop() = 0;
  // Answers every watcher of the user's presence with state.
  virtual void SendOwnPresence(int32_t state) = 0;
  // A presence subscription request from watcher: the subscription of that number takes the
  // control (and answers it). False when none did; the control is the caller's then.
  virtual bool TakeWatcher(const std::u16string& watcher, XWrapperImp::ISubsControl* control) = 0;
  // An ended watcher subscription: the subscription holding control lets it go. False when
  // none held it.
  virtual bool ReleaseWatcher(XWrapperImp::ISubsControl* control) = 0;
  // A chat message of a peer no subscription claims (number: the sender's user part): the
  // contacts with that number receive it, else a new hidden contact does.
  virtual void DeliverUnclaimedMessage(const std::string& number, const std::string& displayName,
                                       const std::string& contentType, const std::string& body) = 0;
  // An SMS to the account (number: its sender): the contacts with that number receive it as
  // an SMS, else a new hidden contact does.
  virtual void DeliverSms(const std::string& number, const std::string& text) = 0;
};
