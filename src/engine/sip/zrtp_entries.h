// Engine entries of the SIP call manager's ZRTP settings. Called on the host's threads; each
// reaches the running manager under the entry guard.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// A non-empty path makes every new ZRTP session share the ZID cache file at that path; null or
// empty switches the shared cache off. 0; -7 when the engine is not started.
qtx_result qtxSetGlobalZrtpCache(const char* path);

// The account's ZRTP algorithm lists, or the engine-wide ones for user -1, by the host's
// index: hash 0 S256, 1 S384; cipher 0..2 AES1..AES3; auth tag 0 HS32, 1 HS80; key
// agreement 0 DH3k, 1 DH2k, 2 EC25, 3 EC38; SAS 0 B32, 1 B256. Adding one again moves it to
// the end. 0; -2 an index outside the table or an algorithm not run (N256, 2FS1, SK32,
// Prsh, ...), an unknown account or no SIP call manager.
qtx_result qtxAddUserZrtpHash(qtx_id user, int index);
qtx_result qtxClearUserZrtpHashList(qtx_id user);
qtx_result qtxAddUserZrtpCipher(qtx_id user, int index);
qtx_result qtxClearUserZrtpCipherList(qtx_id user);
qtx_result qtxAddUserZrtpAuth(qtx_id user, int index);
qtx_result qtxClearUserZrtpAuthList(qtx_id user);
qtx_result qtxAddUserZrtpKeyAgreement(qtx_id user, int index);
qtx_result qtxClearUserZrtpKeyAgreementList(qtx_id user);
qtx_result qtxAddUserZrtpSasEncoding(qtx_id user, int index);
qtx_result qtxClearUserZrtpSasEncodingList(qtx_id user);
// user -1: the engine-wide switch. 0; -1 unknown account.
qtx_result qtxSetUserZrtpEnabled(qtx_id user, int flag);
// 0; -2 unknown account or no SIP call manager.
qtx_result qtxSetUserZrtpCacheExpiry(qtx_id user, int value);
// flag 1 starts ZRTP on the call's audio (0 when it runs already); flag 0 answers 0 while it
// is off and -2 once it runs (a running exchange is not stopped). -7 not started, -1 unknown
// call, -4 the call has no SIP account, -2 ZRTP switched off for the account.
qtx_result qtxCallEnableZrtp(qtx_id call, int flag);
// flag 1 confirms the call's SAS (security level 2), 0 rejects it (level 0, the peer's
// retained secret forgotten). 0; -7 not started, -1 unknown call, -2 no completed exchange.
qtx_result qtxCallConfirmZrtpSas(qtx_id call, int flag);
}
