// The SIP call manager's mutex: the stack wake-ups its holder asks for reach the SIP thread
// when the holder lets the mutex go, so the SIP thread never wakes only to wait for it; the
// same for the host's wake-up for the engine events queued meanwhile.
#include "engine/sip/sip_manager_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/core/appl_event_queue.h"
#include "engine/core/event.h"
#include "sip/base/FdSet.h"
#include "sip/stack/WakeUp.h"

namespace qtx {
namespace {

bool Woken(sip::WakeUp& wake) {
  sip::FdSet fds;
  wake.arm(fds);
  const bool ready = fds.selectMilliSeconds(0) > 0;
  wake.disarm(fds);
  return ready;
}

void Arm(sip::WakeUp& wake) {
  sip::FdSet fds;
  wake.arm(fds);
}

TEST(SipManagerMutex, AWakeUpAskedWhileHeldIsWrittenOnceTheMutexIsFree) {
  struct Case {
    const char* name;
    void (*hold)(SipManagerMutex&, sip::WakeUp&, bool& wokenInside);
  };
  const Case cases[] = {
      {"lock_guard",
       [](SipManagerMutex& m, sip::WakeUp& w, bool& inside) {
         std::lock_guard lock(m);
         w.wake();
         inside = Woken(w);
       }},
      {"recursive, woken at the inner level",
       [](SipManagerMutex& m, sip::WakeUp& w, bool& inside) {
         std::lock_guard outer(m);
         {
           std::lock_guard inner(m);
           w.wake();
         }
         inside = Woken(w);  // still held once
       }},
      {"try_to_lock",
       [](SipManagerMutex& m, sip::WakeUp& w, bool& inside) {
         std::unique_lock lock(m, std::try_to_lock);
         ASSERT_TRUE(lock.owns_lock());
         w.wake();
         inside = Woken(w);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SipManagerMutex mutex;
    sip::WakeUp wake;
    Arm(wake);
    bool wokenInside = true;
    c.hold(mutex, wake, wokenInside);
    EXPECT_FALSE(wokenInside);
    EXPECT_TRUE(Woken(wake));
  }
}

TEST(SipManagerMutex, AnotherThreadsWakeUpIsNotHeldBack) {
  SipManagerMutex mutex;
  sip::WakeUp wake;
  Arm(wake);
  std::lock_guard lock(mutex);
  std::thread([&] { wake.wake(); }).join();
  EXPECT_TRUE(Woken(wake));
}

TEST(SipManagerMutex, AFailedTryLockHoldsNothingBack) {
  SipManagerMutex mutex;
  sip::WakeUp wake;
  std::thread holder;
  std::mutex gate;
  std::unique_lock closed(gate);
  std::atomic<bool> held{false};
  holder = std::thread([&] {
    std::lock_guard lock(mutex);
    held = true;
    std::lock_guard wait(gate);
  });
  while (!held) std::this_thread::yield();
  EXPECT_FALSE(mutex.try_lock());
  Arm(wake);
  wake.wake();
  EXPECT_TRUE(Woken(wake));
  closed.unlock();
  holder.join();
}

// The host answers an incoming call's event with qtxCallAccept, which takes this mutex: woken
// while the SIP thread still held it, the host only went from its sleep to the mutex.
TEST(SipManagerMutex, TheHostIsWokenForAnEventOnceTheMutexIsFree) {
  struct Counted : IEvent {
    Counted() : IEvent(kEventOther) {}
    void Invoke(const qtx_slot*) override {}
  };
  struct Host {
    SipManagerMutex* mutex = nullptr;
    int wakeUps = 0;
    bool mutexFree = false;  // at the last wake-up, for another thread
  };
  ApplEventQueue queue;
  qtx_slot table[1] = {nullptr};
  queue.SetCallbackTable(table);
  SipManagerMutex mutex;
  Host host{&mutex};
  queue.SetWakeContext(&host);
  queue.SetWakeUpHook([](void* context) {
    Host& h = *static_cast<Host*>(context);
    ++h.wakeUps;
    std::thread([&h] {
      h.mutexFree = h.mutex->try_lock();
      if (h.mutexFree) h.mutex->unlock();
    }).join();
  });
  {
    std::lock_guard outer(mutex);
    {
      std::lock_guard inner(mutex);
      ASSERT_EQ(queue.Notify(new Counted()), 0);
    }
    EXPECT_EQ(queue.Size(), 1u);
    EXPECT_EQ(host.wakeUps, 0);
  }
  EXPECT_EQ(host.wakeUps, 1);
  EXPECT_TRUE(host.mutexFree);
  queue.Poll();

  // Without the mutex held the wake-up comes at once.
  ASSERT_EQ(queue.Notify(new Counted()), 0);
  EXPECT_EQ(host.wakeUps, 2);
  queue.SetCallbackTable(nullptr);
}

}  // namespace
}  // namespace qtx
