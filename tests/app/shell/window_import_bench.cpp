// The window's answers while a large CSV import runs through its page (under Xvfb, driven
// through the accessibility tree): clicks on "Phone" and "Contacts" in turn, each from the
// click until the screen shows the view's header button pressed, with the window idle, right
// after "Import contacts" while the import builds its contacts, and while they are copied into
// the local store. Prints each phase's count, median and slowest answer (aim: 100 ms or less);
// the copy is stopped after a few rounds.
// Usage: bench_window_import [rows, default 500000]
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/shell/WindowedImportRow.h"

namespace windowed {
namespace {

int gRows = 500000;

struct Phase {
  const char* name;
  std::vector<double> ms;
  void Print() const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) {
      std::printf("%-44s no answers\n", name);
      return;
    }
    std::printf("%-44s %3zu answers, median %6.1f ms, slowest %6.1f ms\n", name, sorted.size(),
                sorted[sorted.size() / 2], sorted.back());
  }
};

TEST(WindowImportBench, ClicksWhileALargeImportBuildsAndCopies) {
  if (!HasWebExtension()) GTEST_SKIP() << "the web-process extension was not built";
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ImportRow row(gRows);
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    Phase idle{"the window idle", {}}, building{"right after Import contacts, as it builds", {}},
        copying{"while the contacts are copied", {}};
    // One click on each view; false when one was not answered.
    const auto round = [&](Phase& phase) {
      for (const char* view : {"Phone", "Contacts"}) {
        const double ms = AnswerMs(page, view);
        if (ms < 0) return false;
        phase.ms.push_back(ms);
        ::alarm(280);
      }
      return true;
    };
    for (int i = 0; i < 3; ++i) ROW_CHECK(row, round(idle), 10);
    ROW_CHECK(row, page.Click("Import contacts"), 20);
    const auto clicked = Clock::now();
    // The first round at once, the build then under way; more while it goes on.
    do ROW_CHECK(row, round(building), 21);
    while (row.Copying() < 0 && Clock::now() - clicked < std::chrono::seconds(600));
    const double built = std::chrono::duration<double>(Clock::now() - clicked).count();
    ROW_CHECK(row, row.AwaitCopying(), 22);
    for (int i = 0; i < 5; ++i) ROW_CHECK(row, round(copying), 30);
    ROW_CHECK(row, page.Click("Stop copying"), 31);
    std::printf("rows %d; the copy was under way %.1f s after the click on Import contacts\n", gRows, built);
    for (const Phase* phase : {&idle, &building, &copying}) phase->Print();
    std::fflush(stdout);  // the namespace's child ends without flushing it
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

}  // namespace
}  // namespace windowed

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) windowed::gRows = std::max(1, std::atoi(argv[1]));
  return RUN_ALL_TESTS();
}
