// Bookkeeping of the threads that are delivering events (qtxPollEvents), so that a callback
// table is never freed or replaced under a delivery running on another thread, while host
// callbacks themselves run without the lifecycle mutex. All functions are called with the
// lifecycle mutex held (the lock passed in).
#pragma once

#include <mutex>

namespace qtx::delivery {

// The calling thread starts / ends delivering.
void EnterPoll();
void LeavePoll();

// After the installed table was removed or replaced: waits (releasing the lifecycle mutex
// meanwhile) until no other thread is still inside a callback of the old table. Threads that
// are themselves waiting here are not waited for: their callback has already read its slot
// and touches the table no more.
void WaitForOtherPollers(std::unique_lock<std::mutex>& lifecycleLock);

}  // namespace qtx::delivery
