// Engine entries of SMS over SIP: a text sent from an account (its outcome through callback
// slots 127 to 129) and how a text would be cut into parts. Host threads; qtxSmsGetInfo
// needs no engine and is safe on any thread at any time.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// flags: 2 allows up to 255 concatenated parts. The message id in *message. -1 null number,
// text or message pointer, or unknown account; -2 malformed UTF-8 or a text too long for
// the flags (nothing sent).
qtx_result qtxSendSMS(qtx_id user, const char* number, unsigned reference, const char* text, int flags,
                      qtx_id* message);
// Writes, where the pointer is not null: bytes consumed, characters, characters in the last
// part, characters per part, parts, characters that did not fit. -2 null text or malformed
// UTF-8 (info1 then where the bad sequence starts).
qtx_result qtxSmsGetInfo(const char* text, int flags, int* info1, int* info2, int* info3, int* info4, int* info5,
                         int* info6);
}
