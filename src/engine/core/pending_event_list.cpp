// The per-call event gate (pending_event_list.h).
#include "engine/core/pending_event_list.h"

#include "engine/core/appl_event_queue.h"
#include "utils/base/logger.h"

// Puts one call's events in order before they reach the application queue. Post parks them in
// held_ until an announcing event or Flush sets createSent_; later events go straight through.
// mutex_ stays locked across the Notify calls, so another thread's post cannot slip into a flush.
#define GATE_LOG(level, expr) QTX_LOG("WRAPPER", level, expr)

namespace qtx {

using utils::logger::kDebug;

PendingEventList::PendingEventList(ApplEventQueue* queue)
    : queue_(queue != nullptr ? queue : &ApplEventQueue::GetInstance()) {}

PendingEventList::~PendingEventList() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (IEvent* event : held_) queue_->Notify(event);
  held_.clear();
}

void PendingEventList::Post(IEvent* event) {
  if (event == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!createSent_ && event->Kind() != kEventAnnouncesCall) {
    GATE_LOG(kDebug, "Adding event " << *event << " to queue");
    held_.push_back(event);
    return;
  }
  GATE_LOG(kDebug, "Posting event");
  // The announcement goes out before the held events: with A and B held, posting announcement C
  // queues C, A, B.
  queue_->Notify(event);
  FlushLocked();
}

void PendingEventList::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
}

void PendingEventList::FlushLocked() {
  GATE_LOG(kDebug, "SetCallCreateSent, cur= " << (createSent_ ? 1 : 0));
  // Nothing is held once this is set, so later calls have no work.
  if (createSent_) return;
  for (IEvent* event : held_) {
    GATE_LOG(kDebug, "Posting queued event " << *event);
    queue_->Notify(event);
  }
  held_.clear();
  createSent_ = true;
}

bool PendingEventList::CreateSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return createSent_;
}

}  // namespace qtx
