// The IAX2 dispatcher thread (iax2_dispatcher.h).
#include "engine/iax2/iax2_dispatcher.h"

#include <vector>

#include "utils/base/logger.h"

#define DISPATCHER_LOG(expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::kDebug, expr)

namespace qtx {

Iax2Dispatcher::Iax2Dispatcher(bool startThread) {
  if (startThread) run("Iax2Dispatcher");
}

Iax2Dispatcher::~Iax2Dispatcher() { Shutdown(); }

void Iax2Dispatcher::Shutdown() {
  DISPATCHER_LOG("~Iax2Dispatcher: shutting down");
  shutdown();
  join();
  DISPATCHER_LOG("~Iax2Dispatcher: clearing");
  std::map<const Iax2Queue*, std::shared_ptr<Iax2Queue>> released;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    released.swap(m_Queues);
    DISPATCHER_LOG("~Iax2Dispatcher: done");
  }
  // The queues (and the handlers they hold) go after the lock: a handler's destructor may
  // remove its queue.
}

std::shared_ptr<Iax2Queue> Iax2Dispatcher::CreateQueue(std::shared_ptr<Iax2QueueHandler> handler) {
  auto queue = std::make_shared<Iax2Queue>(std::move(handler));
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Queues.emplace(queue.get(), queue);
  return queue;
}

void Iax2Dispatcher::RemoveQueue(const std::shared_ptr<Iax2Queue>& queue) {
  std::shared_ptr<Iax2Queue> removed;
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Queues.find(queue.get());
  if (it == m_Queues.end()) return;
  removed = std::move(it->second);
  m_Queues.erase(it);
}

void Iax2Dispatcher::IncreasePoll() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  ++m_FastPollCount;
  UpdatePoll();
}

void Iax2Dispatcher::DecreasePoll() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  --m_FastPollCount;
  UpdatePoll();
}

void Iax2Dispatcher::UpdatePoll() {
  m_PollMs.store(m_FastPollCount <= 0 ? kSlowPollMs : kFastPollMs);
  DISPATCHER_LOG("Iax2Dispatcher: switched poll to " << m_PollMs.load() << " ms");
}

int32_t Iax2Dispatcher::GetFastPollCount() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_FastPollCount;
}

size_t Iax2Dispatcher::GetQueueCount() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Queues.size();
}

void Iax2Dispatcher::Pass() {
  std::vector<std::shared_ptr<Iax2EventList>> taken;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    taken.reserve(m_Queues.size());
    for (auto& [key, queue] : m_Queues) {
      std::unique_ptr<Iax2EventList> events = queue->TakeEvents();
      if (events) taken.emplace_back(std::move(events));
    }
  }
  for (auto& events : taken) events->Deliver();
}

void Iax2Dispatcher::thread() {
  while (!waitForShutdown(static_cast<uint64_t>(m_PollMs.load()))) Pass();
}

}  // namespace qtx
