// SipRequestQueue: paces requests that would otherwise leave in a burst (the SUBSCRIBEs of
// many contacts after start-up or a network change). Requests wait per account and start
// round-robin across accounts, with at most a fixed number per known account started and
// not yet answered. The SIP call manager owns one, polls it on the SIP thread under its
// mutex and hands it to the subscription handlers; they add from any thread (local retries
// on the timer thread) and report answers on the SIP thread. All operations take the
// queue's own mutex, a leaf lock; Poll runs the requests it picks after releasing it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/sip/sip_request.h"

namespace qtx {

class SipRequestQueue {
 public:
  // perUserLimit: requests in flight per known account (the SIP call manager uses 2).
  explicit SipRequestQueue(int perUserLimit) : m_PerUserLimit(perUserLimit) {}
  SipRequestQueue(const SipRequestQueue&) = delete;
  SipRequestQueue& operator=(const SipRequestQueue&) = delete;

  // Called after a request is queued, outside the queue's lock: the SIP thread sleeps until
  // its next due work and must wake to start it.
  void SetWakeUp(std::function<void()> wake);

  // Queues the request behind the others of its account; a request already waiting stays
  // where it is.
  void Add(const std::shared_ptr<SipRequest>& request);
  // Takes a waiting request out of its queue (nothing when it is not waiting).
  void RemoveQueued(const std::shared_ptr<SipRequest>& request);
  // A started request got its first answer: its slot goes to the next waiting request
  // (nothing when it is not in flight).
  void RemoveActive(const std::shared_ptr<SipRequest>& request);
  // Starts waiting requests, one account after the other, while fewer than the limit times
  // the number of known accounts are in flight. SIP thread, SIP call manager's mutex held.
  void Poll();
  // Forgets the account's group and its waiting requests; its requests in flight stay until
  // RemoveActive.
  void RemoveUser(uint64_t userId);
  // Forgets everything (SIP call manager shutdown).
  void Clear();

  // Whether Poll would start a request now: something waits and a slot is free.
  bool HasStartableWork();
  size_t PendingCount();
  size_t InFlightCount();

 private:
  using Key = const SipRequest*;
  const int m_PerUserLimit;
  std::mutex m_Mutex;
  size_t m_Cursor = 0;  // the group Poll serves next, by position in group-index order
  std::map<Key, std::shared_ptr<SipRequest>> m_Pending;
  std::map<Key, std::shared_ptr<SipRequest>> m_InFlight;
  std::map<uint64_t, int> m_GroupOfUser;
  // Per group, the waiting requests in arrival order; entries of requests removed meanwhile
  // stay until reached, and are then skipped.
  std::map<int, std::deque<Key>> m_Groups;
  int m_NextGroup = 0;  // group indexes are never reused
  std::function<void()> m_Wake;
};

}  // namespace qtx
