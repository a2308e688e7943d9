// The stack's wake-up descriptor: an eventfd in the owner's select set, written when another
// thread queues work while the owner waits, so that the owner can sleep until its next due
// timer instead of polling. Armed by buildFdSet, disarmed by process (stack thread); wake()
// from any thread writes only when armed, so the stack's own sends cost nothing.
#pragma once

#include <atomic>

#include "sip/base/FdSet.h"

namespace sip {

class WakeUp {
 public:
  WakeUp();
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  // Before select: the descriptor joins the set and wake() becomes a write.
  void arm(FdSet& fdset);
  // After select: drains the descriptor when it fired; wake() is a no-op until the next arm.
  void disarm(const FdSet& fdset);
  // force: written even when not armed, so that the next select ends at once too (a
  // shutdown that must not wait for a select armed after it).
  void wake(bool force = false);

  // A thread that holds the lock the owner takes as soon as its select ends marks the hold
  // (nested). Its wake() calls meanwhile are written when its outermost hold ends: written at
  // once, they only move the owner from its select to that lock, and on a busy processor the
  // woken owner takes the holder's processor and then the holder may wait behind other
  // programs for a whole turn before it lets the lock go.
  static void HoldBegin();
  static void HoldEnd();

 private:
  void write();

  int fd_ = -1;
  std::atomic<bool> armed_{false};
};

}  // namespace sip
