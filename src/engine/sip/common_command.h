// qtx::CommonCommand: the base of the engine's commands for the DUM. Usages may be touched
// only by the SIP thread, so an operation that starts elsewhere posts a command with the
// DUM's post and the SIP thread runs it when it takes it from the queue. A copy does nothing
// and the print forms are empty; this base's own execution does nothing.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <utility>

#include "sip/dum/DialogUsageManager.h"

namespace qtx {

class CommonCommand : public sip::DumCommand {
 public:
  ~CommonCommand() override = default;

  void executeCommand() override {}
  // A plain CommonCommand: a command acts once, through the object that was posted.
  virtual std::unique_ptr<CommonCommand> clone() const { return std::make_unique<CommonCommand>(); }
  // Brief and full print forms.
  sip::Data brief() const override { return sip::Data(); }
  virtual std::ostream& encode(std::ostream& out) const { return out; }
};

// Runs a function on the SIP thread: for work that starts on the timer thread and must
// touch the DUM.
class TaskCommand : public CommonCommand {
 public:
  explicit TaskCommand(std::function<void()> task) : m_Task(std::move(task)) {}
  void executeCommand() override {
    if (m_Task) m_Task();
  }

 private:
  std::function<void()> m_Task;
};

}  // namespace qtx
