// IContactEventHandler: the phone's face for contact events. Contacts, the contact list, the
// contact subscriptions and the text messages call it when something happened to a contact;
// the phone turns each event into the provider callback "contact". Every operation answers
// the contact (or the new contact) with one reference, which callers drop. Application thread.
#pragma once

#include "app/framework/RefCount.h"

namespace XContact {
class Contact;
}  // namespace XContact

class CContact;
class CContactPhone;
class CContactService;
class CTextMessage;

class IContactEventHandler {
 public:
  // "saved" (and a history refresh) only when notify is true.
  virtual TRefCountPtr<CContact> OnContactSaved(CContact* contact, bool notify) = 0;
  virtual TRefCountPtr<CContact> OnContactSaveFailed(CContact* contact, bool notify) = 0;
  // The store deleted the contact's record; contact is never null.
  virtual TRefCountPtr<CContact> OnContactRemoved(CContact* contact) = 0;
  virtual TRefCountPtr<CContact> OnContactUpdated(CContact* contact) = 0;
  virtual TRefCountPtr<CContact> OnContactNewCountUpdated(CContact* contact) = 0;
  virtual TRefCountPtr<CContact> OnContactAddedToFilter(CContact* contact) = 0;
  virtual TRefCountPtr<CContact> OnContactRemovedFromFilter(CContact* contact) = 0;
  virtual TRefCountPtr<CContact> OnContactPresenceState(CContact* contact, CContactPhone* phone) = 0;
  virtual TRefCountPtr<CContact> OnContactBriefPresenceState(CContact* contact) = 0;
  virtual TRefCountPtr<CContact> OnContactBriefRemoteCallState(CContact* contact) = 0;
  virtual TRefCountPtr<CContact> OnContactStartedTyping(CContact* contact, CContactPhone* phone) = 0;
  virtual TRefCountPtr<CContact> OnContactStoppedTyping(CContact* contact, CContactPhone* phone) = 0;
  // A received message was recorded; contact is never null.
  virtual TRefCountPtr<CContact> OnIncomingMessage(CContact* contact, CContactPhone* phone, CTextMessage* message) = 0;
  virtual TRefCountPtr<CContact> OnOutgoingMessage(CContact* contact, CContactPhone* phone, CTextMessage* message) = 0;
  // The contact object of a store record the caller holds no object for (its first reference).
  virtual TRefCountPtr<CContact> CreateContactObject(XContact::Contact* storeContact, CContactService* service,
                                                     bool silent) = 0;

 protected:
  ~IContactEventHandler() = default;
};
