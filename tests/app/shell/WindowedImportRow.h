// The window under Xvfb with a large CSV file chosen for import in its page, driven through the
// accessibility tree as a person would, and the time a click on a view's header button takes to
// show on the screen: for the import's rows and its benchmark.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/WindowedProgram.h"
#include "peer/sqlite_cli.h"
#include "peer/temp_folder.h"

namespace windowed {
namespace {

using namespace headless;
using Clock = std::chrono::steady_clock;

// The program with its own page and the driver, and a CSV file of rows contacts (first name,
// last name, work phone; the columns' names are those the page guesses the fields of) in a
// folder of the row's own.
struct ImportRow {
  explicit ImportRow(int rows)
      : limit(::alarm(280)), port(peertest::FreeLoopbackPort()), program({}, port, "", true),
        folder(peertest::MakeTempFolder("vorlan-csv")), file(folder + "/contacts.csv") {
    std::ofstream out(file, std::ios::binary);
    out << "First name,Last name,Work phone\n";
    for (int i = 0; i < rows; ++i) out << "Given" << i << ",Family" << i << ",+1555" << 1000000 + i << "\n";
  }
  ~ImportRow() { peertest::RemoveTempFolder(folder); }

  // Everything up to the file chosen in the file dialog and its columns shown; 0, or the step
  // that failed.
  int Up() {
    if (folder.empty() || !std::ifstream(file)) return 1;
    if (!program.ready()) return 2;
    if (const int step = StartPage(program, pid, reaper, page, 3)) return step == 3 ? step : Fail(step);
    if (!page->Click("Contacts")) return Fail(7);
    if (const int step = Choose(file, 8)) return Fail(step);
    if (!page->Wait("Field of column 3: Work phone")) return Fail(11);
    return 0;
  }
  // path chosen through "Import CSV" and the file dialog, and shown as the import's file: 0, or
  // the step that failed, numbered from first to first + 2.
  int Choose(const std::string& path, int first) {
    if (!page->Click("Import CSV") || !page->Wait("Import contacts from a CSV file")) return first;
    if (!page->Point("Import contacts from a CSV file") || !page->Key("ctrl+l") || !page->Type(path)) return first + 1;
    // The location field's completion pop-up may take the first click (it closes then).
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt)
      chosen = page->Click("Open @ Import contacts from a CSV file") && page->Gone("Import contacts from a CSV file");
    const size_t cut = path.rfind('/');
    return chosen && page->Shows("Import file", path.substr(cut + 1)) && page->Shows("Import folder", path.substr(0, cut))
               ? 0
               : first + 2;
  }
  int Fail(int step) { return FailPageStep(step, program, page.get(), {}); }
  bool Stop() { return StopPageProgram(pid, *reaper); }

  // The number "Copying N of M" says, -1 when the import state says something else. Each step
  // forward moves the namespace's guard against a hang on: a copy of 100,000 read after each
  // step in a sanitizer tree under load outlasts the guard while it goes on.
  int Copying() {
    int at = 0, of = 0;
    if (std::sscanf(Ungrouped(page->Text("Import state")).c_str(), "Copying %d of %d", &at, &of) != 2) return -1;
    if (at > copied_) {
      copied_ = at;
      ::alarm(280);
    }
    return at;
  }
  // Waits until the copy has begun: the import builds its contacts first, which a sanitizer
  // tree takes a while over.
  bool AwaitCopying() {
    return AwaitTrue([&] { return Copying() >= 0; }, std::chrono::seconds(120)) && page->Wait("Stop copying");
  }
  // Waits while the copy goes on until the import result holds text; each step forward moves
  // the namespace's guard against a hang on.
  bool AwaitResult(const std::string& text) {
    int last = -1;
    auto gained = Clock::now();
    while (Clock::now() - gained < std::chrono::seconds(120)) {
      const int at = Copying();
      if (at > last) {
        last = at;
        gained = Clock::now();
      }
      if (at < 0 && page->Shows("Import result", text)) return true;
      ::poll(nullptr, 0, 1000);
    }
    return false;
  }

  // The local store's contacts of the file: how many there are, and how many different ones.
  std::string Stored() const {
    return peertest::SqliteQuery(program.sandbox().Root() + "/data/Vorlan5/ContactsV2.db",
                                 "SELECT COUNT(*), COUNT(DISTINCT Last) FROM NameView WHERE Last LIKE 'Family%'");
  }
  static std::string Twice(int n) { return std::to_string(n) + "|" + std::to_string(n); }
  // A count as the page writes it in the rows' English locale: "100,000".
  static std::string Grouped(int n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
    return digits;
  }
  // text with its counts' group separators taken out, for reading the counts.
  static std::string Ungrouped(std::string text) {
    for (size_t at = text.find(','); at != std::string::npos; at = text.find(',', at))
      if (at > 0 && at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at - 1])) &&
          std::isdigit(static_cast<unsigned char>(text[at + 1])))
        text.erase(at, 1);
      else
        ++at;
    return text;
  }

  // A row lives longer than the namespace's own limit for a hung child (set before anything starts).
  const unsigned limit;
  const int port;
  WindowedProgram program;
  const std::string folder;
  const std::string file;
  pid_t pid = -1;
  std::unique_ptr<Reaper> reaper;
  std::unique_ptr<AccessiblePage> page;

 private:
  int copied_ = -1;  // the most Copying read
};

// The time from a click on the header's button of view until the screen shows it pressed: the
// window's answer as the person sees it, in ms; -1 when it did not come within 10 s.
inline double AnswerMs(AccessiblePage& page, const std::string& view) {
  constexpr uint32_t kPressed = 0x3b4a61;  // the header's button of the view on show
  int x = 0, y = 0, width = 0, height = 0;
  if (!page.Box(view, x, y, width, height) || width < 12) return -1;
  // Inside its padding: away from its text and its border (which a hover colours).
  const int px = x + 5, py = y + height / 2;
  if (WindowedProgram::PixelAt(px, py) == kPressed) return -1;
  if (!WindowedProgram::Xdotool({"mousemove", "--sync", std::to_string(x + width / 2), std::to_string(py)})) return -1;
  const auto clicked = Clock::now();
  // xdotool waits its delay (100 ms unless told) after a click too.
  if (!WindowedProgram::Xdotool({"click", "--delay", "1", "1"})) return -1;
  while (WindowedProgram::PixelAt(px, py) != kPressed) {
    if (Clock::now() - clicked > std::chrono::seconds(10)) return -1;
    ::poll(nullptr, 0, 1);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
}

}  // namespace
}  // namespace windowed
