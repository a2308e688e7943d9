// The phone's API class: the root object's properties, class constants and methods, built
// once on the first call. Application thread.
#pragma once

#include <cstdint>

#include "app/framework/APIClass.h"

CAPIClass* GetPhoneClass(uint64_t typeKey);
