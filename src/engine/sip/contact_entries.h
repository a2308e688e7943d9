// Engine entries for watched contacts: add one to an account (with a presence subscription
// when flag 1 is set), remove it and refresh its subscription; and for the account's own
// presence publication. IAX2 and RTSP accounts keep no contacts (-2) and publish nothing
// (0). Host threads, under the entry guard.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// As qtxAddContact2 with flags 3.
qtx_result qtxAddContact(qtx_id user, const char* target, qtx_id* contact, int expirySeconds);
// target: the contact's user part at the account's domain. The expiry is raised to 20 s.
// -1 null target or out pointer, unknown account; -2 an account of another protocol.
qtx_result qtxAddContact2(qtx_id user, const char* target, qtx_id* contact, int expirySeconds, int unused, int flags);
// -2 unknown contact.
qtx_result qtxRemoveContact(qtx_id contact);
// -2 unknown contact or one being removed.
qtx_result qtxRefreshContact(qtx_id contact);
// The account's presence: status 1 open, else closed; a null note is empty; the expiry is
// raised to 20 s. IAX2 and RTSP accounts: 0, nothing happens. -1 unknown account; -2 the
// server refused publishing until the account registers again.
qtx_result qtxPublishStatus(qtx_id user, int status, const char* note, int expirySeconds);
// Withdraws the publication. IAX2 and RTSP accounts: 0. -1 unknown account; -2 none.
qtx_result qtxCancelPublication(qtx_id user);
// *onTheWire 1 while the text's MESSAGE has been sent and its answer has not come (it may
// have arrived), 0 otherwise (queued behind another, waiting for a connection, answered,
// unknown). 0; -1 for a null pointer.
qtx_result qtxGetMessageOnTheWire(qtx_id message, int* onTheWire);
}
