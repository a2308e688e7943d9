// Wake-up interface: a queue or producer calls handleProcessNotification() when new work
// arrives, so a thread sleeping in select() or on a condition gets going. Called on the
// producer's thread; implementations must be cheap and thread-safe.
#pragma once

namespace sip {

class AsyncProcessHandler {
 public:
  virtual ~AsyncProcessHandler() = default;
  virtual void handleProcessNotification() = 0;
};

}  // namespace sip
