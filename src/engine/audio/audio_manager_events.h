// Events of the audio manager and its builders for the application: a playback finished, a
// sound finished loading, a recording finished, a device endpoint's callback statistics.
// Posted from audio control threads, the WAV loader thread and the timer thread; delivered on
// the application's thread.
#pragma once

#include <cstdint>
#include <ostream>

#include "engine/core/api_types.h"
#include "engine/core/event.h"

namespace qtx::audio {

class CPlaybackFinished : public IEvent {
 public:
  explicit CPlaybackFinished(qtx_id id) : id_(id) {}
  void Invoke(const qtx_slot* table) override { RaiseSlot<kSlotPlaybackFinished>(table, id_); }
  void Print(std::ostream& out) const override { out << "[CPlaybackFinished]"; }
  qtx_id Id() const { return id_; }

 private:
  qtx_id id_;
};

class CSoundLoadCompleted : public IEvent {
 public:
  CSoundLoadCompleted(qtx_id id, int result, int error) : id_(id), result_(result), error_(error) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override { out << "[CSoundLoadCompleted]"; }
  qtx_id Id() const { return id_; }
  int Result() const { return result_; }
  int Error() const { return error_; }

 private:
  qtx_id id_;
  int result_;
  int error_;
};

class CRecordingFinished : public IEvent {
 public:
  explicit CRecordingFinished(qtx_id id) : id_(id) {}
  void Invoke(const qtx_slot* table) override { RaiseSlot<kSlotRecordingFinished>(table, id_); }
  void Print(std::ostream& out) const override { out << "[CRecordingFinished]"; }
  qtx_id Id() const { return id_; }

 private:
  qtx_id id_;
};

// How regularly a PortAudio endpoint's callbacks came over its life: per direction the
// callbacks, those more than 25 ms and those more than 50 ms after the previous one.
class CAudioHighThreadStatistics : public IEvent {
 public:
  CAudioHighThreadStatistics(uint64_t inRuns, uint64_t in25, uint64_t in50, uint64_t outRuns, uint64_t out25,
                             uint64_t out50)
      : counters_{inRuns, in25, in50, outRuns, out25, out50} {}
  void Invoke(const qtx_slot* table) override {
    RaiseSlot<kSlotAudioHighThreadStatistics>(table, counters_[0], counters_[1], counters_[2], counters_[3], counters_[4], counters_[5]);
  }
  void Print(std::ostream& out) const override { out << "[CAudioHighThreadStatistics]"; }
  uint64_t Counter(int i) const { return i >= 0 && i < 6 ? counters_[i] : 0; }

 private:
  uint64_t counters_[6];  // input runs, >25 ms, >50 ms, then the same for output
};

}  // namespace qtx::audio
