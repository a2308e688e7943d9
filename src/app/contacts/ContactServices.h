// CContactServices: the contact services (address books on servers). Declared for
// provisioning, which releases them before it applies a configuration; this build holds
// none yet, so there is nothing to release.
#pragma once

class CContactServices {
 public:
  static void Release() {}
};
