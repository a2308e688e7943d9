// The faces between a call (or a remote call) and the contact library above it. ICallContactObject is what
// the call, its account and the phone's call paths read and write of a contact (its key,
// its hidden mark, its name parts, its phone entry, its API object); the contact implements
// it, and CCallContactRef holds one counted reference through it. ICallContact is the
// counted face through which a contact search reports the contact it found (or a changed
// one) for a call's number and reads the party it searches for; the call and the remote
// call implement it. Application thread.
#pragma once

#include <string>
#include <utility>

#include "app/framework/RefCount.h"
#include "app/framework/Variant.h"

class CAccount;
class CRemoteCall;
class ICallPhone;

class ICallContactObject {
 public:
  // The contact's own reference count.
  virtual void AddRefContact() = 0;
  virtual void ReleaseContact() = 0;
  // The store identifier of the contact's record (empty while it has none).
  virtual std::u16string GetId() const = 0;
  virtual bool IsHidden() const = 0;
  virtual void SetHidden(bool hidden) = 0;
  // First, middle and last name straight into the record (a transient contact's name).
  virtual void SetNameParts(const std::u16string& first, const std::u16string& middle, const std::u16string& last) = 0;
  virtual std::u16string GetFirstName() const = 0;
  virtual std::u16string GetMiddleName() const = 0;
  virtual std::u16string GetLastName() const = 0;
  // The phone entry of a call's number, dialled through the account named accountId.
  virtual void AddCallPhone(const std::u16string& number, const std::u16string& accountId) = 0;
  // The contact as a SCRIPTOBJECT value holding a reference.
  virtual CVariant GetAPIValue() = 0;

 protected:
  ~ICallContactObject() = default;
};

// One counted reference to a contact through its call face; empty when made from null.
class CCallContactRef {
 public:
  CCallContactRef() = default;
  CCallContactRef(ICallContactObject* contact) : contact_(contact) {  // NOLINT: like a raw pointer
    if (contact_) contact_->AddRefContact();
  }
  CCallContactRef(const CCallContactRef& other) : CCallContactRef(other.contact_) {}
  CCallContactRef(CCallContactRef&& other) noexcept : contact_(std::exchange(other.contact_, nullptr)) {}
  CCallContactRef& operator=(CCallContactRef other) noexcept {
    std::swap(contact_, other.contact_);
    return *this;
  }
  ~CCallContactRef() {
    if (contact_) contact_->ReleaseContact();
  }

  ICallContactObject* Get() const { return contact_; }
  ICallContactObject* operator->() const { return contact_; }
  explicit operator bool() const { return contact_ != nullptr; }
  void Reset() { *this = CCallContactRef(); }

 private:
  ICallContactObject* contact_ = nullptr;
};

class ICallContact : public TRefCount {
 public:
  ~ICallContact() override = default;
  // The search ended with contact, or with none.
  virtual void OnContactFound(ICallContactObject* contact) = 0;
  virtual void OnContactChanged(ICallContactObject* contact) = 0;
  virtual ICallContactObject* GetContact() const = 0;
  virtual std::u16string GetName() const = 0;
  virtual std::u16string GetNumber() const = 0;
  virtual std::u16string GetHost() const = 0;
  // The account the party calls on or is called through, whose domain and subscriptions the
  // search reads the number at; null for none.
  virtual CAccount* GetPartyAccount() const { return nullptr; }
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
  // The number it looks up (empty before a start).
  virtual std::u16string GetNumber() const = 0;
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
  // The lookup after owner's peer changed: owner hears OnContactChanged, with a new hidden
  // contact of the number dialled through accountIdent when no contact has it.
  virtual TRefCountPtr<ICallContactSearch> CreateChangeContactSearch(ICallContact* owner,
                                                                     const std::u16string& accountIdent) = 0;
  // A quiet contact of the phone in no contact service, with entry's first name and its one
  // phone entry; neither hidden nor saved.
  virtual CCallContactRef CreateInterimContact(const CCallContactEntry& entry) = 0;
  // A new contact of the phone's local contact service, marked hidden, with entry's first
  // name and phone entry, and saved (a failed save logs itself); none when the service
  // creates none.
  virtual CCallContactRef CreateHiddenContact(const CCallContactEntry& entry) = 0;
  // The contact as an API value holding a reference (a SCRIPTOBJECT that refers to no object
  // for none).
  virtual CVariant GetContactValue(ICallContactObject* contact) = 0;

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
