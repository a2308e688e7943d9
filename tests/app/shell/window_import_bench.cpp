// The window's answers while a large CSV import runs through its page (under Xvfb, driven
// through the accessibility tree): clicks on "Phone" and "Contacts" in turn, each from the
// click until the screen shows the view's header button pressed, with the window idle, right
// after "Import contacts" while the import builds its contacts, and while they are copied into
// the local store. Prints each phase's count, median and slowest answer (aim: 100 ms or less);
// the copy is stopped after a few rounds, or with "whole" runs to its end. Then, right after the
// copy, a character typed in the search ("7") and its erase, five times, each from the key until
// the contacts list on the screen shows what it then keeps: the first letter, and the median and
// slowest of each (aim: 100 ms or less, the first letter too).
// Usage: bench_window_import [rows, default 500000] [whole]
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/WindowedImportRow.h"

namespace windowed {
namespace {

int gRows = 500000;
bool gWhole = false;  // the copy runs to its end rather than being stopped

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

// The time from a key typed into the field with the focus until the screen's box changed to a
// picture it then held 0.7 s (the list drawn as the person sees it, not the page's handler
// done; a later redraw of the list for something else is not counted), in ms; -1 when none
// came within 2 s.
double DrawnMs(int x, int y, int width, int height, const std::string& key) {
  std::vector<std::pair<double, size_t>> samples;
  const auto typed = Clock::now();
  if (!WindowedProgram::Xdotool({"key", key})) return -1;
  for (double at = 0; at < 2000; at = std::chrono::duration<double, std::milli>(Clock::now() - typed).count()) {
    samples.emplace_back(at, std::hash<std::string>{}(WindowedProgram::ScreenPixels(x, y, width, height)));
    ::poll(nullptr, 0, 2);
  }
  size_t held = 0;  // the sample the picture on show since began at
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i].second != samples[i - 1].second)
      held = i;
    else if (held > 0 && samples[i].first - samples[held].first >= 700)
      return samples[held].first;
  }
  return -1;
}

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
    if (gWhole) {
      ROW_CHECK(row, row.AwaitResult(ImportRow::Grouped(gRows) + " contacts imported"), 31);
    } else {
      ROW_CHECK(row, page.Click("Stop copying"), 31);
      ROW_CHECK(row, AwaitTrue([&] { return row.Copying() < 0; }, std::chrono::seconds(60)), 32);
    }
    // Right after the copy, as a person who searches what was imported: "7" lists a part of
    // the contacts (those with a 7 in their first name or number), its erase all again.
    int x = 0, y = 0, width = 0, height = 0;
    ROW_CHECK(row, page.Box("Contacts list", x, y, width, height) && page.Click("Search contacts"), 33);
    Phase letters{"\"7\" typed in the search, list drawn", {}}, erases{"its erase, list drawn", {}};
    for (int i = 0; i < 5; ++i) {
      for (auto [key, phase] : {std::pair{"7", &letters}, std::pair{"BackSpace", &erases}}) {
        double ms = DrawnMs(x, y, width, height, key);
        if (ms < 0) {
          std::fprintf(stderr, "\"%s\": the list held no picture 0.7 s within 2 s; counted as 2 s\n", key);
          ms = 2000;
        }
        phase->ms.push_back(ms);
        ::alarm(280);
      }
    }
    std::printf("rows %d; the copy was under way %.1f s after the click on Import contacts\n", gRows, built);
    for (const Phase* phase : {&idle, &building, &copying}) phase->Print();
    std::printf("%-44s %6.1f ms (aim: 100 ms or less)\n", gWhole ? "the first letter after the whole copy"
                                                               : "the first letter after the stopped copy",
                letters.ms.front());
    for (const Phase* phase : {&letters, &erases}) phase->Print();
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
  windowed::gWhole = argc > 2 && std::string(argv[2]) == "whole";
  return RUN_ALL_TESTS();
}
