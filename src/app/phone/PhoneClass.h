// The phone's API class: only the three common methods until the headless-program issue
// adds the phone's properties and methods. Application thread.
#pragma once

#include <cstdint>

#include "app/framework/APIClass.h"

CAPIClass* GetPhoneClass(uint64_t typeKey);
