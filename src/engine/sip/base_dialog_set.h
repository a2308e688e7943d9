// qtx::BaseDialogSet: the dialog set of the engine's own usages (presence, messages) whose
// incoming requests get their profile from the UAS select handler. Owned by the DUM, SIP
// thread only.
#pragma once

#include <memory>

#include "engine/sip/uas_select_handler.h"
#include "sip/dum/AppDialogSet.h"
#include "sip/dum/DialogUsageManager.h"

namespace qtx {

class BaseDialogSet : public sip::AppDialogSet {
 public:
  // handler may be null: the DUM's master profile then serves incoming requests.
  BaseDialogSet(sip::DialogUsageManager& dum, UASSelectHandler* handler);
  ~BaseDialogSet() override;

  std::shared_ptr<sip::UserProfile> selectUASUserProfile(const sip::SipMessage& request) override;

 private:
  sip::DialogUsageManager& m_Dum;  // owns the set
  UASSelectHandler* m_Handler;     // not owned; may be null
};

}  // namespace qtx
