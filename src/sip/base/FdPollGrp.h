// Poll group: descriptors with the events wanted and the item to tell when they fire.
// The select-based kind builds an FdSet (poll() underneath: any descriptor number), so a
// caller with its own select loop can add the group's descriptors (buildFdSet) and dispatch
// after select (processFdSet). Used by the DNS stub, the loop socket and the SIP thread.
// One thread (the owner's loop).
#pragma once

#include <memory>
#include <vector>

#include "sip/base/FdSet.h"

namespace sip {

using FdPollEventMask = unsigned;
constexpr FdPollEventMask FPEM_Read = 0x1;
constexpr FdPollEventMask FPEM_Write = 0x2;
constexpr FdPollEventMask FPEM_Error = 0x4;

class FdPollItemIf {
 public:
  virtual ~FdPollItemIf() = default;
  // Called on the poll group's thread with the events that fired.
  virtual void processPollEvent(FdPollEventMask mask) = 0;
};

// Opaque handle of an added item; 0 is none.
using FdPollItemHandle = int;

class FdPollGrp {
 public:
  virtual ~FdPollGrp() = default;
  // "fdset" (or empty) gives the select-based group; other names give null.
  static std::unique_ptr<FdPollGrp> create(const char* implName = "fdset");
  virtual const char* getImplName() const = 0;

  // Returns 0 when the descriptor cannot be polled (negative, or no item).
  virtual FdPollItemHandle addPollItem(int fd, FdPollEventMask mask, FdPollItemIf* item) = 0;
  virtual void modPollItem(FdPollItemHandle handle, FdPollEventMask mask) = 0;
  virtual void delPollItem(FdPollItemHandle handle) = 0;

  // Waits up to ms milliseconds and dispatches; true when any item fired.
  virtual bool waitAndProcess(int ms) = 0;
  virtual void buildFdSet(FdSet& fdset) const = 0;
  virtual bool processFdSet(const FdSet& fdset) = 0;
};

class FdPollGrpFdSet : public FdPollGrp {
 public:
  const char* getImplName() const override { return "fdset"; }
  FdPollItemHandle addPollItem(int fd, FdPollEventMask mask, FdPollItemIf* item) override;
  void modPollItem(FdPollItemHandle handle, FdPollEventMask mask) override;
  void delPollItem(FdPollItemHandle handle) override;
  bool waitAndProcess(int ms) override;
  void buildFdSet(FdSet& fdset) const override;
  bool processFdSet(const FdSet& fdset) override;

 private:
  struct Item {
    int fd = -1;  // -1: free slot
    FdPollEventMask mask = 0;
    FdPollItemIf* item = nullptr;  // not owned
  };
  std::vector<Item> items_;  // handle = index + 1
  FdSet waitSet_;            // waitAndProcess's, kept so each wait reuses its storage
};

}  // namespace sip
