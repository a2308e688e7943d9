// What every row of the window's page does at its end or at a failed step: the step's
// screenshot, the page's accessibility tree and every log (the program's, the page's and
// the peers') on standard error; the program asked to end with SIGTERM and expected to end
// with status 0; and ROW_CHECK, which ends a row at its first failed step.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/WindowedProgram.h"

namespace windowed {

// peers: each peer's name and its log. Returns step.
inline int FailPageStep(int step, WindowedProgram& program, AccessiblePage* page,
                        const std::vector<std::pair<const char*, std::string>>& peers) {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  WindowedProgram::Screenshot(name + "-step-" + std::to_string(step));
  if (page) std::fprintf(stderr, "page tree:\n%s\n", page->Dump().c_str());
  for (const std::string& file : headless::LogFiles(program.sandbox()))
    std::fprintf(stderr, "%s:\n%s\n", file.c_str(), ReadBytes(file).c_str());
  std::fprintf(stderr, "page log:\n%s\nerrors:\n%s\n", program.PageLog().c_str(),
               ReadBytes(program.sandbox().Errors()).c_str());
  for (const auto& [peer, log] : peers) std::fprintf(stderr, "%s:\n%s\n", peer, log.c_str());
  return step;
}

// The program ends on SIGTERM with status 0; its reaper lets it go either way.
inline bool StopPageProgram(pid_t pid, headless::Reaper& reaper) {
  if (::kill(pid, SIGTERM) != 0) return false;
  const int status = headless::WaitForExit(pid, std::chrono::seconds(60));
  reaper.Release();
  if (status != 0) std::fprintf(stderr, "the program ended with %d\n", status);
  return status == 0;
}

}  // namespace windowed

#define ROW_CHECK(row, condition, step)                                 \
  do {                                                                  \
    if (!(condition)) {                                                 \
      std::fprintf(stderr, "step %d failed: %s\n", (step), #condition); \
      return (row).Fail(step);                                          \
    }                                                                   \
  } while (0)
