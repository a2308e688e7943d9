// A dialog set that names its own handler for one callback interface of the dialog usage
// manager. The SIP call manager is the only handler registered with the DUM; for a dialog set
// of this kind whose handler is set it passes the callbacks on unchanged (MSRP calls own
// their INVITE dialogs this way). SIP thread only; the creator sets the handler, and whoever
// lets the dialog set go clears it so that later callbacks no longer reach a dead object.
// A set made for a registered component (invite_handler_registry.h) also holds that
// registration's token: once the component has gone, the set names no handler any more.
#pragma once

#include <memory>
#include <utility>

#include "engine/sip/app_dialog_set.h"

namespace qtx {

template <class Handler>
class HandledDialogSet : public AppDialogSet {
 public:
  // owner: the registration token the handler lives under; an empty one ties the handler
  // to nothing but its creator.
  HandledDialogSet(sip::DialogUsageManager& dum, std::shared_ptr<sip::UserProfile> profile, Handler* handler,
                   std::weak_ptr<const void> owner = {})
      : AppDialogSet(dum, std::move(profile)), m_Handler(handler), m_Owned(!owner.expired()), m_Owner(std::move(owner)) {}
  ~HandledDialogSet() override = default;

  Handler* GetHandler() const { return m_Owned && m_Owner.expired() ? nullptr : m_Handler; }
  // Null detaches: the dialog's callbacks stay with the SIP call manager from then on.
  void SetHandler(Handler* handler) { m_Handler = handler; }

 private:
  Handler* m_Handler;  // not owned; may be null
  bool m_Owned;        // whether m_Owner decides if the handler still lives
  std::weak_ptr<const void> m_Owner;
};

}  // namespace qtx
