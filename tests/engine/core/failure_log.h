// Test helper: keeps the engine's latest log lines while alive and prints them when the test
// it lives in has failed, so that a failure seen once under load shows what the engine did.
// A member of a fixture (or a local of a test); test thread.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>

#include "engine/core/hook_log_capture.h"

namespace qtx::hooktest {

class FailureLog {
 public:
  explicit FailureLog(size_t keepLast = 4000) : capture_(keepLast) {}
  ~FailureLog() {
    if (!::testing::Test::HasFailure()) return;
    const auto lines = capture_.Lines();
    std::cerr << "---- the engine's last " << lines.size() << " log lines ----\n";
    for (const LoggedLine& l : lines) std::cerr << l.level << ' ' << l.category << ' ' << l.file << ' ' << l.text << '\n';
    std::cerr << "---- end of the engine's log ----" << std::endl;
  }
  FailureLog(const FailureLog&) = delete;
  FailureLog& operator=(const FailureLog&) = delete;

 private:
  LogCapture capture_;
};

}  // namespace qtx::hooktest
