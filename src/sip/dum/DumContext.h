// What a usage (registration, session, subscription...) needs of its manager: send a
// request or response, start a timer that comes back to the usage, the clock, the handle
// table, the authentication manager, and a notice that the usage has ended. The dialog
// usage manager implements it over the SIP stack; tests implement it to drive the state
// machines with plain messages. SIP thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "sip/dum/Handle.h"
#include "sip/message/NameAddr.h"

namespace sip {

class SipMessage;
class ClientAuthManager;
class UserProfile;
class DialogState;
class ClientSubscription;
class ServerSubscription;

class DumContext {
 public:
  virtual ~DumContext() = default;
  // A new transaction: the request leaves with a fresh top Via branch.
  virtual void sendRequest(std::unique_ptr<SipMessage> request) = 0;
  virtual void sendResponse(std::unique_ptr<SipMessage> response) = 0;
  // After delayMs the manager calls onTimer(timerKind, seq) of the usage with that handle
  // id, if it still exists.
  virtual void startTimer(Handled::Id usage, int timerKind, uint64_t seq, uint64_t delayMs) = 0;
  virtual uint64_t nowMs() const = 0;
  virtual const std::shared_ptr<HandleRegistry>& registry() const = 0;
  // Null when the manager answers no challenges.
  virtual ClientAuthManager* authManager() = 0;
  // The usage has finished; the manager deletes it after the current callback.
  virtual void usageEnded(Handled::Id usage) = 0;
  // A random text for tags, rinstance values and Call-IDs.
  virtual Data randomText() = 0;
  // The Contact a dialog's target refresh carries now: contact with the address (and port)
  // the phone is reached at today towards firstHop, the dialog's next hop. The address may
  // have changed since the dialog began (another network); the default keeps contact.
  virtual NameAddr currentContact(const UserProfile& profile, const NameAddr& contact, const Uri& firstHop) {
    return contact;
  }
  // The implicit "refer" subscription of a REFER in an existing dialog (RFC 3515), sharing
  // the dialog's state; the manager owns it. Null when no "refer" handler is registered.
  // Client side: made for our REFER once it is accepted or its first NOTIFY arrives.
  virtual ClientSubscription* makeReferSubscription(std::shared_ptr<DialogState> dialog, const SipMessage& refer,
                                                    std::shared_ptr<UserProfile> profile) {
    return nullptr;
  }
  // Server side: made for a REFER we received; the handler accepts or rejects it.
  virtual ServerSubscription* makeReferServerSubscription(std::shared_ptr<DialogState> dialog,
                                                          const SipMessage& refer,
                                                          std::shared_ptr<UserProfile> profile) {
    return nullptr;
  }
};

}  // namespace sip
