// The per-call in-band DTMF sequencer: plays queued digits one after another, each as the
// completion of the previous tone. Digits come from the call's threads, completions from the
// audio control thread, the next digit is sent from the timer thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

// What the sequencer needs of its call.
class DTMFCommandEvent {
 public:
  virtual void OnDtmfCommandCompleted(int result) = 0;
  virtual int GetDtmfAutoplay() = 0;

 protected:
  ~DTMFCommandEvent() = default;
};

class DTMFCommand : public virtual Command, public BaseObject {
 public:
  // Sends one digit's tone with `completion`; the audio manager's SendDTMF by default.
  using Sender = int (*)(uint32_t digit, int mon, AutoPtr<Command>& completion);

  explicit DTMFCommand(DTMFCommandEvent* event, Sender sender = nullptr);
  ~DTMFCommand() override;

  int AddDigit(int32_t digit);
  void Clear();
  // The event interface is gone (its call is being destroyed): a tone still playing may
  // complete after that and must not reach it. Waits for a report in progress.
  void DetachEvent();
  size_t Pending();

  void Execute() override {}
  void Cancel() override { Clear(); }
  void Final() override;
  bool NeedsLock() override { return false; }

 private:
  void SendNext();
  int Send(int32_t digit);
  void ReportCompleted(int result);

  std::mutex mutex_;
  std::deque<int32_t> digits_;
  uint64_t timerOwner_ = 0;
  std::mutex eventMutex_;    // guards event_; taken after mutex_ when both are held
  DTMFCommandEvent* event_;  // not owned; null once detached
  Sender sender_;
};

}  // namespace qtx::audio
