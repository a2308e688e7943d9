// Finds the dialog set an INVITE session belongs to when that set names its own handler
// (an MSRP call's or the MSRP manager's). SIP thread.
#pragma once

#include "engine/sip/handled_dialog_set.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"

namespace qtx {

// The id of the dialog set an INVITE session belongs to: its dialog's, or, for a client INVITE
// refused before any dialog formed, the one of the INVITE it sent (made in `scratch`). Every
// callback of a call looks its set up: a reference, not a copy of the Call-ID and tag.
const sip::DialogSetId& DialogSetIdOf(const sip::InviteSession& session, sip::DialogSetId& scratch);

// Null when the DUM no longer keeps the session's dialog set or it names no handler of its own.
HandledDialogSet<sip::InviteSessionHandler>* FindInviteDialogSet(sip::DialogUsageManager& dum,
                                                                const sip::InviteSession& session);

}  // namespace qtx
