// Engine entries for an account's voice mailbox: the message-summary subscription started
// (anew each time) and ended; its state reaches the host through callback slot 5. Host
// threads, under the entry guard.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// -1 unknown account (an IAX2 or RTSP account included); -2 the subscription could not start.
qtx_result qtxRequestMessagesWaiting(qtx_id user, int expirySeconds);
// -2 the account's mailbox is not watched.
qtx_result qtxCancelMessagesWaiting(qtx_id user);
}
