// Engine events that tell the host how a file transfer ends or goes on: accepted, rejected,
// failed and completed (slots 108, 109, 113, 114), and the values FileTransfer hands to the
// core's request (110) and progress (115) events. Built on the engine thread that decides the
// outcome, delivered on the host's polling thread.
#pragma once

#include <cstdint>

#include "engine/audio/bandwidth_calc.h"
#include "engine/core/api_types.h"
#include "engine/core/engine_events.h"
#include "engine/core/event.h"
#include "engine/msrp/msrp_file_medium.h"
#include "sip/message/NameAddr.h"

namespace qtx {

// (user data, transfer id): the shape of slots 108, 109 and 114.
class CFileTransferOutcome : public IEvent {
 public:
  CFileTransferOutcome(int slot, qtx_id userData, uint64_t id) : slot_(slot), userData_(userData), id_(id) {}
  void Invoke(const qtx_slot* table) override;

  qtx_id GetUserData() const { return userData_; }
  uint64_t GetId() const { return id_; }

 private:
  int slot_;
  qtx_id userData_;
  uint64_t id_;
};

class CFileTransferAccepted : public CFileTransferOutcome {
 public:
  CFileTransferAccepted(qtx_id userData, uint64_t id)
      : CFileTransferOutcome(kSlotFileTransferAccepted, userData, id) {}
};

class CFileTransferRejected : public CFileTransferOutcome {
 public:
  CFileTransferRejected(qtx_id userData, uint64_t id)
      : CFileTransferOutcome(kSlotFileTransferRejected, userData, id) {}
};

class CFileTransferCompleted : public CFileTransferOutcome {
 public:
  CFileTransferCompleted(qtx_id userData, uint64_t id)
      : CFileTransferOutcome(kSlotFileTransferCompleted, userData, id) {}
};

class CFileTransferError : public IEvent {
 public:
  CFileTransferError(qtx_id userData, uint64_t id, int32_t causeCode)
      : userData_(userData), id_(id), causeCode_(causeCode) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id userData_;
  uint64_t id_;
  int32_t causeCode_;
};

// The sixteen values of an incoming offer in the order slot 110 receives them: transfer id,
// user, contact, the sender's user part, display name and URI, the medium's direction, file
// name, size (-1 unknown), type, creation and modification dates, hash type and bytes, range
// start (1 without a range) and stop (the size, -1 unknown, without a range or for "*").
FileTransferOffer MakeFileTransferOffer(uint64_t id, uint64_t userId, uint64_t contactId,
                                        const sip::NameAddr& sender, const MsrpFileMedium& medium);

// The computed values of one progress report, in the order slot 115 receives them after the
// user data and the transfer id.
struct FileTransferProgressValues {
  uint64_t counted = 0;       // bytes the meter counted, plus its per-packet overhead
  uint64_t done = 0;          // position - 1 (1 while the position is 0)
  int32_t percent = 0;        // -1 with an unknown total, 0..100 otherwise
  uint64_t totalAverage = 0;  // bytes per second since the first counted byte
  uint64_t average = 0;       // bytes per second over the meter's window
};

// -1 with an unknown total, 100 for a total of 0, else position x 100 / total within 0..100.
int32_t FileTransferPercent(uint64_t position, uint64_t total, bool totalKnown);

FileTransferProgressValues MakeFileTransferProgress(const CBandwidthCalc& meter, uint64_t position,
                                                    uint64_t total, bool totalKnown);

}  // namespace qtx
