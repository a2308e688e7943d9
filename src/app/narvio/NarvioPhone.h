// What the transcription service's application object asks of its phone: the feature
// permissions, saving the options and the Narvio contact service's steps. It sits below the
// phone library, so it reaches the phone through this face; the phone installs the lookup.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/RefCount.h"

class CCall;
class CPhone;

class INarvioPhone {
 public:
  virtual bool IsFeatureEnabled(const std::u16string& feature) = 0;
  virtual bool PersistOptions(bool save) = 0;
  // The phone's call whose engine call has this id, or none.
  virtual TRefCountPtr<CCall> FindCallByEngineId(uint64_t engineCallId) = 0;
  // Creates (when allowed) and enables the Narvio contact service, and applies it.
  virtual void EnableNarvioContactService() = 0;
  // Disables and applies it, when there is one.
  virtual void DisableNarvioContactService() = 0;

 protected:
  ~INarvioPhone() = default;
};

// Null for a null phone and before a phone installed the lookup.
INarvioPhone* GetNarvioPhone(CPhone* phone);
void SetNarvioPhoneLookup(INarvioPhone* (*lookup)(CPhone*));
