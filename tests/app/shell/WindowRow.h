// What a row of the window's page starts, each part the row's own: the program with its page,
// kamailio and the driver (WindowRow), with baresip as bob (BobRow); alice's first account
// saved from the page's form; the two sizes a row runs at in turn; and the skips of a row whose
// peers or web-process extension are not there.
#pragma once

#include <unistd.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/WindowedProgram.h"
#include "app/shell/window/VorlanApp.h"

namespace windowed {

// The program with its own page, kamailio and the driver, and what a failed step shows.
struct WindowRow {
  // sections: the program's Config.xml after "rpc_api"; asoundrc: its home's ALSA set-up;
  // presence: kamailio as presence server too; kamailioConfig: a configuration of the row's
  // own for kamailio instead (MakeKamailio).
  explicit WindowRow(const std::string& sections = headless::kDiagnosticsOn, const std::string& asoundrc = "",
                     bool presence = false, const std::string& kamailioConfig = "")
      : limit(::alarm(280)), kamailio(headless::MakeKamailio(presence, kamailioConfig)),
        port(peertest::FreeLoopbackPort()), program({}, port, sections, true, asoundrc) {}

  // The program started and its page shown: 0, or the step that failed (4 the program, 11
  // before, StartPage's from 5). before: run once the display and buses are up, before the
  // program starts (a bus peer).
  int StartProgram(const std::function<bool()>& before = nullptr) {
    if (!program.ready()) return 4;
    if (before && !before()) return 11;
    if (const int step = StartPage(program, pid, reaper, page, 5)) return step == 5 ? step : Fail(step);
    return 0;
  }
  // The program started again on the same folder, its page shown; 0 or the step that failed
  // (StartPage's from first).
  int StartAgain(int first) {
    page.reset();
    if (const int failed = StartPage(program, pid, reaper, page, first)) return Fail(failed);
    return 0;
  }

  // alice's account saved from the account form with password.
  bool AddAccount(const std::string& password) {
    return page->Fill("Server", Server()) && page->Fill("User", "alice") && page->Fill("Password", password) &&
           page->Click("Save account");
  }
  // alice registered at kamailio and shown so.
  bool Registered() {
    int attempt = 0;
    const int status = headless::AwaitBinding(kamailio.port(), attempt);
    return page->Wait(Alice() + ": registered") && status != 404 && status != 0;
  }
  // alice's first account saved from the form the start shows and registered: 0, or the step
  // that failed (9 the form, 10 the registration).
  int Register() {
    if (!AddAccount("secret")) return Fail(9);
    return Registered() ? 0 : Fail(10);
  }
  std::string Server() const { return "127.0.0.1:" + std::to_string(kamailio.port()); }
  // alice's account as the page names it: user and server.
  std::string Alice() const { return "alice@" + Server(); }

  // The step's screenshot, the page's tree and the logs (the peers' too, each with whether it
  // still runs) on standard error; the step.
  int Fail(int step) {
    std::vector<std::pair<const char*, std::string>> logs;
    for (const auto& [name, peer] : peers) logs.emplace_back(name, peer->Log() + "\n[baresip " + peer->State() + "]");
    return FailPageStep(step, program, page.get(), logs);
  }
  // The program ends on SIGTERM with status 0.
  bool Stop() { return StopPageProgram(pid, *reaper); }

  // A row lives longer than the namespace's own limit for a hung child (set before anything starts).
  const unsigned limit;
  peertest::Kamailio kamailio;
  const int port;
  WindowedProgram program;
  pid_t pid = -1;
  std::unique_ptr<headless::Reaper> reaper;
  std::unique_ptr<AccessiblePage> page;
  // The row's baresip peers by name, whose logs a failed step shows.
  std::vector<std::pair<const char*, baresiptest::Process*>> peers;
};

// A contact's name of 40 characters, with a space.
inline constexpr char kLongName[] = "Bartholomew Featherstonehaugh-Montgomery";

// A window row with baresip as bob, answering by himself.
struct BobRow : WindowRow {
  // kamailioConfig: a configuration of the row's own for kamailio (MakeKamailio).
  explicit BobRow(const std::string& sections = headless::kDiagnosticsOn, const std::string& kamailioConfig = "")
      : WindowRow(sections, "", false, kamailioConfig) {
    peers.emplace_back("bob", &bob);
  }

  // kamailio, bob registered at it, then the program and its page: 0, or the step that failed
  // (1 kamailio, 2 and 3 bob, then StartProgram's).
  int Start() {
    if (!kamailio.ok()) return 1;
    if (!headless::StartBaresip(bob, "bob", kamailio.port(), "auto", 400.0, bobName, false, false, bobToneSeconds))
      return 2;
    if (!AwaitTrue([&] { return bob.Log().find("200 OK") != std::string::npos; }, std::chrono::seconds(30))) return 3;
    return StartProgram();
  }
  // Start, then alice registered through the first account's form; 0, or the step that failed.
  int Up() {
    if (const int step = Start()) return step;
    return Register();
  }

  // The contact with the long name and bob's number, saved from Contacts' form.
  bool AddLongContact() {
    return page->Click("Contacts") && page->Click("Add contact") && page->Fill("First name", "Bartholomew") &&
           page->Fill("Last name", "Featherstonehaugh-Montgomery") && page->Fill("Phone 1", "bob") &&
           page->Click("Save contact") && page->Wait(std::string("Call ") + kLongName);
  }

  baresiptest::Process bob;
  // The name bob calls with (none when empty) and how long his tone lasts (at its end he hangs
  // up); set before Start.
  std::string bobName;
  int bobToneSeconds = 60;
};

// The sizes a row runs at in turn: the window's smallest, then the one it opens at (0 x 0).
struct RowSize {
  int width, height;
};
inline constexpr RowSize kRowSizes[] = {{CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight}, {0, 0}};

// The main window at size (as it opened at 0 x 0), seen at that size.
inline bool SizeWindow(const RowSize& size) { return !size.width || SizeWindow(size.width, size.height); }

// body(size) at each of sizes in turn, each in a namespace of its own, a failure naming the size.
template <typename Body>
void AtEachSize(std::span<const RowSize> sizes, Body body) {
  for (const RowSize& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    headless::ExpectPassed(peertest::InLoopbackNamespace([&] { return body(size); }));
  }
}
// body(size) at each of kRowSizes.
template <typename Body>
void AtEachSize(Body body) {
  AtEachSize(kRowSizes, body);
}

}  // namespace windowed

#define SKIP_WITHOUT_EXTENSION() \
  if (!HasWebExtension()) GTEST_SKIP() << "the web-process extension was not built"

// Also without baresip's modules a row's bob needs, and the ones named.
#define SKIP_WITHOUT_PEERS(...)                                                                           \
  SKIP_WITHOUT_EXTENSION();                                                                               \
  if (const std::string missing =                                                                         \
          baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account", ##__VA_ARGS__}); \
      !missing.empty())                                                                                   \
  GTEST_SKIP() << "not installed: " << missing
