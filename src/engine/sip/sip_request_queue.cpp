// The SIP call manager's request pacing queue (sip_request_queue.h).
#include "engine/sip/sip_request_queue.h"

#include <iterator>
#include <utility>

namespace qtx {

void SipRequestQueue::SetWakeUp(std::function<void()> wake) {
  std::lock_guard lock(m_Mutex);
  m_Wake = std::move(wake);
}

void SipRequestQueue::Add(const std::shared_ptr<SipRequest>& request) {
  if (!request) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(m_Mutex);
    if (m_Pending.count(request.get()) != 0) return;
    auto group = m_GroupOfUser.find(request->GetUserId());
    if (group == m_GroupOfUser.end()) {
      group = m_GroupOfUser.emplace(request->GetUserId(), m_NextGroup++).first;
      m_Groups[group->second];
    }
    m_Pending.emplace(request.get(), request);
    m_Groups[group->second].push_back(request.get());
    wake = m_Wake;
  }
  if (wake) wake();
}

void SipRequestQueue::RemoveQueued(const std::shared_ptr<SipRequest>& request) {
  std::lock_guard lock(m_Mutex);
  m_Pending.erase(request.get());
}

void SipRequestQueue::RemoveActive(const std::shared_ptr<SipRequest>& request) {
  bool freed;
  std::function<void()> wake;
  {
    std::lock_guard lock(m_Mutex);
    freed = m_InFlight.erase(request.get()) != 0 && !m_Pending.empty();
    wake = m_Wake;
  }
  // A freed slot may start a waiting request; the SIP thread would otherwise sleep on.
  if (freed && wake) wake();
}

void SipRequestQueue::Poll() {
  std::vector<std::shared_ptr<SipRequest>> started;
  {
    std::lock_guard lock(m_Mutex);
    const size_t limit = static_cast<size_t>(m_PerUserLimit) * m_GroupOfUser.size();
    while (m_InFlight.size() < limit && !m_Pending.empty() && !m_Groups.empty()) {
      const size_t count = m_Groups.size();
      m_Cursor %= count;
      auto it = std::next(m_Groups.begin(), static_cast<std::ptrdiff_t>(m_Cursor));
      // One full cycle at most: one request per cycle, so the accounts take turns.
      for (size_t visited = 0; visited < count; ++visited) {
        m_Cursor = (m_Cursor + 1) % count;
        const int groupIndex = it->first;
        std::deque<Key>& queue = it->second;
        if (++it == m_Groups.end()) it = m_Groups.begin();
        if (queue.empty()) continue;
        const Key key = queue.front();
        queue.pop_front();
        auto pending = m_Pending.find(key);
        // A stale entry may name an address that a later request of another account now
        // occupies: that request waits in its own group.
        if (pending != m_Pending.end() && m_GroupOfUser[pending->second->GetUserId()] == groupIndex) {
          started.push_back(pending->second);
          m_InFlight.emplace(key, std::move(pending->second));
          m_Pending.erase(pending);
        }
        break;
      }
    }
  }
  for (const auto& request : started) request->Execute();
}

void SipRequestQueue::RemoveUser(uint64_t userId) {
  std::lock_guard lock(m_Mutex);
  auto group = m_GroupOfUser.find(userId);
  if (group != m_GroupOfUser.end()) {
    auto queue = m_Groups.find(group->second);
    if (queue != m_Groups.end()) {
      for (Key key : queue->second) m_Pending.erase(key);
      m_Groups.erase(queue);
    }
    m_GroupOfUser.erase(group);
  }
  m_Cursor = m_Groups.empty() ? 0 : m_Cursor % m_Groups.size();
}

void SipRequestQueue::Clear() {
  std::lock_guard lock(m_Mutex);
  m_Pending.clear();
  m_InFlight.clear();
  m_GroupOfUser.clear();
  m_Groups.clear();
  m_Cursor = 0;
}

bool SipRequestQueue::HasStartableWork() {
  std::lock_guard lock(m_Mutex);
  return !m_Pending.empty() && m_InFlight.size() < static_cast<size_t>(m_PerUserLimit) * m_GroupOfUser.size();
}

size_t SipRequestQueue::PendingCount() {
  std::lock_guard lock(m_Mutex);
  return m_Pending.size();
}

size_t SipRequestQueue::InFlightCount() {
  std::lock_guard lock(m_Mutex);
  return m_InFlight.size();
}

}  // namespace qtx
