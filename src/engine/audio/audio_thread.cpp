// Audio thread command hub, statistics and endpoint watchdog; see audio_thread.h.
#include "engine/audio/audio_thread.h"

#include <chrono>
#include <vector>

#include "engine/audio/audio_log.h"
#include "engine/core/appl_event_queue.h"

namespace qtx::audio {

namespace {
constexpr uint64_t kQueueCapacity = 1024;

std::mutex& RestartMutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& RestartHook() {
  static std::function<void()> hook;
  return hook;
}

void FinishCancelled(Command* cmd) {
  cmd->Cancel();
  cmd->Final();
  cmd->Release();
}
}  // namespace

uint64_t SteadyNowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void SetWatchdogRestart(std::function<void()> restart) {
  std::lock_guard<std::mutex> lock(RestartMutex());
  RestartHook() = std::move(restart);
}

void CAudioWatchdogRestart::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotAudioWatchdogRestart>(table, name_.c_str());
}

void CAudioWatchdogRestart::Print(std::ostream& out) const { out << "[CAudioWatchdogRestart]"; }

void AudioStats::Reset(uint64_t now) {
  seq.store(0);
  pendingCalls.store(0);
  pendingSamples.store(0);
  lastCalls = lastSamples = calls = samples = 0;
  startTime = now;
  initTime = lastRateTime = 0;
  drate = 100000;
  nextLogTime = now + 1000000000ull;
}

void AudioStats::Update(uint64_t now) {
  const uint64_t s1 = seq.load(std::memory_order_acquire);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const uint64_t pc = pendingCalls.load(std::memory_order_relaxed);
  const uint64_t ps = pendingSamples.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const uint64_t s2 = seq.load(std::memory_order_acquire);
  if (s1 != s2 || (s1 & 1) != 0) return;  // torn read: skip rather than wait
  const uint64_t dc = pc - lastCalls;
  const uint64_t ds = ps - lastSamples;
  calls += dc;
  samples += ds;
  lastCalls = pc;
  lastSamples = ps;
  if (initTime == 0 && calls != 0) {
    initTime = lastRateTime = now;
    AUDIO_LOG_DEBUG("AudioStats Init " << Addr(this) << " " << (now - startTime) << " calls= " << calls
                                       << " samples= " << samples);
    return;
  }
  if (lastRateTime != 0 && now >= lastRateTime + 1000000ull) {
    const uint64_t ms = (now - lastRateTime) / 1000000ull;
    drate = drate / 2 + (ds * 1000 / ms) / 2;
    lastRateTime = now;
    if (now >= nextLogTime) {
      AUDIO_LOG_DEBUG("AudioStats Update " << Addr(this) << " drate= " << drate << " total: calls= " << calls
                                           << " samples= " << samples);
      nextLogTime += 1000000000ull;
    }
  }
}

CommandQueue::CommandQueue(uint64_t capacity) : pending(capacity), returned(capacity), fromHigh(capacity) {}

CommandQueue::~CommandQueue() {
  // What never ran is cancelled; what ran is finished; each exactly once.
  for (Command* c = pending.Pop(); c != nullptr; c = pending.Pop()) FinishCancelled(c);
  for (Command* c = returned.Pop(); c != nullptr; c = returned.Pop()) {
    c->Final();
    c->Release();
  }
  for (Command* c = fromHigh.Pop(); c != nullptr; c = fromHigh.Pop()) FinishCancelled(c);
}

bool CommandQueue::Post(Command* cmd) {
  bool queued = false;
  bool cancelLater = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    queued = pending.Push(cmd);
    if (!queued) {
      if (cmd->NeedsLock()) {
        FinishCancelled(cmd);
      } else {
        cancelLater = true;
      }
    }
  }
  if (cancelLater) FinishCancelled(cmd);
  return queued;
}

void CommandQueue::DrainLow() {
  // Set-aside commands run after the command lock is released, so their Final may post again.
  std::vector<Command*> finals;
  std::vector<Command*> executes;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (Command* c = returned.Pop(); c != nullptr; c = returned.Pop()) {
      if (c->NeedsLock()) {
        c->Final();
        c->Release();
      } else {
        finals.push_back(c);
      }
    }
    for (Command* c = fromHigh.Pop(); c != nullptr; c = fromHigh.Pop()) {
      if (c->NeedsLock()) {
        c->Execute();
        c->Final();
        c->Release();
      } else {
        executes.push_back(c);
      }
    }
  }
  for (Command* c : finals) {
    c->Final();
    c->Release();
  }
  for (Command* c : executes) {
    c->Execute();
    c->Final();
    c->Release();
  }
}

const char* BaseAudioThread::StateName(int state) {
  switch (state) {
    case Stopped: return "Stopped";
    case Running: return "Running";
    default: return "";
  }
}

BaseAudioThread::BaseAudioThread(std::string name) : name_(std::move(name)), queue_(kQueueCapacity) {
  AUDIO_LOG_DEBUG("BaseAudioThread: " << Addr(this) << ": " << name_);
}

BaseAudioThread::~BaseAudioThread() { AUDIO_LOG_DEBUG("~BaseAudioThread: " << Addr(this) << ": " << name_); }

int BaseAudioThread::QueryInterface(int id, void** out) {
  if (id == kIidThreadControl) return Answer<ThreadControl>(this, out);
  return BaseObject::QueryInterface(id, out);
}

BaseAudioThread::State BaseAudioThread::GetState() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return state_;
}

int BaseAudioThread::PostCommand(Command* cmd) {
  if (cmd == nullptr) return kFail;
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  cmd->AddRef();  // the reference the queue (or the synchronous run) owns
  if (state_ == Stopped) {
    if (cmd->NeedsLock()) {
      cmd->Execute();
      cmd->Final();
      cmd->Release();
    } else {
      lock.unlock();
      cmd->Execute();
      cmd->Final();
      cmd->Release();
    }
    return kOk;
  }
  // A refused command has been cancelled and finished; the caller learns of it here so that
  // it does not wait for a completion that will never report success.
  const bool queued = queue_.Post(cmd);
  return queued ? kOk : kFail;
}

int BaseAudioThread::ReturnCommand(Command* cmd) {
  if (cmd == nullptr) return kFail;
  cmd->AddRef();
  if (!queue_.fromHigh.Push(cmd)) {
    cmd->Release();  // the caller keeps its own reference; ours was never handed over
    return kFail;
  }
  return kOk;
}

int BaseAudioThread::ProcessHigh() {
  // An executed command must be handed back to be finished exactly once; while the returned
  // queue is full the rest wait in pending for a later frame.
  while (!queue_.returned.Full()) {
    Command* c = queue_.pending.Pop();
    if (c == nullptr) break;
    c->Execute();
    queue_.returned.Push(c);
  }
  return kOk;
}

int BaseAudioThread::ProcessLow() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  queue_.DrainLow();
  stats_.Update(SteadyNowNs());
  if (stats_.drate == 0) {
    AUDIO_LOG_DEBUG("ProcessLow " << Addr(this) << ": " << name_
                                  << ": Endpoint Watchdog: Got a stuck endpoint, restarting builder");
    ApplEventQueue::GetInstance().Notify(new CAudioWatchdogRestart(name_));
    std::function<void()> restart;
    {
      std::lock_guard<std::mutex> hookLock(RestartMutex());
      restart = RestartHook();
    }
    if (restart) {
      restart();
    } else {
      AUDIO_LOG_DEBUG("ProcessLow " << Addr(this) << ": no audio manager to restart the builder");
    }
  }
  return kOk;
}

int BaseAudioThread::Transition(int newState) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  AUDIO_LOG_DEBUG("Transition: " << StateName(state_) << " -> " << StateName(newState));
  const State old = state_;
  state_ = static_cast<State>(newState);
  if (old == Stopped && newState == Running) {
    AUDIO_LOG_DEBUG("AudioStats Reset " << Addr(&stats_));
    stats_.Reset(SteadyNowNs());
  }
  return kOk;
}

void BaseAudioThread::AddStatistics(uint64_t samples) {
  stats_.seq.fetch_add(1, std::memory_order_acq_rel);
  stats_.pendingCalls.fetch_add(1, std::memory_order_relaxed);
  stats_.pendingSamples.fetch_add(samples, std::memory_order_relaxed);
  stats_.seq.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace qtx::audio
