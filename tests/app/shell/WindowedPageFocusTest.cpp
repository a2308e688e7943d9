// Where the keyboard's focus goes on the program's own page in its window under Xvfb, by keys
// alone as a person at the desk would use it (AccessiblePage.h), at the window's smallest size
// and at the size it opens at: the first start's form takes the keys from the first one,
// keys typed as the window appears wait for the field the page focuses,
// every way a form closes leaves the focus on a control (the one that opened it), every Tab
// of a round lands on a control, each view opened from the header takes the focus, and the
// focused control lies whole in its view, its ring drawn. kamailio as registrar, baresip as
// bob answering by himself; each row in a namespace of its own.
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include <string>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/WindowRow.h"
#include "app/shell/WindowedProgram.h"
#include "app/shell/window/VorlanApp.h"

namespace windowed {
namespace {

using namespace headless;

// The program with its own page, kamailio, bob and the driver, each the row's own.
struct FocusRow : BobRow {
  // The peers and the page, the window at size and given the keyboard's focus as a window
  // manager gives it to a window it maps; 0, or the step that failed.
  int Start(const RowSize& size) {
    if (const int step = BobRow::Start()) return step;
    if (!SizeWindow(size)) return Fail(9);
    const std::string window = WindowedProgram::MainWindowId();
    if (window.empty() || !WindowedProgram::Xdotool({"windowfocus", "--sync", window})) return Fail(9);
    return 0;
  }
  // Start, then alice's first account saved by the keyboard alone; 0, or the step that failed.
  int Up(const RowSize& size) {
    if (const int step = Start(size)) return step;
    if (!page->Wait("Server") || page->Focused() != "Server" || !page->Type(Server()) || !page->Key("Tab") ||
        !page->Type("alice") || !page->Key("Tab") || !page->Type("secret") || !page->Key("Return"))
      return Fail(10);
    return page->Wait(Alice() + ": registered") ? 0 : Fail(10);
  }
};

// A first start, no click and no Tab before the first key: the new account's Server field has
// the focus, ringed, and takes every key typed, one at a time; Tab goes on to User and
// Password, and Return saves the account the keys typed, which registers as alice.
TEST(WindowPageFocus, AtTheFirstStartTheFocusedServerFieldTakesTheKeysFromTheFirst) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    FocusRow row;
    if (const int up = row.Start(size)) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, page.Wait("New account") && page.Focused() == "Server", 10);
    const std::string server = row.Server();
    for (size_t typed = 1; typed <= server.size(); ++typed) {
      ROW_CHECK(row, page.Type(server.substr(typed - 1, 1)), 11);
      ROW_CHECK(row, AwaitTrue([&] { return page.Text("Server") == server.substr(0, typed); }, std::chrono::seconds(5)),
                12);
    }
    WindowedProgram::Screenshot("focus-first-start-" + std::to_string(size.width));
    ROW_CHECK(row, RingPixels(page, "Server") > 20, 13);
    ROW_CHECK(row, page.Key("Tab") && page.Focused() == "User" && page.Type("alice"), 14);
    ROW_CHECK(row, page.Key("Tab") && page.Focused() == "Password" && page.Type("secret"), 15);
    ROW_CHECK(row, page.Key("Return") && page.Wait(row.Alice() + ": registered"), 16);
    ROW_CHECK(row, page.Wait("Account " + row.Alice()), 17);
    ROW_CHECK(row, row.Stop(), 20);
    return 0;
  });
}

// The program with its own page, kamailio and the driver, started with keys typed at once.
struct EarlyKeysRow : WindowRow {
  // The program started (again, on the same folder) and keys typed the moment its window is
  // on the screen, sized and given the keyboard's focus as a window manager does, before its
  // page has loaded; then the driver and the page shown. 0, or the step that failed (from first).
  int StartTyping(const RowSize& size, const std::string& keys, int first) {
    page.reset();
    if (!program.ready() || (pid = program.Start({})) <= 0) return first;
    reaper = std::make_unique<headless::Reaper>(pid);
    std::string window;
    if (!AwaitTrue([&] { return !(window = WindowedProgram::MainWindowId()).empty(); }, std::chrono::seconds(90)))
      return Fail(first + 1);
    std::vector<std::string> typing;
    if (size.width) typing = {"windowsize", window, std::to_string(size.width), std::to_string(size.height)};
    typing.insert(typing.end(), {"windowfocus", window, "type", "--delay", "20", keys});
    if (!WindowedProgram::Xdotool(typing)) return Fail(first + 2);
    page = std::make_unique<AccessiblePage>();
    if (!page->ready() || !page->Wait("Default account state")) return Fail(first + 3);
    return SizeWindow(size) ? 0 : Fail(first + 4);
  }
};

// Keys typed the moment the window appears, before its page has loaded, are all kept, in
// their order, in the field the page then focuses: at the first start the new account's
// Server (the account then saved registers with the server typed), at the next start the
// number field, forty digits typed from before the page shows to after it.
TEST(WindowPageFocus, KeysTypedAsTheWindowAppearsReachTheFieldThatTakesTheFocus) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    EarlyKeysRow row;
    if (!row.kamailio.ok()) return 1;
    const std::string server = row.Server();
    if (const int step = row.StartTyping(size, server, 2)) return step;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, page.Wait("New account") && page.Focused() == "Server", 10);
    ROW_CHECK(row, AwaitTrue([&] { return page.Text("Server") == server; }, std::chrono::seconds(10)), 11);
    ROW_CHECK(row, page.Key("Tab") && page.Type("alice") && page.Key("Tab") && page.Type("secret"), 12);
    ROW_CHECK(row, page.Key("Return") && page.Wait(row.Alice() + ": registered"), 13);
    ROW_CHECK(row, row.Stop(), 14);

    // Ten times the keys lost before, typed on past the moment the page shows.
    std::string number;
    for (int tens = 0; tens < 4; ++tens) number += "0123456789";
    if (const int step = row.StartTyping(size, number, 20)) return step;
    ROW_CHECK(row, row.page->Wait(row.Alice() + ": registered") && row.page->Focused() == "Number", 30);
    ROW_CHECK(row, AwaitTrue([&] { return row.page->Text("Number") == number; }, std::chrono::seconds(10)), 31);
    ROW_CHECK(row, row.Stop(), 32);
    return 0;
  });
}

// The Tabs from the focus until the control named target has it, each landing on a control;
// limit + 1 when target was not reached within limit or a Tab left the focus on nothing.
int TabsTo(AccessiblePage& page, const std::string& target, int limit, const char* key = "Tab") {
  for (int tabs = 1; tabs <= limit; ++tabs) {
    if (!page.Key(key)) return limit + 1;
    const std::string now = page.Focused();
    if (now == target) return tabs;
    if (now.empty()) {
      std::fprintf(stderr, "%s %d left the focus on nothing on the way to %s\n", key, tabs, target.c_str());
      return limit + 1;
    }
  }
  std::fprintf(stderr, "%s not reached in %d presses of %s (at %s)\n", target.c_str(), limit, key,
               page.Focused().c_str());
  return limit + 1;
}

// The account form's codec list reached by Tab from the focus: its first box has the focus.
bool TabsToCodecBox(AccessiblePage& page, int limit = 30) {
  for (int tabs = 1; tabs <= limit; ++tabs) {
    if (!page.Key("Tab")) return false;
    const std::string now = page.Focused();
    if (now.rfind("Account codec ", 0) == 0 && now.size() > 8 && now.compare(now.size() - 8, 8, " enabled") == 0)
      return true;
  }
  std::fprintf(stderr, "no codec's box in %d presses of Tab (at %s)\n", limit, page.Focused().c_str());
  return false;
}

// The control named target reached by Tab from the focus and pressed with Return.
bool Press(AccessiblePage& page, const std::string& target, int limit = 80) {
  return TabsTo(page, target, limit) <= limit && page.Key("Return");
}

// After a form's "Cancel" or "Save", a question's answer and a removal, by keys alone: the
// focus is on the control that opened the form (the first account's form, opened by the
// start, hands it to "Add account"), or on the list's first action after a removal, and the
// next Tab goes on from there: the account form (also after "Discard changes" of a change in a
// field or in its codec list), the contact form (cancelled with nothing typed and after
// "Discard changes"), the directory form of Settings, each also left by Escape as by its
// Cancel, a contact's removal and a call's transfer given up.
TEST(WindowPageFocus, EveryWayAFormClosesLeavesTheFocusOnTheControlThatOpenedIt) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    FocusRow row;
    if (const int up = row.Up(size)) return up;
    AccessiblePage& page = *row.page;
    const std::string alice = row.Alice(), name(kLongName);
    ROW_CHECK(row, page.Wait("Account " + alice) && page.Focused() == "Server", 20);
    ROW_CHECK(row, Press(page, "Cancel", 20) && page.Gone("Account " + alice), 21);
    ROW_CHECK(row, page.Focused() == "Add account", 22);
    ROW_CHECK(row, page.Key("Tab") && page.Focused() == "Edit " + alice, 23);
    ROW_CHECK(row, page.Key("Return") && page.Wait("Account " + alice) && page.Focused() == "Server", 24);
    ROW_CHECK(row, Press(page, "Cancel", 20) && page.Gone("Account " + alice), 25);
    ROW_CHECK(row, page.Focused() == "Edit " + alice, 26);
    ROW_CHECK(row, page.Key("Tab") && page.Focused() == "Register " + alice, 27);
    ROW_CHECK(row, page.Key("shift+Tab") && page.Key("shift+Tab") && page.Focused() == "Add account", 28);
    ROW_CHECK(row, page.Key("Return") && page.Wait("New account") && page.Focused() == "Server", 29);
    ROW_CHECK(row, Press(page, "Cancel", 20) && page.Gone("New account") && page.Focused() == "Add account", 30);
    // Escape in a form does what its Cancel does.
    ROW_CHECK(row, page.Key("Tab") && page.Focused() == "Edit " + alice, 31);
    ROW_CHECK(row, page.Key("Return") && page.Wait("Account " + alice) && page.Focused() == "Server", 32);
    ROW_CHECK(row, page.Key("Escape") && page.Gone("Account " + alice) && page.Focused() == "Edit " + alice, 33);
    // Escaped with a change, in a field and then in the codec list (its box's Space): "Discard
    // changes" hands the focus back to "Edit" too.
    for (const bool inCodecs : {false, true}) {
      ROW_CHECK(row, page.Key("Return") && page.Wait("Account " + alice) && page.Focused() == "Server", 38);
      if (inCodecs)
        ROW_CHECK(row,
                  TabsTo(page, "Advanced", 5) <= 5 && page.Key("Return") && TabsToCodecBox(page) && page.Key("space"),
                  38);
      else
        ROW_CHECK(row, page.Key("End") && page.Type("x"), 38);
      ROW_CHECK(row, page.Shows("Account form message", "Unsaved changes") && page.Key("Escape"), 39);
      ROW_CHECK(row, page.Wait("The account form has unsaved changes.") && page.Focused() == "Stay here", 39);
      ROW_CHECK(row, TabsTo(page, "Discard changes", 3) <= 3 && page.Key("Return"), 39);
      ROW_CHECK(row, page.Gone("Account " + alice), 39);
      std::fprintf(stderr, "the focus after the discard of a change in %s: %s\n", inCodecs ? "the codecs" : "a field",
                   page.Focused().c_str());
      ROW_CHECK(row, page.Focused() == "Edit " + alice, 39);
    }

    ROW_CHECK(row, Press(page, "Contacts") && page.Focused() == "Search contacts", 40);
    ROW_CHECK(row, Press(page, "Add contact", 5) && page.Focused() == "First name", 41);
    ROW_CHECK(row, Press(page, "Cancel contact", 20) && page.Gone("Contact form"), 42);
    ROW_CHECK(row, page.Focused() == "Add contact", 43);
    ROW_CHECK(row, page.Key("Return") && page.Focused() == "First name" && page.Type("Bartholomew"), 44);
    ROW_CHECK(row, page.Key("Tab") && page.Type("Featherstonehaugh-Montgomery"), 45);
    ROW_CHECK(row, TabsTo(page, "Phone 1", 5) <= 5 && page.Type("bob") && page.Key("Return"), 46);
    ROW_CHECK(row, page.Wait("Call " + name) && page.Focused() == "Call " + name, 47);
    ROW_CHECK(row, Press(page, "Edit " + name, 5) && page.Focused() == "First name", 48);
    ROW_CHECK(row, Press(page, "Cancel contact", 20) && page.Gone("Contact form"), 49);
    ROW_CHECK(row, page.Focused() == "Edit " + name && page.Key("Tab") && page.Focused() == "Delete " + name, 50);
    // Cancelled with a change: the question's "Discard changes" closes the form.
    ROW_CHECK(row, page.Key("shift+Tab") && page.Key("Return") && page.Focused() == "First name", 51);
    ROW_CHECK(row, page.Type("x") && Press(page, "Cancel contact", 20), 52);
    ROW_CHECK(row, page.Wait("The contact form has unsaved changes.") && page.Focused() == "Stay here", 53);
    ROW_CHECK(row, TabsTo(page, "Discard changes", 3) <= 3 && page.Key("Return"), 54);
    ROW_CHECK(row, page.Gone("Contact form") && page.Focused() == "Edit " + name, 55);
    // Escaped with a change: asked as by "Cancel contact".
    ROW_CHECK(row, page.Key("Return") && page.Focused() == "First name" && page.Type("y") && page.Key("Escape"), 34);
    ROW_CHECK(row, page.Wait("The contact form has unsaved changes.") && page.Focused() == "Stay here", 35);
    ROW_CHECK(row, TabsTo(page, "Discard changes", 3) <= 3 && page.Key("Return"), 36);
    ROW_CHECK(row, page.Gone("Contact form") && page.Focused() == "Edit " + name, 37);
    // Deleted: its row goes, the focus to the list's first action.
    ROW_CHECK(row, page.Key("Tab") && page.Focused() == "Delete " + name && page.Key("Return"), 56);
    ROW_CHECK(row, page.Wait("Delete the contact " + name + "?") && TabsTo(page, "Delete contact", 3) <= 3, 57);
    ROW_CHECK(row, page.Key("Return") && page.Gone("Call " + name), 58);
    ROW_CHECK(row, AwaitTrue([&] { return page.Focused() == "Add contact"; }, std::chrono::seconds(10)), 59);

    ROW_CHECK(row, Press(page, "Settings") && page.Focused() == "Microphone", 60);
    ROW_CHECK(row, Press(page, "Add directory") && page.Focused() == "Service name", 61);
    ROW_CHECK(row, Press(page, "Cancel service", 10) && page.Gone("Directory host"), 62);
    ROW_CHECK(row, page.Focused() == "Add directory" && page.Key("Tab") && page.Focused() == "Add phonebook", 63);
    ROW_CHECK(row, page.Key("shift+Tab") && page.Key("Return") && page.Focused() == "Service name", 64);
    ROW_CHECK(row, page.Key("Escape") && page.Gone("Directory host") && page.Focused() == "Add directory", 65);

    // A call's transfer given up by Escape and by "Cancel transfer": back on its "Transfer".
    ROW_CHECK(row, Press(page, "Phone") && page.Focused() == "Number" && page.Type("bob") && page.Key("Return"), 70);
    ROW_CHECK(row, page.Shows("Call state @ Call with bob", "connected"), 71);
    ROW_CHECK(row, Press(page, "Transfer", 30) && page.Focused() == "Transfer to", 72);
    ROW_CHECK(row, page.Key("Escape") && page.Gone("Transfer to") && page.Focused() == "Transfer", 73);
    ROW_CHECK(row, page.Key("Return") && page.Focused() == "Transfer to" && Press(page, "Cancel transfer", 5), 74);
    ROW_CHECK(row, page.Gone("Transfer to") && page.Focused() == "Transfer", 75);
    ROW_CHECK(row, page.Shows("Call state @ Call with bob", "connected") && Press(page, "Hang up", 10), 76);
    ROW_CHECK(row, page.Gone("Call with bob"), 77);
    ROW_CHECK(row, row.Stop(), 80);
    return 0;
  });
}

// A whole Tab round from the header's first control and back, in each view, lands every Tab
// on a control (none between the last control and the header), and Shift+Tab from the header's
// first control goes to the view's last. Return on each of the header's six views puts the
// focus in that view.
TEST(WindowPageFocus, EveryTabOfARoundLandsOnAControlAndEachViewOfTheHeaderTakesTheFocus) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    FocusRow row;
    if (const int up = row.Up(size)) return up;
    AccessiblePage& page = *row.page;
    // The view and the control that takes the focus when it is opened from the header.
    const std::pair<const char*, const char*> views[] = {
        {"Phone", "Number"},       {"Contacts", "Search contacts"}, {"Chat", "Message"},
        {"History", "All"},        {"Settings", "Microphone"},      {"Accounts", "Server"},
    };
    int step = 20;
    for (const auto& [view, first] : views) {
      std::fprintf(stderr, "the view %s\n", view);
      ROW_CHECK(row, TabsTo(page, view, 80) <= 80, step);
      ROW_CHECK(row, page.Key("Return") && page.Focused() == first, step + 1);
      // Round the whole page back to the view's button.
      ROW_CHECK(row, TabsTo(page, view, 80) <= 80, step + 2);
      ROW_CHECK(row, std::string(view) == "Phone" || TabsTo(page, "Phone", 10, "shift+Tab") <= 10, step + 3);
      ROW_CHECK(row, page.Key("shift+Tab") && !page.Focused().empty() && page.Focused() != "Phone", step + 4);
      ROW_CHECK(row, page.Key("Tab") && page.Focused() == "Phone", step + 5);
      step += 10;
    }
    ROW_CHECK(row, row.Stop(), 90);
    return 0;
  });
}

// How many pixels of the screen's rectangle at (x0, y0) are the focus ring's amber.
int AmberPixels(int x0, int y0, int width, int height) {
  const std::string pixels = WindowedProgram::ScreenPixels(x0, y0, width, height);
  int count = 0;
  for (size_t at = 0; at + 2 < pixels.size(); at += 3) {
    const int r = static_cast<uint8_t>(pixels[at]), g = static_cast<uint8_t>(pixels[at + 1]),
              b = static_cast<uint8_t>(pixels[at + 2]);
    if (r > 200 && g > 140 && g < 220 && b < 90) ++count;
  }
  return count;
}

// The focus ring drawn whole round the control named name as the page is scrolled now: its
// amber (3 px wide, 1 px off the control's box) on each of the box's four sides, none of it cut
// by the view's edge, under the header, the status bar or a save bar, or outside the window.
bool RingWhole(AccessiblePage& page, const std::string& name) {
  int x = 0, y = 0, w = 0, h = 0;
  if (!page.Showing(name, x, y, w, h) || w <= 0 || h <= 0) {
    std::fprintf(stderr, "%s is not in the window\n", name.c_str());
    return false;
  }
  const int top = AmberPixels(x, y - 4, w, 3), bottom = AmberPixels(x, y + h + 1, w, 3),
            left = AmberPixels(x - 4, y, 3, h), right = AmberPixels(x + w + 1, y, 3, h);
  const bool whole = top >= w / 2 && bottom >= w / 2 && left >= h / 2 && right >= h / 2;
  if (!whole)
    std::fprintf(stderr, "%s at %d,%d %dx%d: its ring's pixels top %d, bottom %d, left %d, right %d\n", name.c_str(), x,
                 y, w, h, top, bottom, left, right);
  return whole;
}

// The pixels of the action colour (the teal of a primary button's fill) on the edges of the
// control named name's box: a border in it reads as a second ring beside the focus's.
int AccentEdgePixels(AccessiblePage& page, const std::string& name) {
  int x = 0, y = 0, w = 0, h = 0;
  if (!page.Showing(name, x, y, w, h) || w <= 2 || h <= 2) return -1;
  int count = 0;
  for (const auto& [x0, y0, width, height] : {std::array<int, 4>{x, y, w, 1}, std::array<int, 4>{x, y + h - 1, w, 1},
                                               std::array<int, 4>{x, y, 1, h}, std::array<int, 4>{x + w - 1, y, 1, h}}) {
    const std::string pixels = WindowedProgram::ScreenPixels(x0, y0, width, height);
    for (size_t at = 0; at + 2 < pixels.size(); at += 3) {
      const int r = static_cast<uint8_t>(pixels[at]), g = static_cast<uint8_t>(pixels[at + 1]),
                b = static_cast<uint8_t>(pixels[at + 2]);
      if (r < 60 && g > 90 && g < 160 && b > 80 && b < 150) ++count;
    }
  }
  return count;
}

// A CSV file chosen through "Import CSV" and the file dialog: the search field the view gives
// the focus is ringed, and "Import CSV", left under the pointer's last place on the page,
// looks like no second ring (its hover drew it in the action colour, unchanged until the
// pointer moved again). At the smallest size and at the first.
TEST(WindowPageFocus, AfterAFileIsChosenForImportOnlyTheFocusedControlLooksRinged) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    WindowRow row;
    if (const int up = row.StartProgram()) return up;
    AccessiblePage& page = *row.page;
    const std::string file = row.program.sandbox().Root() + "/people.csv";
    std::ofstream(file) << "First name,Last name,Work phone\nAnn,Lee,1001\n";
    ROW_CHECK(row, SizeWindow(size) && page.Click("Contacts") && page.Click("Import CSV"), 20);
    ROW_CHECK(row, page.Wait("Import contacts from a CSV file"), 21);
    ROW_CHECK(row, page.Point("Import contacts from a CSV file") && page.Key("ctrl+l") && page.Type(file), 22);
    // The location field's completion pop-up may take the first click (it closes then).
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt)
      chosen = page.Click("Open @ Import contacts from a CSV file") && page.Gone("Import contacts from a CSV file");
    ROW_CHECK(row, chosen && page.Wait("Field of column 1: First name"), 23);
    ROW_CHECK(row, AwaitTrue([&] { return page.Focused() == "Search contacts"; }, std::chrono::seconds(10)), 24);
    WindowedProgram::Screenshot("focus-after-import-" + std::to_string(size.width));
    ROW_CHECK(row, RingWhole(page, "Search contacts"), 25);
    const int accent = AccentEdgePixels(page, "Import CSV");
    std::fprintf(stderr, "Import CSV: %d pixels of the action colour on its edges\n", accent);
    ROW_CHECK(row, accent == 0, 26);
    ROW_CHECK(row, row.Stop(), 30);
    return 0;
  });
}

// The focus ring drawn whole inside the box of the control named name (an item filling its
// list, whose edges would cut a ring outside it): its amber on each of the box's four sides.
bool RingInside(AccessiblePage& page, const std::string& name) {
  int x = 0, y = 0, w = 0, h = 0;
  if (!page.Showing(name, x, y, w, h) || w <= 8 || h <= 8) return false;
  const int top = AmberPixels(x, y, w, 5), bottom = AmberPixels(x, y + h - 5, w, 5), left = AmberPixels(x, y, 5, h),
            right = AmberPixels(x + w - 5, y, 5, h);
  const bool whole = top >= w / 2 && bottom >= w / 2 && left >= h / 2 && right >= h / 2;
  if (!whole)
    std::fprintf(stderr, "%s at %d,%d %dx%d: its ring's pixels inside top %d, bottom %d, left %d, right %d\n",
                 name.c_str(), x, y, w, h, top, bottom, left, right);
  return whole;
}

// By keys alone, each control the focus goes to lies whole in its view's visible part, its
// ring drawn on every side: the account form's fields above its save bar, Settings' controls
// reached backwards from "Save settings" below the status bar, the number field after a call
// hung up with "Hang up", a conversation's "Message" and "Send", the conversation in its list
// (its ring inside its box) and the header's "Accounts" beside the presence box.
TEST(WindowPageFocus, TheFocusedControlLiesWholeInItsViewWithItsRing) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    FocusRow row;
    if (const int up = row.Up(size)) return up;
    AccessiblePage& page = *row.page;
    const std::string name(kLongName);
    ROW_CHECK(row, page.Wait("Account " + row.Alice()) && page.Focused() == "Server", 20);
    for (const char* next : {"User", "Password", "Advanced", "Save account"})
      ROW_CHECK(row, page.Key("Tab") && page.Focused() == next && RingWhole(page, next), 21);
    ROW_CHECK(row, Press(page, "Settings") && page.Focused() == "Microphone" && RingWhole(page, "Microphone"), 30);
    ROW_CHECK(row, TabsTo(page, "Save settings", 80) <= 80 && RingWhole(page, "Save settings"), 31);
    for (int back = 0; back < 16; ++back) {
      ROW_CHECK(row, page.Key("shift+Tab"), 32);
      const std::string focused = page.Focused();
      std::fprintf(stderr, "back to %s\n", focused.c_str());
      ROW_CHECK(row, !focused.empty() && RingWhole(page, focused), 33);
    }

    ROW_CHECK(row, Press(page, "Phone") && page.Focused() == "Number", 40);
    ROW_CHECK(row, page.Type("bob") && page.Key("Return") && page.Shows("Call state @ Call with bob", "connected"), 41);
    ROW_CHECK(row, TabsTo(page, "Hang up", 30) <= 30 && RingWhole(page, "Hang up") && page.Key("Return"), 42);
    ROW_CHECK(row, page.Gone("Call with bob"), 43);
    ROW_CHECK(row, AwaitTrue([&] { return page.Focused() == "Number"; }, std::chrono::seconds(20)), 44);
    ROW_CHECK(row, RingWhole(page, "Number"), 45);

    ROW_CHECK(row, Press(page, "Contacts") && Press(page, "Add contact", 5) && page.Focused() == "First name", 50);
    ROW_CHECK(row, page.Type("Bartholomew") && page.Key("Tab") && page.Type("Featherstonehaugh-Montgomery"), 51);
    ROW_CHECK(row, TabsTo(page, "Phone 1", 5) <= 5 && page.Type("bob") && page.Key("Return"), 52);
    ROW_CHECK(row, page.Wait("Call " + name), 52);
    ROW_CHECK(row, AwaitTrue([&] { return page.Focused() == "Call " + name; }, std::chrono::seconds(20)), 53);
    ROW_CHECK(row, page.Key("Tab") && page.Focused() == "Chat with " + name && page.Key("Return"), 54);
    ROW_CHECK(row, page.Shows("Chat title", "Chat with " + name) && page.Focused() == "Message", 55);
    WindowedProgram::Screenshot("focus-message-" + std::to_string(size.width));
    ROW_CHECK(row, RingWhole(page, "Message"), 56);
    ROW_CHECK(row, page.Key("Tab") && page.Focused() == "Send" && RingWhole(page, "Send"), 57);
    // Back onto the conversation in its list, then the header's last view beside the presence box.
    const std::string conversation = "Conversation with " + name;
    ROW_CHECK(row, TabsTo(page, conversation, 10, "shift+Tab") <= 10 && RingInside(page, conversation), 58);
    ROW_CHECK(row, TabsTo(page, "Accounts", 20, "shift+Tab") <= 20 && RingWhole(page, "Accounts"), 59);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  });
}

}  // namespace
}  // namespace windowed
