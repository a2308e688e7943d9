// Engine entries of MSRP chat: chat sessions by session id, and messages and composing
// notices addressed to a contact, which go by the contact's MSRP call or by SIP MESSAGE.
// Host threads; each reaches the running SIP call manager, which holds its lock meanwhile.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {
// 0 (message id written); -4 the contact's messages go by SIP MESSAGE; -1 unknown contact;
// -2 failure; -7 before start.
qtx_result qtxSendPlainMessage(qtx_id contact, unsigned length, const char* text, qtx_id* message);
qtx_result qtxSetMessageComposingState(qtx_id contact, int composing);
qtx_result qtxSendCustomMessage(qtx_id contact, const char* mimeType, int length, const void* data, qtx_id* message);
// The session id is written on success (-1 otherwise).
qtx_result qtxChatSessionCreate(qtx_id contact, int flags, int requiredFeatures, qtx_id* session);
qtx_result qtxChatSessionAccept(qtx_id session, int flags);
qtx_result qtxChatSessionReject(qtx_id session);
qtx_result qtxChatSessionSendMessage(qtx_id session, const char* contentType, int length, const void* data,
                                     uint64_t* message);
qtx_result qtxChatSessionSetComposing(qtx_id session, int flag);
// A chat session id, or a contact id whose chat sessions all end. 0 also when none matched.
qtx_result qtxChatSessionEnd(qtx_id sessionOrContact);
}
