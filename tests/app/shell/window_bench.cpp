// What the window costs a person at the desk, under Xvfb with WebKit's software paint: first the
// idle window with a focused field, its caret blinking and then at rest, beside nothing focused
// (IdleFocus); then the program's own page with an empty phone and, beside it in the same run,
// with 100,000 local
// contacts. For each: the time from exec to the window mapped and to the page's first complete
// draw (the first moment the window's picture is the one it then keeps), the first click on
// "Contacts" (from the Phone view) until the view is drawn and the median of the later ones, a
// keystroke in the contact search until the list is redrawn (the median of several), the page's
// thread's processor time for each (all the work it started, drawn or not), and the idle window's
// wake-ups a second over a while (the web process's main thread, which runs the page, the
// whole web process and the UI process). The places of "Phone", "Contacts" and "Search contacts"
// are read once from the page's accessibility tree; the measured runs have no accessibility bus.
// Usage: bench_window [idle seconds, default 10] (BENCH_IDLE_ONLY=1: the idle window alone)
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/StoredContacts.h"
#include "app/shell/WindowedProgram.h"
// Xlib's macros (None, Bool, Status) would break GoogleTest's headers above: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;
using windowed::WindowedProgram;

constexpr int kContacts = 100000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Places {
  int phoneX = 0, phoneY = 0, contactsX = 0, contactsY = 0, searchX = 0, searchY = 0;
  int serverX = 0, serverY = 0;  // the first start's account form's "Server" field
};

struct Figures {
  // The first click on "Contacts" after the start, and the median of the clicks after it.
  double mapped = -1, drawn = -1, firstView = -1, view = -1, keystroke = -1;
  double typed = -1, erased = -1;  // the keystrokes' medians apart: the letter, its removal
  // The page's thread's time on a processor for each of those, through all the work it
  // started (what comes after the first picture too), in seconds.
  double firstViewCpu = -1, viewCpu = -1, keystrokeCpu = -1;
  double pageThread = -1, webProcess = -1, uiProcess = -1;
  std::string webBusiest, uiBusiest;  // the busiest thread's name and wake-ups a second
  // Every thread's wake-ups a second, by thread name (threads of one name summed, with their
  // number), of the web process and of the UI process.
  std::map<std::string, std::pair<int, double>> webThreads, uiThreads;
};

// The window's picture, as a hash of every fourth pixel.
uint64_t PictureHash(Display* display, const XWindowAttributes& at) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), at.x, at.y, static_cast<unsigned>(at.width),
                            static_cast<unsigned>(at.height), AllPlanes, ZPixmap);
  if (!image) return 0;
  uint64_t hash = 1469598103934665603ull;
  const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height);
  for (size_t i = 0; i < bytes; i += 16) hash = (hash ^ static_cast<uint8_t>(image->data[i])) * 1099511628211ull;
  XDestroyImage(image);
  return hash;
}

// The pictures sampled every few milliseconds for a while after start; the time of the first
// sample that shows a picture of the last stretch (a blinking caret makes two of them).
double SettledAt(Display* display, const XWindowAttributes& at, Clock::time_point start, double seconds,
                 double stretch) {
  std::vector<std::pair<double, uint64_t>> samples;
  while (Seconds(Clock::now() - start) < seconds) {
    const uint64_t hash = PictureHash(display, at);
    samples.emplace_back(Seconds(Clock::now() - start), hash);
    ::poll(nullptr, 0, 4);
  }
  std::vector<uint64_t> last;
  for (const auto& [t, h] : samples)
    if (t >= seconds - stretch) last.push_back(h);
  for (const auto& [t, h] : samples)
    if (std::find(last.begin(), last.end(), h) != last.end()) return t;
  return -1;
}

// The window's picture as a PPM file in the output folder (TEST_TMPDIR), for a look at what
// was measured. (This process's GTK is tied to the first run's display, gone by then.)
void SavePicture(Display* display, const XWindowAttributes& at, const std::string& name) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), at.x, at.y, static_cast<unsigned>(at.width),
                            static_cast<unsigned>(at.height), AllPlanes, ZPixmap);
  if (!image) return;
  const char* folder = std::getenv("TEST_TMPDIR");
  const std::string path = std::string(folder && *folder ? folder : "/tmp") + "/" + name + ".ppm";
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << at.width << " " << at.height << "\n255\n";
  for (int y = 0; y < at.height; ++y)
    for (int x = 0; x < at.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
      out.write(rgb, 3);
    }
  XDestroyImage(image);
  std::fprintf(stderr, "picture: %s\n", path.c_str());
}

// A thread's time on a processor so far, in seconds (the first figure of its schedstat).
double CpuSeconds(const std::string& schedstatFile) {
  std::ifstream in(schedstatFile);
  double nanoseconds = 0;
  in >> nanoseconds;
  return nanoseconds / 1e9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long Switches(const std::string& statusFile) {
  std::ifstream status(statusFile);
  long switches = 0;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
  return switches;
}

// The context switches of each thread of pid, by thread id.
std::map<std::string, long> ThreadSwitches(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  std::map<std::string, long> switches;
  if (DIR* dir = ::opendir(base.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') switches[entry->d_name] = Switches(base + "/" + entry->d_name + "/status");
    ::closedir(dir);
  }
  return switches;
}

// The switches a second between two readings, of the threads in both (a thread that ended
// takes its count along); the busiest thread's name and figure in *busiest, each thread name's
// number of threads and wake-ups a second in *threads.
double PerSecond(pid_t pid, const std::map<std::string, long>& before, const std::map<std::string, long>& after,
                 int seconds, std::string* busiest, std::map<std::string, std::pair<int, double>>* threads) {
  long sum = 0, most = -1;
  for (const auto& [tid, count] : after) {
    const auto it = before.find(tid);
    if (it == before.end()) continue;
    sum += count - it->second;
    std::string name;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + tid + "/comm");
    std::getline(comm, name);
    auto& [number, rate] = (*threads)[name];
    ++number;
    rate += static_cast<double>(count - it->second) / seconds;
    if (count - it->second > most) {
      most = count - it->second;
      *busiest = name;
    }
  }
  char figure[32];
  std::snprintf(figure, sizeof figure, " %.1f", static_cast<double>(most) / seconds);
  *busiest += figure;
  return static_cast<double>(sum) / seconds;
}

void Click(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
}

void Key(Display* display, KeySym key) {
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  XFlush(display);
}

// The program's data folder filled with kContacts local contacts; ten first names, three of
// them with the "m" the search types.
bool FillContacts(WindowedProgram& program) {
  return headless::StoreContacts(program.sandbox(), kContacts,
                                 "CASE ID % 10 WHEN 0 THEN 'Anna' WHEN 1 THEN 'Boris' WHEN 2 THEN 'Carla' WHEN 3 THEN "
                                 "'Dmitri' WHEN 4 THEN 'Emma' WHEN 5 THEN 'Felix' WHEN 6 THEN 'Greta' WHEN 7 THEN "
                                 "'Hugo' WHEN 8 THEN 'Mira' ELSE 'Jonas' END",
                                 "'Tester' || ID", "'+4420' || printf('%07d', ID)");
}

// The places of the controls the runs use, from the page's tree with an empty phone.
bool ReadPlaces(Places& places) {
  WindowedProgram program({}, peertest::FreeLoopbackPort(), "", true);
  if (!program.ready()) return false;
  const pid_t pid = program.Start({});
  if (pid <= 0) return false;
  headless::Reaper reaper(pid);
  if (!program.AwaitPageLog("Loaded vorlan-skin:///index.html")) return false;
  windowed::AccessiblePage page;
  const bool read = page.ready() && page.Where("Server", places.serverX, places.serverY) &&
                    page.Where("Phone", places.phoneX, places.phoneY) &&
                    page.Where("Contacts", places.contactsX, places.contactsY) &&
                    page.Click("Contacts") && page.Where("Search contacts", places.searchX, places.searchY);
  if (!read) std::fprintf(stderr, "page tree:\n%s\n", page.Dump().c_str());
  ::kill(pid, SIGTERM);
  headless::WaitForExit(pid, std::chrono::seconds(60));
  reaper.Release();
  return read;
}

// One measured run: the program started on a display of its own, with kContacts local contacts
// when full.
bool Run(bool full, const Places& places, int idleSeconds, Figures& figures) {
  WindowedProgram program({}, peertest::FreeLoopbackPort(), "");
  if (!program.ready()) return false;
  // No caret blink: the pictures then settle.
  std::filesystem::create_directories(program.sandbox().Root() + "/config/gtk-3.0");
  std::ofstream(program.sandbox().Root() + "/config/gtk-3.0/settings.ini") << "[Settings]\ngtk-cursor-blink=false\n";
  if (full && !FillContacts(program)) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  const Clock::time_point start = Clock::now();
  const pid_t pid = program.Start({});
  if (pid <= 0) return false;
  headless::Reaper reaper(pid);
  XWindowAttributes at{};
  while (figures.mapped < 0 && Seconds(Clock::now() - start) < 60) {
    if (!XPending(display)) {
      ::poll(nullptr, 0, 1);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && XGetWindowAttributes(display, event.xmap.window, &at) && at.width >= 400)
      figures.mapped = Seconds(Clock::now() - start);
  }
  if (figures.mapped < 0) return false;
  figures.drawn = SettledAt(display, at, start, full ? 12 : 8, 1.5);

  // The idle window, left alone.
  const pid_t web = windowed::ChildNamed(pid, "WebKitWebProcess");
  const std::string pageThread = "/proc/" + std::to_string(web) + "/task/" + std::to_string(web) + "/status";
  const long pageBefore = Switches(pageThread);
  const auto webBefore = ThreadSwitches(web), uiBefore = ThreadSwitches(pid);
  ::sleep(static_cast<unsigned>(idleSeconds));
  figures.pageThread = static_cast<double>(Switches(pageThread) - pageBefore) / idleSeconds;
  figures.webProcess =
      PerSecond(web, webBefore, ThreadSwitches(web), idleSeconds, &figures.webBusiest, &figures.webThreads);
  figures.uiProcess = PerSecond(pid, uiBefore, ThreadSwitches(pid), idleSeconds, &figures.uiBusiest, &figures.uiThreads);

  // Clicks on "Contacts" from the Phone view, several times; each until the view is drawn.
  const std::string pageCpu = "/proc/" + std::to_string(web) + "/task/" + std::to_string(web) + "/schedstat";
  std::vector<double> views, viewCpus;
  for (int i = 0; i < 5; ++i) {
    Click(display, places.phoneX, places.phoneY);
    SettledAt(display, at, Clock::now(), 1.5, 0.5);
    const double cpu = CpuSeconds(pageCpu);
    const Clock::time_point clicked = Clock::now();
    Click(display, places.contactsX, places.contactsY);
    views.push_back(SettledAt(display, at, clicked, 1.5, 0.5));
    viewCpus.push_back(CpuSeconds(pageCpu) - cpu);
    if (i == 0) SavePicture(display, at, full ? "bench-window-full-contacts" : "bench-window-contacts");
  }
  figures.firstView = views[0];
  figures.firstViewCpu = viewCpus[0];
  figures.view = Median({views.begin() + 1, views.end()});
  figures.viewCpu = Median({viewCpus.begin() + 1, viewCpus.end()});

  // Keystrokes in the search: a letter, then its removal, several times; each until the list
  // is redrawn.
  ::poll(nullptr, 0, 1500);
  Click(display, places.searchX, places.searchY);
  ::poll(nullptr, 0, 1000);
  std::vector<double> strokes, strokeCpus, letters, removals;
  for (int i = 0; i < 5; ++i) {
    for (const KeySym key : {KeySym{XK_m}, KeySym{XK_BackSpace}}) {
      const double cpu = CpuSeconds(pageCpu);
      const Clock::time_point typed = Clock::now();
      Key(display, key);
      strokes.push_back(SettledAt(display, at, typed, 1.5, 0.5));
      (key == XK_m ? letters : removals).push_back(strokes.back());
      strokeCpus.push_back(CpuSeconds(pageCpu) - cpu);
      if (i == 0 && key == XK_m) SavePicture(display, at, full ? "bench-window-full-search" : "bench-window-search");
    }
  }
  figures.keystroke = Median(strokes);
  figures.typed = Median(letters);
  figures.erased = Median(removals);
  figures.keystrokeCpu = Median(strokeCpus);
  XCloseDisplay(display);
  ::kill(pid, SIGTERM);
  headless::WaitForExit(pid, std::chrono::seconds(60));
  reaper.Release();
  return true;
}

// The idle window with the caret as GTK's defaults have it (blinking, for 10 s after the last
// input), with the first start's "Server" field in the focus: over the seconds after a click
// into it (while its caret blinks) and over the seconds after those (the caret at rest); then
// with nothing in the focus after a click beside the controls. The wake-ups a second and the
// share of a processor of the UI process and of WebKit's processes, each thread's too.
constexpr int kBlinkSeconds = 12;  // the desktop's blink timeout of 10 s, and a margin

struct IdleFigures {
  double blinkingSwitches = -1, blinkingCpu = -1, restingSwitches = -1, restingCpu = -1;
  double unfocusedSwitches = -1, unfocusedCpu = -1;
  std::map<std::string, std::pair<int, double>> blinkingThreads, restingThreads, unfocusedThreads;
};

// Every thread's time on a processor so far, in seconds, by "pid/tid".
std::map<std::string, double> ThreadsCpu(const std::vector<pid_t>& pids) {
  std::map<std::string, double> out;
  for (const pid_t pid : pids) {
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(base.c_str())) {
      while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
          out[std::to_string(pid) + "/" + entry->d_name] = CpuSeconds(base + "/" + entry->d_name + "/schedstat");
      ::closedir(dir);
    }
  }
  return out;
}

// The processes' wake-ups a second and share of a processor (in per cent) over seconds, of the
// threads there at both ends; every thread name's wake-ups as "process: thread" in *threads.
std::pair<double, double> Idle(const std::vector<std::pair<std::string, pid_t>>& processes, int seconds,
                               std::map<std::string, std::pair<int, double>>* threads) {
  std::vector<pid_t> pids;
  std::vector<std::map<std::string, long>> before;
  for (const auto& [name, pid] : processes) {
    pids.push_back(pid);
    before.push_back(ThreadSwitches(pid));
  }
  const std::map<std::string, double> cpuBefore = ThreadsCpu(pids);
  const Clock::time_point start = Clock::now();
  ::sleep(static_cast<unsigned>(seconds));
  const double elapsed = Seconds(Clock::now() - start);
  double spent = 0;
  for (const auto& [thread, cpu] : ThreadsCpu(pids))
    if (const auto it = cpuBefore.find(thread); it != cpuBefore.end()) spent += cpu - it->second;
  double switches = 0;
  for (size_t i = 0; i < processes.size(); ++i) {
    std::map<std::string, std::pair<int, double>> own;
    std::string busiest;
    switches += PerSecond(pids[i], before[i], ThreadSwitches(pids[i]), seconds, &busiest, &own);
    for (const auto& [thread, figure] : own) (*threads)[processes[i].first + ": " + thread] = figure;
  }
  return {switches, 100 * spent / elapsed};
}

bool IdleFocus(const Places& places, int seconds, IdleFigures& figures) {
  WindowedProgram program({}, peertest::FreeLoopbackPort(), "");
  if (!program.ready()) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const pid_t pid = program.Start({});
  if (pid <= 0) return false;
  headless::Reaper reaper(pid);
  bool ok = program.AwaitPageLog("Loaded vorlan-skin:///index.html");
  ::sleep(2);
  std::vector<std::pair<std::string, pid_t>> processes = {{"UI", pid}};
  for (const auto& [name, child] : {std::pair<std::string, const char*>{"web", "WebKitWebProcess"},
                                    std::pair<std::string, const char*>{"network", "WebKitNetworkProcess"}})
    if (const pid_t found = windowed::ChildNamed(pid, child); found > 0) processes.emplace_back(name, found);
  XWindowAttributes at{};
  ok = ok && processes.size() > 1 && XGetWindowAttributes(display, DefaultRootWindow(display), &at);
  if (ok) {
    // The person's last input: a click into the field the start focused.
    Click(display, places.serverX, places.serverY);
    std::tie(figures.blinkingSwitches, figures.blinkingCpu) = Idle(processes, kBlinkSeconds, &figures.blinkingThreads);
    std::tie(figures.restingSwitches, figures.restingCpu) = Idle(processes, seconds, &figures.restingThreads);
    SavePicture(display, at, "bench-window-idle-focused");
    // Beside the controls, below the first account's form: the focus on nothing.
    Click(display, places.serverX + 200, places.serverY + 240);
    ::sleep(2);
    std::tie(figures.unfocusedSwitches, figures.unfocusedCpu) = Idle(processes, seconds, &figures.unfocusedThreads);
    SavePicture(display, at, "bench-window-idle-unfocused");
  }
  XCloseDisplay(display);
  ::kill(pid, SIGTERM);
  headless::WaitForExit(pid, std::chrono::seconds(60));
  reaper.Release();
  return ok;
}

// Each thread name's wake-ups a second in three runs, under a heading.
void PrintThreads3(const char* heading, const std::map<std::string, std::pair<int, double>>* runs[3]) {
  std::printf("%s\n", heading);
  std::map<std::string, int> names;
  for (int r = 0; r < 3; ++r)
    for (const auto& [name, figure] : *runs[r]) names[name] = std::max(names[name], figure.first);
  for (const auto& [name, number] : names) {
    const std::string label = "  " + name + (number > 1 ? " (" + std::to_string(number) + " threads)" : "");
    std::printf("%-44s", label.c_str());
    for (int r = 0; r < 3; ++r) {
      const auto it = runs[r]->find(name);
      std::printf(" %14.1f", it == runs[r]->end() ? 0.0 : it->second.second);
    }
    std::printf("\n");
  }
}

// Each thread name's idle wake-ups a second in the two runs, under a heading.
void PrintThreads(const char* heading, const std::map<std::string, std::pair<int, double>>& empty,
                  const std::map<std::string, std::pair<int, double>>& full) {
  std::printf("%s\n", heading);
  std::map<std::string, int> names;
  for (const auto& [name, figure] : empty) names[name] = std::max(names[name], figure.first);
  for (const auto& [name, figure] : full) names[name] = std::max(names[name], figure.first);
  const auto rate = [](const std::map<std::string, std::pair<int, double>>& run, const std::string& name) {
    const auto it = run.find(name);
    return it == run.end() ? 0.0 : it->second.second;
  };
  for (const auto& [name, number] : names) {
    const std::string label = "  " + name + (number > 1 ? " (" + std::to_string(number) + " threads)" : "");
    std::printf("%-44s %14.1f %18.1f\n", label.c_str(), rate(empty, name), rate(full, name));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int rc = peertest::InLoopbackNamespace([idleSeconds] {
    ::alarm(900);
    Places places;
    if (!ReadPlaces(places)) {
      std::fprintf(stderr, "the places of the page's controls could not be read\n");
      return 1;
    }
    IdleFigures idle;
    if (!IdleFocus(places, idleSeconds, idle)) return 4;
    std::printf("%-44s %14s %14s %14s\n", "the idle window (GTK's caret blink)", "focus, 12 s", "focus, after",
                "no focus");
    std::printf("%-44s %14.1f %14.1f %14.1f\n", "  wake-ups/s, the UI and WebKit processes", idle.blinkingSwitches,
                idle.restingSwitches, idle.unfocusedSwitches);
    std::printf("%-44s %12.2f %% %12.2f %% %12.2f %%\n", "  a processor's share, all of them", idle.blinkingCpu,
                idle.restingCpu, idle.unfocusedCpu);
    // Aim: a field left in the focus costs at most twice what nothing focused costs.
    std::printf("%-44s %14.1f %14.1f\n", "  wake-ups beside no focus (aim: 2 or less)",
                idle.blinkingSwitches / std::max(idle.unfocusedSwitches, 0.1),
                idle.restingSwitches / std::max(idle.unfocusedSwitches, 0.1));
    std::printf("%-44s %14.1f %14.1f\n", "  processor beside no focus (aim: 2 or less)",
                idle.blinkingCpu / std::max(idle.unfocusedCpu, 0.001), idle.restingCpu / std::max(idle.unfocusedCpu, 0.001));
    const std::map<std::string, std::pair<int, double>>* runs[3] = {&idle.blinkingThreads, &idle.restingThreads,
                                                                    &idle.unfocusedThreads};
    PrintThreads3("  wake-ups/s of each thread", runs);
    std::fflush(stdout);
    if (std::getenv("BENCH_IDLE_ONLY")) return 0;
    Figures empty, full;
    if (!Run(false, places, idleSeconds, empty)) return 2;
    if (!Run(true, places, idleSeconds, full)) return 3;
    std::printf("%-44s %14s %18s\n", "", "empty phone", "100,000 contacts");
    std::printf("%-44s %12.3f s %16.3f s\n", "exec to window mapped", empty.mapped, full.mapped);
    std::printf("%-44s %12.3f s %16.3f s\n", "exec to the page's first complete draw", empty.drawn, full.drawn);
    // A time of both runs, in milliseconds.
    const auto ms = [&](const char* what, double Figures::*figure) {
      std::printf("%-44s %11.1f ms %15.1f ms\n", what, empty.*figure * 1000, full.*figure * 1000);
    };
    ms("first click on Contacts to the view drawn", &Figures::firstView);
    ms("a later click on Contacts to the view drawn", &Figures::view);
    ms("keystroke in the search to the list redrawn", &Figures::keystroke);
    // A person reads a list that follows the typing within 100 ms as keeping up with it.
    ms("  the letter typed (aim: 100 ms or less)", &Figures::typed);
    ms("  the letter erased (aim: 100 ms or less)", &Figures::erased);
    ms("the page's thread's CPU, first click", &Figures::firstViewCpu);
    ms("the page's thread's CPU, a later click", &Figures::viewCpu);
    ms("the page's thread's CPU per keystroke", &Figures::keystrokeCpu);
    std::printf("%-44s %14.1f %18.1f\n", "idle wake-ups/s, the page's thread", empty.pageThread, full.pageThread);
    std::printf("%-44s %14.1f %18.1f\n", "idle wake-ups/s, the whole web process", empty.webProcess, full.webProcess);
    std::printf("%-44s %14.1f %18.1f\n", "idle wake-ups/s, the UI process", empty.uiProcess, full.uiProcess);
    std::printf("%-44s %14s %18s\n", "  its busiest thread", empty.uiBusiest.c_str(), full.uiBusiest.c_str());
    std::printf("%-44s %14s %18s\n", "  the web process's busiest thread", empty.webBusiest.c_str(),
                full.webBusiest.c_str());
    PrintThreads("idle wake-ups/s of each UI process thread", empty.uiThreads, full.uiThreads);
    PrintThreads("idle wake-ups/s of each web process thread", empty.webThreads, full.webThreads);
    std::fflush(stdout);
    return 0;
  });
  if (rc != 0) std::fprintf(stderr, "bench_window failed (%d)\n", rc);
  return rc;
}
