// CStopSignals: SIGINT and SIGTERM as a request to end. The handler only writes one byte to
// a pipe (async-signal-safe); a watcher thread reads it and calls the stop function in
// ordinary context, so the main loop ends and everything is destroyed in order. One object
// per process; it restores the default handlers when destroyed.
#pragma once

#include <functional>
#include <thread>

class CStopSignals {
 public:
  // False from IsInstalled when the pipe or the handlers could not be set up.
  explicit CStopSignals(std::function<void()> stop);
  ~CStopSignals();
  CStopSignals(const CStopSignals&) = delete;
  CStopSignals& operator=(const CStopSignals&) = delete;

  bool IsInstalled() const { return installed_; }

 private:
  void Watch();

  std::function<void()> stop_;
  int readFd_ = -1;
  bool installed_ = false;
  std::thread watcher_;
};
