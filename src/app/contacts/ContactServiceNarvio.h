// CContactServiceNarvio: the contact service of the contacts the user keeps in the Narvio
// cloud. The phone's Narvio service object makes it once the user's Narvio account is
// authorised and switches it on and off; the user can neither remove nor disable it. It
// applies only while that account is authorised, and its source asks the Narvio service's
// engine control for every search (CNarvioContactsClient). Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/contacts/ContactService.h"
#include "app/glue/ControlInterfaces.h"

class CNarvioContactsClient;

// What the Narvio contact service asks of the phone about its Narvio service object. The
// phone implements it.
class INarvioContactsPhone {
 public:
  static constexpr int32_t kAuthorized = 3;
  // The Narvio service object's state (kAuthorized while the user's account is signed in).
  virtual int32_t GetNarvioServiceState() = 0;
  // Its engine control while it runs, else null.
  virtual XWrapperImp::INarvioServiceControl* GetNarvioServiceControl() = 0;

 protected:
  ~INarvioContactsPhone() = default;
};

// Null for a null phone, or a phone without this face.
INarvioContactsPhone* GetNarvioContactsPhone(CPhone* phone);

class CContactServiceNarvio : public CContactService {
 public:
  CContactServiceNarvio(CPhone* phone, Callback registerCallback, Callback unregisterCallback);
  ~CContactServiceNarvio() override;

  void SetNameAndLimit(const std::u16string& text, int value);
  void CreateXService() override;
  // Only while the Narvio service is authorised (then a changed limit forces the source's
  // re-creation); otherwise nothing at all, the changes kept for the next time.
  void Apply(bool force) override;
  using CContactService::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;
  bool IsAllowed() const;

 private:
  void DetachClient();

  CNarvioContactsClient* client_ = nullptr;  // one reference; the current source's client
};

CAPIClass* GetContactServiceNarvioClass(uint64_t typeKey);
