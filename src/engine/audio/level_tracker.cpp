// Level filter and level tracker; see level_tracker.h.
#include "engine/audio/level_tracker.h"

#include <cmath>

#include "engine/audio/audio_log.h"
#include "engine/core/appl_event_queue.h"

namespace qtx {

void CCallAudioLevels::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCallAudioLevels>(table, call_, local_, remote_);
}

void CCallAudioLevels::Print(std::ostream& out) const { out << "[CCallAudioLevels]"; }

}  // namespace qtx

namespace qtx::audio {

int LevelFilter::Process(Buffer* in, Buffer*, Buffer*& out) {
  out = in;
  const Format* f = in->GetFormat();
  const auto* s = static_cast<const int16_t*>(in->GetConstData());
  int64_t peak = 0;
  if (f != nullptr && s != nullptr && f->type == kPcm16 && f->channels > 0 && f->frameSamples > 0) {
    const int n = f->frameSamples * f->channels;
    for (int i = 0; i < n; ++i) {
      int64_t v = s[i];
      if (v < 0) v = -v;
      if (v > peak) peak = v;
    }
    if (peak > 32767) peak = 32767;
  }
  sequence_.fetch_add(1, std::memory_order_acq_rel);
  const int64_t level = level_.load(std::memory_order_relaxed);
  level_.store(level + ((peak - level) >> 2), std::memory_order_relaxed);
  sequence_.fetch_add(1, std::memory_order_acq_rel);
  return kOk;
}

int64_t LevelFilter::GetLevel() const {
  for (;;) {
    const int64_t s = sequence_.load(std::memory_order_acquire);
    const int64_t v = level_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((s & 1) == 0 && sequence_.load(std::memory_order_relaxed) == s) return v;
  }
}

LevelTracker::LevelTracker() {
  AUDIO_LOG_DEBUG("LevelTracker " << Addr(this));
  Report(-99, -99);
}

LevelTracker::~LevelTracker() {
  AUDIO_LOG_DEBUG("~LevelTracker " << Addr(this));
  Report(-99, -99);
  remote_.reset();
  local_.reset();
}

int LevelTracker::QueryInterface(int id, void** out) {
  if (id == kIidThreadControl) return Answer<ThreadControl>(this, out);
  return BaseObject::QueryInterface(id, out);
}

void LevelTracker::SetLocalFilter(LevelFilter* filter) { local_ = AutoPtr<LevelFilter>(filter); }
void LevelTracker::SetRemoteFilter(LevelFilter* filter) { remote_ = AutoPtr<LevelFilter>(filter); }

int LevelTracker::ProcessLow() {
  int64_t a = local_ ? local_->GetLevel() : 0;
  int64_t b = remote_ ? remote_->GetLevel() : 1;
  if (a <= 0) a = 1;
  if (b <= 0) b = 1;
  Report(20.0 * std::log10(static_cast<double>(a) / 32767.0), 20.0 * std::log10(static_cast<double>(b) / 32767.0));
  return kOk;
}

void LevelTracker::Report(double localDb, double remoteDb) {
  if (localDb < -99) localDb = -99;
  if (remoteDb < -99) remoteDb = -99;
  const double t = threshold_.load();
  if (std::fabs(localDb - lastLocal_) < t && std::fabs(remoteDb - lastRemote_) < t) return;
  lastLocal_ = localDb;
  lastRemote_ = remoteDb;
  ApplEventQueue::GetInstance().Notify(new CCallAudioLevels(-1, localDb, remoteDb));
}

}  // namespace qtx::audio
