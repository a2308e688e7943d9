// The contact faces of the call library. ICallContact: the counted face through which a
// contact search reports the contact it found (or a changed one) for a call's number and
// reads the party it searches for; the call and the remote call implement it. The contact
// objects, searches and subscriptions live in the contact library above this one, so a call
// or remote call reaches them only through the other faces here, which that library
// implements and the phone hands out. Application thread.
#pragma once

#include <string>

#include "app/framework/RefCount.h"

class CAccount;
class CContact;
class CRemoteCall;
class CVariant;
class ICallPhone;

class ICallContact : public TRefCount {
 public:
  ~ICallContact() override = default;
  // The search ended with contact, or with none.
  virtual void OnContactFound(CContact* contact) = 0;
  virtual void OnContactChanged(CContact* contact) = 0;
  virtual CContact* GetContact() const = 0;
  virtual std::u16string GetName() const = 0;
  virtual std::u16string GetNumber() const = 0;
  virtual std::u16string GetHost() const = 0;
};

// One lookup of the contact behind a number (the contact search of a call-like object). It
// holds its ICallContact while it runs and reports to it once through OnContactFound, with
// the contact found or none, unless it was cancelled.
class ICallContactSearch : public TRefCount {
 public:
  // False when the lookup cannot start (an empty number, no search filter for it); it then
  // never reports.
  virtual bool Start(const std::u16string& number) = 0;
  // A cancelled lookup never reports.
  virtual void Cancel() = 0;
};

// The phone entry a call-like object gives a contact it makes: type PHONE (8), number, dialled
// through the account of accountIdent (mapping CUSTOM), no presence account (mapping NONE),
// no custom type, flag 0.
struct CCallContactEntry {
  std::u16string firstName;
  std::u16string number;
  std::u16string accountIdent;
};

// What a call-like object makes in the contact library.
class ICallContacts {
 public:
  // A lookup for owner's peer, not started yet.
  virtual TRefCountPtr<ICallContactSearch> CreateContactSearch(ICallContact* owner) = 0;
  // A quiet contact of the phone in no contact service, with entry's first name and its one
  // phone entry; neither hidden nor saved.
  virtual TRefCountPtr<CContact> CreateInterimContact(const CCallContactEntry& entry) = 0;
  // A new contact of the phone's local contact service, marked hidden, with entry's first
  // name and phone entry, and saved (a failed save logs itself); none when the service
  // creates none.
  virtual TRefCountPtr<CContact> CreateHiddenContact(const CCallContactEntry& entry) = 0;
  // The contact as an API value holding a reference (a SCRIPTOBJECT that refers to no object
  // for none).
  virtual CVariant GetContactValue(CContact* contact) = 0;

 protected:
  ~ICallContacts() = default;
};

// One of the phone's remote-call notifications ("created", "state", "removed",
// "replaced_contact" on "remote-call"), bound to the phone: (watching contact's API object,
// its contact phone's API object, remote call).
using RemoteCallNotifier = void (ICallPhone::*)(const CVariant& contact, const CVariant& contactPhone,
                                                CRemoteCall* remoteCall);

// The contact subscription that watches one address of one account and keeps a remote call
// for each of that party's dialogs. A remote call holds it weakly: a subscription may go
// while a lookup or a client still holds one of its remote calls.
class IRemoteCallSubscription : public TRefCount {
 public:
  // The account whose subscription list owns the subscription.
  virtual CAccount* GetAccount() const = 0;
  // The watched address.
  virtual const std::u16string& GetNumber() const = 0;
  // Runs notifier with the phone for every contact phone of the subscription, in list order,
  // after refreshing that phone's contact's remote-call state; nothing while "blf" is off.
  virtual void NotifyRemoteCall(RemoteCallNotifier notifier, CRemoteCall* remoteCall) = 0;
};
