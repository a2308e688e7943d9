// The two faces between a call and the contact library above it. ICallContactObject is what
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
};
