// The link handler's desktop entry and its defaults (Desktop Entry Specification, "Registering
// MIME types"; mimeapps.list of the MIME Applications Associations specification).
#include "platform/xdg/UrlSchemeHandler.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/xdg/Autostart.h"
#include "platform/xdg/XdgPaths.h"

extern char** environ;

namespace platform::xdg {
namespace {

// Runs argv by argument vector (no shell) and waits; true for exit status 0.
bool RunAndWait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WriteAtomically(const std::filesystem::path& target, const std::string& text) {
  std::error_code ec;
  std::filesystem::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, ec);
      return false;
    }
  }
  std::filesystem::rename(temporary, target, ec);
  if (!ec) return true;
  // The removal gets an error code of its own: reusing the rename's would clear it, and a
  // file that was never written would be reported written.
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  return false;
}

// The value without our entry: "a.desktop;vorlan5-url.desktop;" gives "a.desktop;".
std::string WithoutOurEntry(const std::string& value) {
  std::string out;
  std::stringstream items(value);
  for (std::string item; std::getline(items, item, ';');) {
    if (!item.empty() && item != kUrlHandlerEntry) out += item + ";";
  }
  return out;
}

// The program word of the Exec line. Quoted only where the Desktop Entry Specification asks for
// it (a reserved character): xdg-open without a desktop environment takes the first word as
// it stands and finds no program "\"/usr/bin/Vorlan5\"".
std::string ExecProgramWord(const std::string& executable) {
  if (executable.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos) return executable;
  return QuoteExecProgram(executable);
}

}  // namespace

const char* const kUrlHandlerEntry = "vorlan5-url-handler.desktop";

const std::vector<std::string>& UrlHandlerMimeTypes() {
  static const std::vector<std::string> types = {"x-scheme-handler/sip", "x-scheme-handler/sips",
                                                 "x-scheme-handler/tel", "x-scheme-handler/callto"};
  return types;
}

std::string ApplicationsFolder() { return DataHome(HomeWithSlash()) + "/applications"; }
std::string MimeAppsListFile() { return ConfigHome(HomeWithSlash()) + "/mimeapps.list"; }

bool RegisterUrlSchemeHandler(const std::string& executable) {
  if (executable.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(ApplicationsFolder(), ec);
  if (ec) return false;
  std::ostringstream entry;
  entry << "[Desktop Entry]\nType=Application\nName=Vorlan5\nNoDisplay=true\nExec=" << ExecProgramWord(executable)
        << " --dial %u\nMimeType=";
  for (const std::string& type : UrlHandlerMimeTypes()) entry << type << ';';
  entry << '\n';
  if (!WriteAtomically(std::filesystem::path(ApplicationsFolder()) / kUrlHandlerEntry, entry.str())) return false;
  std::vector<std::string> argv = {"xdg-mime", "default", kUrlHandlerEntry};
  argv.insert(argv.end(), UrlHandlerMimeTypes().begin(), UrlHandlerMimeTypes().end());
  return RunAndWait(argv);
}

bool UnregisterUrlSchemeHandler() {
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(ApplicationsFolder()) / kUrlHandlerEntry, ec);
  if (ec) return false;
  // xdg-mime cannot unset a default: our entry goes from the lists of the four types by hand.
  std::ifstream in(MimeAppsListFile());
  if (!in) return true;
  std::string out;
  bool changed = false;
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    bool ours = false;
    if (equals != std::string::npos) {
      const std::string key = line.substr(0, equals);
      for (const std::string& type : UrlHandlerMimeTypes()) ours = ours || key == type;
    }
    if (ours) {
      const std::string rest = WithoutOurEntry(line.substr(equals + 1));
      changed = true;
      if (rest.empty()) continue;
      line = line.substr(0, equals + 1) + rest;
    }
    out += line + '\n';
  }
  in.close();
  return !changed || WriteAtomically(MimeAppsListFile(), out);
}

}  // namespace platform::xdg
