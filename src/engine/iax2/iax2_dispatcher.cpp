// The IAX2 dispatcher thread (iax2_dispatcher.h).
#include "engine/iax2/iax2_dispatcher.h"

#include <chrono>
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
    // A queue may outlive the dispatcher (its owner holds it): no append may reach our waker.
    for (auto& [key, queue] : released) iax2::list_set_waker(queue->GetList(), nullptr);
    DISPATCHER_LOG("~Iax2Dispatcher: done");
  }
  // The queues (and the handlers they hold) go after the lock: a handler's destructor may
  // remove its queue.
}

void Iax2Dispatcher::shutdown() {
  sip::ThreadIf::shutdown();
  std::lock_guard<std::mutex> lock(m_Waker.mutex);
  m_Stopping = true;
  m_Waker.cond.notify_all();
}

std::shared_ptr<Iax2Queue> Iax2Dispatcher::CreateQueue(std::shared_ptr<Iax2QueueHandler> handler) {
  auto queue = std::make_shared<Iax2Queue>(std::move(handler));
  std::lock_guard<std::mutex> lock(m_Mutex);
  iax2::list_set_waker(queue->GetList(), &m_Waker);
  m_Queues.emplace(queue.get(), queue);
  return queue;
}

void Iax2Dispatcher::RemoveQueue(const std::shared_ptr<Iax2Queue>& queue) {
  std::shared_ptr<Iax2Queue> removed;
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Queues.find(queue.get());
  if (it == m_Queues.end()) return;
  iax2::list_set_waker(queue->GetList(), nullptr);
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
  // What arrived while polling slow is delivered at once once polling fast.
  Wake();
}

void Iax2Dispatcher::Wake() {
  std::lock_guard<std::mutex> lock(m_Waker.mutex);
  m_Waker.cond.notify_all();
}

bool Iax2Dispatcher::Woken() { return m_Stopping || m_Waker.signalled; }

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

// A pass once a datum has arrived, never two closer than the poll period: polling fast (a
// call exists) 1 ms, so a busy engine's datums are taken in batches; polling slow 200 ms, so
// what arrives with no call waits for the pass as it did when the pass came every 200 ms.
// With nothing arriving the thread sleeps: neither a silent call nor an idle phone wakes it
// (the 1 ms pass woke it 1000 times a second, the 200 ms pass 5 times).
void Iax2Dispatcher::thread() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastPass = Clock::now();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_Waker.mutex);
      m_Waker.cond.wait(lock, [&] { return Woken(); });
      if (m_Stopping) return;
      if (m_PollMs.load() == kFastPollMs) {
        m_Waker.cond.wait_until(lock, lastPass + std::chrono::milliseconds(kFastPollMs), [&] { return m_Stopping; });
      } else {
        // Switching to fast ends the hold: what waits is delivered at once then.
        m_Waker.cond.wait_until(lock, lastPass + std::chrono::milliseconds(kSlowPollMs),
                                [&] { return m_Stopping || m_PollMs.load() == kFastPollMs; });
      }
      if (m_Stopping) return;
      // Cleared before the pass: a datum appended during it wakes the next one.
      m_Waker.signalled = false;
    }
    Pass();
    lastPass = Clock::now();
  }
}

}  // namespace qtx
