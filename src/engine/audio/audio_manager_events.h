// Events of the audio manager for the application: a playback finished, a sound finished
// loading, a recording finished. Posted from audio control threads, the WAV loader thread and
// the timer thread; delivered on the application's thread.
#pragma once

#include <ostream>

#include "engine/core/api_types.h"
#include "engine/core/event.h"

namespace qtx::audio {

class CPlaybackFinished : public IEvent {
 public:
  explicit CPlaybackFinished(qtx_id id) : id_(id) {}
  void Invoke(const qtx_slot* table) override { CallSlot<void(qtx_id)>(table, 30, id_); }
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
  void Invoke(const qtx_slot* table) override { CallSlot<void(qtx_id)>(table, 29, id_); }
  void Print(std::ostream& out) const override { out << "[CRecordingFinished]"; }
  qtx_id Id() const { return id_; }

 private:
  qtx_id id_;
};

}  // namespace qtx::audio
