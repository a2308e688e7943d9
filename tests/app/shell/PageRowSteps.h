// What every row of the window's page does at its end or at a failed step: the step's
// screenshot, the page's accessibility tree and every log (the program's, the page's and
// the peers') on standard error; the program asked to end with SIGTERM and expected to end
// with status 0; and ROW_CHECK, which ends a row at its first failed step.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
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

// The program started and its page shown in the accessibility tree (the header's navigation
// is the first the page draws): 0, or the step that failed, numbered from first (the start)
// to first + 3. From first + 1 on there is a page to show: the row's own Fail takes those.
inline int StartPage(WindowedProgram& program, pid_t& pid, std::unique_ptr<headless::Reaper>& reaper,
                     std::unique_ptr<AccessiblePage>& page, int first) {
  pid = program.Start({});
  if (pid <= 0) return first;
  reaper = std::make_unique<headless::Reaper>(pid);
  if (!program.AwaitPageLog("Loaded vorlan-skin:///index.html")) return first + 1;
  page = std::make_unique<AccessiblePage>();
  if (!page->ready()) return first + 2;
  if (!page->Wait("Default account state")) return first + 3;
  return 0;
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
