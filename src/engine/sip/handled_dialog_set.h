// A dialog set that names its own handler for one callback interface of the dialog usage
// manager. The SIP call manager is the only handler registered with the DUM; for a dialog set
// of this kind whose handler is set it passes the callbacks on unchanged (MSRP calls own
// their INVITE dialogs this way). SIP thread only; the creator sets the handler, and whoever
// lets the dialog set go clears it so that later callbacks no longer reach a dead object.
#pragma once

#include <memory>
#include <utility>

#include "engine/sip/app_dialog_set.h"

namespace qtx {

template <class Handler>
class HandledDialogSet : public AppDialogSet {
 public:
  HandledDialogSet(sip::DialogUsageManager& dum, std::shared_ptr<sip::UserProfile> profile, Handler* handler)
      : AppDialogSet(dum, std::move(profile)), m_Handler(handler) {}
  ~HandledDialogSet() override = default;

  Handler* GetHandler() const { return m_Handler; }
  // Null detaches: the dialog's callbacks stay with the SIP call manager from then on.
  void SetHandler(Handler* handler) { m_Handler = handler; }

 private:
  Handler* m_Handler;  // not owned; may be null
};

}  // namespace qtx
