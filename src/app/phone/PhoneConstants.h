// CPhoneConstants: the phone API's object "constants", which publishes the numeric values of
// the API's enumerations as named LONG constants of its class. It holds nothing itself; the
// phone owns one. Application thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/framework/APIObject.h"

class CPhoneConstants : public CAPIObject {
 public:
  CPhoneConstants();
};

// Built once, on the first call; later calls ignore typeKey.
CAPIClass* GetPhoneConstantsClass(uint64_t typeKey);
// How many constants the class publishes.
size_t GetPhoneConstantCount();
