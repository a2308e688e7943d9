// A UDP socket on 127.0.0.1 connected to itself: one thread signals, the thread blocked in
// select() or in a poll group wakes up and drains it. Used by select loops (the RTSP client).
// Signal from any thread; Read, the loop and destruction on the owner's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "sip/base/FdPollGrp.h"

namespace qtx {

class LoopSocket : public sip::FdPollItemIf {
 public:
  explicit LoopSocket(sip::FdPollGrp* group = nullptr);
  ~LoopSocket() override;
  LoopSocket(const LoopSocket&) = delete;
  LoopSocket& operator=(const LoopSocket&) = delete;

  // The poll-item callback; draining is the user's business.
  void processPollEvent(sip::FdPollEventMask mask) override;

  // (Re)creates the socket.
  void Open();
  // One 4-byte wake-up; a full buffer means one is already pending and the signal is dropped.
  void Signal(int32_t value);
  // Takes one wake-up; false when none is pending or the socket is closed.
  bool Read(int32_t* value);
  void SetPollGroup(sip::FdPollGrp* group);
  // For a select() read set; -1 when closed.
  int GetSocketFd() const { return fd_.load(); }

 private:
  void OpenLocked();
  void CloseLocked();
  void RegisterLocked();

  // Serialises reopen on the signalling thread with the owner's Read and SetPollGroup.
  std::recursive_mutex mutex_;
  std::atomic<int> fd_{-1};              // the descriptor, -1 when closed
  sip::FdPollGrp* group_ = nullptr;      // not owned
  sip::FdPollItemHandle handle_ = 0;     // registration in group_, 0 when none
};

}  // namespace qtx
