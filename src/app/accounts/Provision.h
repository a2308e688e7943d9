// CProvision: the phone's provisioning state. Declared here with the one preference the
// phone core sets (the loaded-from-file flag) and the document load of the provisioning
// file; the provisioning issue adds the requests and their application.
#pragma once

#include "app/framework/Persistent.h"

class CProvision : public CPersistent {
 public:
  // Neither persisted nor reset: whether the provisioning file was read this run.
  bool loadedFromFile = false;
};
