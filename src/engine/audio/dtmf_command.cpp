// The in-band DTMF sequencer. A digit that cannot be sent is reported and dropped, so the
// digits behind it still play.
#include "engine/audio/dtmf_command.h"

#include "engine/audio/audio_log.h"
#include "engine/audio/audio_manager.h"
#include "utils/base/timer_queue.h"

namespace qtx::audio {

using utils::TimerQueue;

namespace {
int ManagerSend(uint32_t digit, int mon, AutoPtr<Command>& completion) {
  return Manager::GetInstance().SendDTMF(digit, mon, completion);
}
}  // namespace

DTMFCommand::DTMFCommand(DTMFCommandEvent* event, Sender sender)
    : event_(event), sender_(sender != nullptr ? sender : &ManagerSend) {
  TimerQueue::NewOwnerId(timerOwner_);
}

DTMFCommand::~DTMFCommand() { TimerQueue::ReleaseOwner(&timerOwner_); }

int DTMFCommand::Send(int32_t digit) {
  AutoPtr<Command> self(this);
  int mon = 2;
  {
    std::lock_guard<std::mutex> lock(eventMutex_);
    if (event_ != nullptr) mon = event_->GetDtmfAutoplay();
  }
  return sender_(static_cast<uint32_t>(digit), mon, self);
}

int DTMFCommand::AddDigit(int32_t digit) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool idle = digits_.empty();
  digits_.push_back(digit);
  if (!idle) return 0;
  const int res = Send(digit);
  // A digit that failed to start would otherwise stay at the front and hold back every
  // later digit until the queue is cleared.
  if (res != 0) digits_.pop_front();
  return res;
}

void DTMFCommand::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  digits_.clear();
}

size_t DTMFCommand::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return digits_.size();
}

void DTMFCommand::DetachEvent() {
  std::lock_guard<std::mutex> lock(eventMutex_);
  event_ = nullptr;
}

void DTMFCommand::ReportCompleted(int result) {
  std::lock_guard<std::mutex> lock(eventMutex_);
  if (event_ != nullptr) event_->OnDtmfCommandCompleted(result);
}

void DTMFCommand::Final() {
  ReportCompleted(0);
  std::lock_guard<std::mutex> lock(mutex_);
  if (digits_.empty()) return;
  digits_.pop_front();
  if (digits_.empty()) return;
  // The task holds a reference: the last holder may drop the command while the next digit
  // is being sent on the timer thread. It runs and is destroyed outside the queue's lock,
  // and nothing else cancels this owner while the reference keeps the command alive.
  AutoPtr<DTMFCommand> self(this);
  TimerQueue::GetInstance().Schedule([self] { self->SendNext(); }, timerOwner_, 0);
}

void DTMFCommand::SendNext() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!digits_.empty()) {
    const int res = Send(digits_.front());
    if (res == 0) return;
    ReportCompleted(res);
    digits_.pop_front();
  }
}

}  // namespace qtx::audio
