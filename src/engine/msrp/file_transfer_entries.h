// Engine entries of MSRP file transfers: offers to a contact, the answer to an incoming
// offer, the host's data of a running transfer and its end. Host threads; each reaches the
// running SIP call manager, which holds its lock meanwhile.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {
// The transfer id is written on success (-1 otherwise). 0; -1 unknown contact; -4 its
// account is gone; -2 refused; -7 before start.
qtx_result qtxFileTransferCreate(qtx_id contact, int direction, const char* fileName, const char* offeredName,
                                 uint64_t size, const char* mimeType, const char* created, const char* modified,
                                 int digestType, const char* digest, uint64_t rangeStart, uint64_t rangeEnd,
                                 int transferInterface, qtx_id userData, qtx_id* transfer);
qtx_result qtxFileTransferCreateFromFile(qtx_id contact, const char* path, const char* offeredName,
                                         const char* mimeType, int digestType, qtx_id userData, qtx_id* transfer);
// 0; -2 unknown transfer or wrong state; -7 before start.
qtx_result qtxFileTransferAccept(qtx_id transfer, int transferInterface, const char* fileName, qtx_id userData);
qtx_result qtxFileTransferReject(qtx_id transfer);
qtx_result qtxFileTransferWrite(qtx_id transfer, int length, const void* data);
qtx_result qtxFileTransferRead(qtx_id transfer, uint64_t bufferLength, void* buffer, uint64_t* bytesRead);
qtx_result qtxFileTransferCancel(qtx_id transfer);
qtx_result qtxFileTransferComplete(qtx_id transfer);
}
