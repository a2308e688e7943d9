// Finds the dialog set an INVITE session belongs to when that set names its own handler
// (an MSRP call's or the MSRP manager's). SIP thread.
#pragma once

#include "engine/sip/handled_dialog_set.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"

namespace qtx {

// Null when the DUM no longer keeps the session's dialog set or it names no handler of its own.
HandledDialogSet<sip::InviteSessionHandler>* FindInviteDialogSet(sip::DialogUsageManager& dum,
                                                                const sip::InviteSession& session);

}  // namespace qtx
