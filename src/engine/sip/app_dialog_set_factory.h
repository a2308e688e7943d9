// qtx::AppDialogSetFactory: the factory the DUM asks for the dialog set of every new request
// from outside. The UAS select handler (the SIP call manager) decides; without one the
// request still gets a set, on the master profile and for no account or call. Owned by the
// DUM, SIP thread only.
#pragma once

#include <memory>

#include "engine/sip/uas_select_handler.h"
#include "sip/dum/AppDialogSet.h"
#include "sip/dum/DialogUsageManager.h"

namespace qtx {

class AppDialogSetFactory : public sip::AppDialogSetFactory {
 public:
  // handler: not owned, may be null.
  AppDialogSetFactory(sip::DialogUsageManager& dum, UASSelectHandler* handler) : m_Dum(dum), m_Handler(handler) {}

  std::unique_ptr<sip::AppDialogSet> createAppDialogSet(std::shared_ptr<sip::HandleRegistry> registry,
                                                        const sip::SipMessage& request) override;

 private:
  sip::DialogUsageManager& m_Dum;  // owns this factory
  UASSelectHandler* m_Handler;
};

}  // namespace qtx
