// qtx::UASSelectHandler: who decides, for a request from outside, which profile serves it and
// which dialog set keeps it. The SIP call manager implements it; the dialog-set factory and
// the engine usages' dialog sets ask it. SIP thread.
#pragma once

#include <memory>

#include "sip/dum/AppDialogSet.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/UserProfile.h"

namespace qtx {

class UASSelectHandler {
 public:
  virtual ~UASSelectHandler() = default;
  virtual std::shared_ptr<sip::UserProfile> onSelectUASUserProfile(const sip::SipMessage& request) = 0;
  virtual std::unique_ptr<sip::AppDialogSet> onCreateAppDialogSet(sip::DialogUsageManager& dum,
                                                                  const sip::SipMessage& request) = 0;
};

}  // namespace qtx
