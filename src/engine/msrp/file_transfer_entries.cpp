// The file-transfer entries of the function table (file_transfer_entries.h): each checks
// that the engine runs and hands the request to the MSRP side (msrp_contact_ops.h).
#include "engine/msrp/file_transfer_entries.h"

#include "engine/msrp/msrp_entry_frame.h"

extern "C" {

qtx_result qtxFileTransferCreate(qtx_id contact, int direction, const char* fileName, const char* offeredName,
                                 uint64_t size, const char* mimeType, const char* created, const char* modified,
                                 int digestType, const char* digest, uint64_t rangeStart, uint64_t rangeEnd,
                                 int transferInterface, qtx_id userData, qtx_id* transfer) {
  QTX_ENTRY_REQUIRE_INIT("FileTransferCreate");
  return MSRP_ENTRY_FORWARD("FileTransferCreate",
                            FileTransferCreate(static_cast<int64_t>(contact), direction, fileName, offeredName, size,
                                               mimeType, created, modified, digestType, digest, rangeStart, rangeEnd,
                                               transferInterface, userData, transfer));
}

qtx_result qtxFileTransferCreateFromFile(qtx_id contact, const char* path, const char* offeredName,
                                         const char* mimeType, int digestType, qtx_id userData, qtx_id* transfer) {
  QTX_ENTRY_REQUIRE_INIT("FileTransferCreateFromFile");
  return MSRP_ENTRY_FORWARD("FileTransferCreateFromFile",
                            FileTransferCreateFromFile(static_cast<int64_t>(contact), path, offeredName, mimeType,
                                                       digestType, userData, transfer));
}

qtx_result qtxFileTransferAccept(qtx_id transfer, int transferInterface, const char* fileName, qtx_id userData) {
  QTX_ENTRY_REQUIRE_INIT("FileTransferAccept");
  return MSRP_ENTRY_FORWARD("FileTransferAccept", FileTransferAccept(transfer, transferInterface, fileName, userData));
}

qtx_result qtxFileTransferReject(qtx_id transfer) {
  QTX_ENTRY_REQUIRE_INIT("FileTransferReject");
  return MSRP_ENTRY_FORWARD("FileTransferReject", FileTransferReject(transfer));
}

qtx_result qtxFileTransferWrite(qtx_id transfer, int length, const void* data) {
  QTX_ENTRY_REQUIRE_INIT("FileTransferWrite");
  return MSRP_ENTRY_FORWARD("FileTransferWrite", FileTransferWrite(transfer, length, data));
}

qtx_result qtxFileTransferRead(qtx_id transfer, uint64_t bufferLength, void* buffer, uint64_t* bytesRead) {
  QTX_ENTRY_REQUIRE_INIT("FileTransferRead");
  return MSRP_ENTRY_FORWARD("FileTransferRead", FileTransferRead(transfer, bufferLength, buffer, bytesRead));
}

qtx_result qtxFileTransferCancel(qtx_id transfer) {
  QTX_ENTRY_REQUIRE_INIT("FileTransferCancel");
  return MSRP_ENTRY_FORWARD("FileTransferCancel", FileTransferCancel(transfer));
}

qtx_result qtxFileTransferComplete(qtx_id transfer) {
  QTX_ENTRY_REQUIRE_INIT("FileTransferComplete");
  return MSRP_ENTRY_FORWARD("FileTransferComplete", FileTransferComplete(transfer));
}

}  // extern "C"
