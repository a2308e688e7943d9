// Fetch events and their handler; see fetch_events.h.
#include "engine/core/fetch_events.h"

#include "engine/core/appl_event_queue.h"
#include "engine/core/result_codes.h"

namespace qtx {

void CFetchProgress::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotFetchProgress>(table, fetch_, userData_, progress_,
                            transferred_);
}

void CFetchHeader::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotFetchHeader>(table, fetch_, userData_, name_.c_str(),
                          value_.c_str());
}

void CFetchBody::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotFetchBody>(table, fetch_, userData_, contentType_.c_str(),
                        static_cast<const void*>(body_.data()), body_.size());
}

void CFetchComplete::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotFetchComplete>(table, fetch_, userData_,
                            static_cast<int32_t>(ToApiResult(result_)), code_);
}

int FetchRequestHandler::OnProgress(uint64_t fetchId, uint64_t userData, int progress,
                                    int transferred) {
  return ApplEventQueue::GetInstance().Notify(
      new CFetchProgress(fetchId, userData, progress, transferred));
}

void FetchRequestHandler::OnHeader(uint64_t fetchId, uint64_t userData, const std::string& name,
                                   const std::string& value) {
  ApplEventQueue::GetInstance().Notify(new CFetchHeader(fetchId, userData, name, value));
}

void FetchRequestHandler::OnBody(uint64_t fetchId, uint64_t userData,
                                 const std::string& contentType, const std::string& body) {
  ApplEventQueue::GetInstance().Notify(new CFetchBody(contentType, body, fetchId, userData));
}

int FetchRequestHandler::OnComplete(uint64_t fetchId, uint64_t userData, int result, int code) {
  return ApplEventQueue::GetInstance().Notify(
      new CFetchComplete(fetchId, userData, result, code));
}

FetchRequestHandler& GetFetchRequestHandler() {
  // Constant-initialised: usable from any thread at any time, no construction order issue.
  static constinit FetchRequestHandler handler;
  return handler;
}

}  // namespace qtx
