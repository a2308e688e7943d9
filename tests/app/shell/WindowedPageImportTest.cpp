// A large CSV import through the program's own page in its window under Xvfb, used as a person
// would through the accessibility tree (AccessiblePage.h): the file chosen in the shell's file
// dialog, its contacts copied into the local store while the window goes on answering clicks
// on the other views, the progress said, and a stop that keeps what was copied; the big list
// the copy leaves, searched and scrolled. The local store's file (ContactsV2.db) is read with
// sqlite3 once the copy has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/HeadlessContactItems.h"
#include "app/shell/WindowedImportRow.h"
#include "peer/sqlite_cli.h"

namespace windowed {
namespace {

// In the sanitizer trees every copy and every paint is many times slower: there the answers'
// times are told, not held to a bound.
#if defined(VORLAN_ASAN_RUNTIME) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif
// The 100 ms aim is bench_window_import's to measure: on a loaded machine a row's click now and
// then takes a little longer. A copy that held the application thread instead of going in slices
// keeps a click waiting for seconds at 100,000 contacts, past this bound.
constexpr double kAnswerBoundMs = 1000;

constexpr uint32_t kNoPixel = 0xFFFFFFFF;

// The colour a button is filled with, inside its padding away from its text and its border;
// kNoPixel when it is not there.
uint32_t ButtonFill(AccessiblePage& page, const std::string& name) {
  int x = 0, y = 0, width = 0, height = 0;
  if (!page.Box(name, x, y, width, height) || width < 12) return kNoPixel;
  return WindowedProgram::PixelAt(x + 5, y + height / 2);
}

#define SKIP_WITHOUT_EXTENSION() \
  if (!HasWebExtension()) GTEST_SKIP() << "the web-process extension was not built"

// 100,000 rows: while their contacts are copied into the local store, "Phone" and "Contacts"
// clicked in turn are each answered on the screen (within a second here; the bench holds the
// 100 ms aim), the copy going on meanwhile. At the end every row
// is in the store once, and the counts are written with their digits grouped.
TEST(WindowPageImport, ALargeImportIsCopiedWhileTheWindowAnswersAndEveryRowIsStoredOnce) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    constexpr int kRows = 100000;
    ImportRow row(kRows);
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    // The idle window's answers, for comparison.
    const double idlePhone = AnswerMs(page, "Phone");
    ROW_CHECK(row, idlePhone >= 0 && page.Wait("Number"), 12);
    const double idleContacts = AnswerMs(page, "Contacts");
    ROW_CHECK(row, idleContacts >= 0 && page.Wait("Field of column 3: Work phone"), 13);
    std::fprintf(stderr, "idle: Phone answered in %.0f ms, Contacts in %.0f ms\n", idlePhone, idleContacts);

    ROW_CHECK(row, page.Click("Import contacts"), 20);
    ROW_CHECK(row, row.AwaitCopying(), 21);
    WindowedProgram::Screenshot("import-copying");
    for (int round = 0; round < 3; ++round) {
      const int before = row.Copying();
      ROW_CHECK(row, before >= 0, 30);
      const double phone = AnswerMs(page, "Phone");
      ROW_CHECK(row, phone >= 0 && page.Wait("Number"), 31);
      const double contacts = AnswerMs(page, "Contacts");
      ROW_CHECK(row, contacts >= 0 && page.Wait("Stop copying"), 32);
      const int after = row.Copying();
      std::fprintf(stderr, "copying %d to %d: Phone answered in %.0f ms, Contacts in %.0f ms\n", before, after, phone,
                   contacts);
      ROW_CHECK(row, after > before, 33);
      if (kTimed) ROW_CHECK(row, phone < kAnswerBoundMs && contacts < kAnswerBoundMs, 34);
    }

    ROW_CHECK(row, row.AwaitResult("100,000 contacts imported, 0 lines refused"), 40);
    ROW_CHECK(row, page.Gone("Stop copying") && page.Gone("Copying "), 41);
    ROW_CHECK(row, page.Shows("Contacts count", "100,000 contacts"), 43);
    WindowedProgram::Screenshot("import-copied");
    const std::string stored = row.Stored();
    std::fprintf(stderr, "stored (all, distinct): %s\n", stored.c_str());
    ROW_CHECK(row, stored == ImportRow::Twice(kRows), 42);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  }));
}

// A copy stopped: what was copied stays in the store and no more is added; "Import contacts"
// again copies the rest, and none of those copied before a second time. While the copy runs
// the disabled "Import contacts" is drawn otherwise than the enabled one, and the stop is said
// as an outcome, not in the red of a failure.
TEST(WindowPageImport, AStoppedCopyKeepsWhatWasCopiedAndARunAgainCopiesOnlyTheRest) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    constexpr int kRows = 20000;
    ImportRow row(kRows);
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const uint32_t enabled = ButtonFill(page, "Import contacts");
    ROW_CHECK(row, page.Click("Import contacts") && row.AwaitCopying(), 20);
    // Disabled while the copy runs, it looks it.
    ROW_CHECK(row, page.Disabled("Import contacts"), 21);
    const uint32_t disabled = ButtonFill(page, "Import contacts");
    std::fprintf(stderr, "Import contacts: %06x enabled, %06x disabled\n", enabled, disabled);
    ROW_CHECK(row, enabled != kNoPixel && disabled != kNoPixel && disabled != enabled, 22);
    ROW_CHECK(row, page.Click("Stop copying") && page.Shows("Import state", "Copying stopped: "), 23);
    WindowedProgram::Screenshot("import-stopped");
    // A stop the person chose is no failure: not in the red of one.
    ROW_CHECK(row, DrawsRed(page, "Import state") == Red::kNone, 24);
    int copied = -1, of = 0;
    ROW_CHECK(row,
              std::sscanf(ImportRow::Ungrouped(page.Text("Import state")).c_str(), "Copying stopped: %d of %d copied",
                          &copied, &of) == 2,
              25);
    std::fprintf(stderr, "stopped with %d of %d copied\n", copied, of);
    ROW_CHECK(row, copied > 0 && copied < kRows && of == kRows, 26);
    ROW_CHECK(row, page.Shows("Import result", ImportRow::Grouped(copied) + " contacts imported"), 27);
    ROW_CHECK(row, row.Stored() == ImportRow::Twice(copied), 28);
    // Stopped means stopped: nothing more comes in a while later.
    ::poll(nullptr, 0, 2000);
    ROW_CHECK(row, row.Stored() == ImportRow::Twice(copied), 29);

    ROW_CHECK(row, page.Click("Import contacts"), 30);
    ROW_CHECK(row, row.AwaitResult(ImportRow::Grouped(kRows) + " contacts imported, 0 lines refused"), 31);
    const std::string stored = row.Stored();
    std::fprintf(stderr, "stored after the second run (all, distinct): %s\n", stored.c_str());
    ROW_CHECK(row, stored == ImportRow::Twice(kRows), 32);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

// A search typed while a copy runs: at every read of the list during the copy each listed
// contact matches what was typed, and once the copy has ended the count is the store's count of
// the contacts that match.
TEST(WindowPageImport, ASearchTypedDuringACopyListsOnlyTheContactsThatMatchIt) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    constexpr int kRows = 20000;
    ImportRow row(kRows);
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, page.Click("Import contacts") && row.AwaitCopying(), 20);
    // "Given1234" and "Given12340" to "Given12349".
    ROW_CHECK(row, page.Fill("Search contacts", "Given1234"), 21);
    int reads = 0;
    while (row.Copying() >= 0) {
      const std::string tree = page.Dump();
      int listed = 0;
      for (size_t at = tree.find("'Call "); at != std::string::npos; at = tree.find("'Call ", at + 1)) {
        const std::string name = tree.substr(at + 6, tree.find('\'', at + 6) - at - 6);
        if (name.rfind("Given1234", 0) != 0) std::fprintf(stderr, "listed during the copy: %s\n", name.c_str());
        ROW_CHECK(row, name.rfind("Given1234", 0) == 0, 22);
        ++listed;
      }
      std::fprintf(stderr, "read %d: %d listed, %s, %s\n", reads, listed, page.Text("Contacts count").c_str(),
                   page.Text("Import state").c_str());
      ++reads;
      ::poll(nullptr, 0, 300);
    }
    ROW_CHECK(row, reads > 0, 23);
    ROW_CHECK(row, row.AwaitResult(ImportRow::Grouped(kRows) + " contacts imported, 0 lines refused"), 24);
    const std::string matching =
        peertest::SqliteQuery(row.program.sandbox().Root() + "/data/Vorlan5/ContactsV2.db",
                              "SELECT COUNT(*) FROM NameView WHERE First LIKE 'Given1234%'");
    ROW_CHECK(row, matching == "11", 25);
    ROW_CHECK(row, page.Shows("Contacts count", matching + " contacts"), 26);
    ROW_CHECK(row, row.Stop(), 30);
    return 0;
  }));
}

// Files whose reading stops at a line longer than the import reads (1 MiB), chosen after a copy
// was stopped: the import says which line stopped its reading and why, in the red of a failure,
// once the file is read and again after "Import contacts", which imports the line before it; its
// summary says that the reading stopped there, the 50 lines after it unread. So it does after
// 1,500 refused lines, more than the import keeps.
TEST(WindowPageImport, ALineTooLongIsNamedInRedWhenTheFileIsReadAndAfterTheImport) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    constexpr int kRows = 20000;
    ImportRow row(kRows);
    struct File {
      const char* name;
      int refused;  // lines refused before the long one
      const char* stop;
      const char* summary;
    };
    const File files[] = {
        {"long-line.csv", 0, "3", "1 contact imported, 1 line refused; reading stopped at line 3"},
        {"refused-many.csv", 1500, "1503", "1 contact imported, 1,501 lines refused; reading stopped at line 1503"},
    };
    for (const File& f : files) {
      std::ofstream out(row.folder + "/" + f.name, std::ios::binary);
      out << "First name,Last name,Work phone\nAnn,Lee,1001\n";
      for (int i = 0; i < f.refused; ++i) out << "\"Bad\"x,Row,1002\n";
      out << "Long," << std::string(1100000, 'x') << ",1002\n";
      // Never read: the reading stopped before them.
      for (int i = 0; i < 50; ++i) out << "Carl" << i << ",Moe,1003\n";
    }
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    // The state line's last words were an outcome of the text's colour.
    ROW_CHECK(row, page.Click("Import contacts") && row.AwaitCopying(), 20);
    ROW_CHECK(row, page.Click("Stop copying") && page.Shows("Import state", "Copying stopped: "), 21);
    ROW_CHECK(row, DrawsRed(page, "Import state") == Red::kNone, 22);

    for (const File& f : files) {
      std::fprintf(stderr, "%s\n", f.name);
      if (const int step = row.Choose(row.folder + "/" + f.name, 30)) return row.Fail(step);
      const std::string said =
          std::string("Reading stopped at line ") + f.stop + ": a line longer than 1 MiB; the lines before it were read";
      ROW_CHECK(row, page.Shows("Import state", said), 33);
      WindowedProgram::Screenshot(std::string("import-stopped-") + f.name);
      ROW_CHECK(row, DrawsRed(page, "Import state") == Red::kDrawn, 34);
      ROW_CHECK(row, page.Click("Import contacts"), 40);
      ROW_CHECK(row, page.Shows("Import result", std::string(f.summary) + " and the lines after it were not read"), 41);
      ROW_CHECK(row, page.Shows("Import state", said), 42);
      ROW_CHECK(row, DrawsRed(page, "Import state") == Red::kDrawn, 43);
    }
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  }));
}

// A search typed letter by letter while 100,000 contacts are copied: at every read, the first
// right after each letter, each listed contact matches what the search field held just before
// (a list still of a shorter text, or of the text before it, lists others); while its answer
// is on its way the count says "Searching…". Once the copy has ended the count is the store's
// count of the contacts that match.
TEST(WindowPageImport, ASearchTypedDuringALargeCopyNeverListsAContactItDoesNotMatch) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    constexpr int kRows = 100000;
    ImportRow row(kRows);
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, page.Click("Import contacts") && row.AwaitCopying(), 20);
    // Some copied first, so that the shorter texts list many.
    ROW_CHECK(row, AwaitTrue([&] { return row.Copying() > 20000; }, std::chrono::seconds(120)), 21);
    ROW_CHECK(row, page.Click("Search contacts"), 22);
    // Each listed name starts with what the field held before the read: no first name holds a
    // word that starts so elsewhere. The list is read straight after the field: a list of a
    // later text matches the earlier text too.
    int reads = 0, searching = 0;
    const auto listedMatch = [&]() {
      const auto began = Clock::now();
      const std::vector<std::string> read = page.Read("Search contacts", "Contacts list");
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
      const std::string count = page.Text("Contacts count");
      searching += count.find("Searching") != std::string::npos;
      ++reads;
      if (read.empty()) return false;
      const std::string& typed = read[0];
      int listed = 0;
      for (size_t i = 1; i < read.size(); ++i) {
        if (read[i].rfind("Call ", 0) != 0) continue;
        ++listed;
        const std::string name = read[i].substr(5);
        if (name.rfind(typed, 0) != 0) {
          std::fprintf(stderr, "read %d: %s listed for \"%s\" (%s)\n", reads, name.c_str(), typed.c_str(), count.c_str());
          return false;
        }
      }
      std::fprintf(stderr, "read %d in %.0f ms: \"%s\", %d listed, %s\n", reads, ms, typed.c_str(), listed, count.c_str());
      return true;
    };
    // Copied in the order of their names, "Given2" to "Given2345" are among the first 20,000;
    // each digit narrows the list, whose rows for the text before do not match.
    const std::string word = "Given2345";
    for (char letter : word) {
      ROW_CHECK(row, page.Key(std::string(1, letter)), 23);
      ROW_CHECK(row, listedMatch(), 24);
    }
    while (row.Copying() >= 0) {
      ROW_CHECK(row, listedMatch(), 25);
      ::poll(nullptr, 0, 300);
    }
    std::fprintf(stderr, "%d reads, %d of them searching\n", reads, searching);
    ROW_CHECK(row, row.AwaitResult("100,000 contacts imported, 0 lines refused"), 26);
    const std::string matching =
        peertest::SqliteQuery(row.program.sandbox().Root() + "/data/Vorlan5/ContactsV2.db",
                              "SELECT COUNT(*) FROM NameView WHERE First LIKE 'Given2345%'");
    ROW_CHECK(row, matching == "11", 27);
    ROW_CHECK(row, page.Shows("Contacts count", matching + " contacts") && listedMatch(), 28);
    ROW_CHECK(row, row.Stop(), 30);
    return 0;
  }));
}

// A big list, 20,000 contacts imported: the view shows their count and its first contacts,
// builds only the rows in sight (the last one is not in the page until it is scrolled to), and
// a contact far down is reached by a search and by scrolling to the end, its buttons working
// there ("Edit" opens it in the form, "Delete" removes it from the count). A contact another
// client saves while the view is hidden is listed on its return as the search typed says.
TEST(WindowPageImport, ABigListShowsItsCountAndFirstContactsAndOneFarDownIsReachedBySearchAndScroll) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    constexpr int kRows = 20000;
    ImportRow row(kRows);
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, page.Click("Import contacts"), 20);
    ROW_CHECK(row, row.AwaitResult(ImportRow::Grouped(kRows) + " contacts imported, 0 lines refused"), 21);
    ROW_CHECK(row, page.Click("Close import") && page.Gone("Import result"), 22);
    // Shown again, as after any other view.
    ROW_CHECK(row, page.Click("Phone") && page.Wait("Number") && page.Click("Contacts"), 23);
    ROW_CHECK(row, page.Shows("Contacts count", "20,000 contacts"), 30);
    // By first name: "Given0", "Given1", "Given10", ... and "Given9999" last.
    ROW_CHECK(row, page.Wait("Call Given0 Family0") && page.Wait("Edit Given1 Family1"), 31);
    ROW_CHECK(row, page.Gone("Given9999 Family9999"), 32);
    WindowedProgram::Screenshot("big-list-first");

    ROW_CHECK(row, page.Fill("Search contacts", "Given12345"), 40);
    ROW_CHECK(row, page.Shows("Contacts count", "1 contact") && page.Gone("Given0 Family0"), 41);
    ROW_CHECK(row, page.Click("Edit Given12345 Family12345"), 42);
    ROW_CHECK(row, page.Shows("Contact form", "Contact Given12345 Family12345"), 43);
    ROW_CHECK(row, page.Text("First name") == "Given12345" && page.Text("Last name") == "Family12345", 44);
    ROW_CHECK(row, page.Click("Cancel contact") && page.Gone("Contact Given12345 Family12345"), 45);
    // A contact saved by another client while the view is hidden and the search stands is
    // listed only as the search admits: shown again, the view lists what its search finds.
    ROW_CHECK(row, page.Click("Phone") && page.Wait("Number"), 46);
    {
      AccountClient client;
      ROW_CHECK(row, client.Open(row.port), 47);
      const std::string local = ReadyLocalService(client);
      const std::string contact =
          local.empty() ? "" : NewLocalContact(client, local, "Adda", "Newcomer", "+15550000001");
      ROW_CHECK(row, !contact.empty() && client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos,
                48);
      ::poll(nullptr, 0, 500);  // its events reach the page
    }
    ROW_CHECK(row, page.Click("Contacts") && page.Shows("Contacts count", "1 contact"), 49);
    ROW_CHECK(row, page.Wait("Call Given12345 Family12345") && page.Gone("Adda Newcomer"), 50);
    ROW_CHECK(row, page.Click("Search contacts") && page.Key("ctrl+a") && page.Key("BackSpace"), 51);
    ROW_CHECK(row, page.Shows("Contacts count", "20,001 contacts") && page.Wait("Call Adda Newcomer"), 52);
    ROW_CHECK(row, page.Wait("Call Given0 Family0"), 53);

    // Scrolled as a person would: the list clicked beside a name, then End.
    int x = 0, y = 0;
    ROW_CHECK(row, page.Where("Given0 Family0", x, y), 60);
    ROW_CHECK(row, WindowedProgram::Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}),
              61);
    ROW_CHECK(row, page.Key("End") && page.Wait("Delete Given9999 Family9999"), 62);
    ROW_CHECK(row, page.Gone("Given0 Family0"), 63);
    WindowedProgram::Screenshot("big-list-end");
    ROW_CHECK(row, page.Click("Delete Given9999 Family9999"), 64);
    ROW_CHECK(row, page.Wait("Delete the contact Given9999 Family9999?") && page.Click("Delete contact"), 65);
    ROW_CHECK(row, page.Shows("Contacts count", "20,000 contacts") && page.Gone("Given9999 Family9999"), 66);
    ROW_CHECK(row, row.Stored() == ImportRow::Twice(kRows - 1), 67);
    ROW_CHECK(row, row.Stop(), 70);
    return 0;
  }));
}

}  // namespace
}  // namespace windowed
