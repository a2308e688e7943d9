// Test skins: page files written into a folder of the test's own and packed by the skin tool
// with this build's keys into "Skin.vs2" and "Skin.sgn".
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace browser::test {

// A new private folder from mkdtemp under the test's temporary folder.
inline std::string MakeTempFolder(const std::string& stem) {
  const char* base = getenv("TEST_TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

inline bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the skin tool by argument vector; true when it ended with status 0.
// "pack" a folder or "seal" a file as it stands.
inline bool RunSkinTool(const char* mode, const std::string& source, const std::string& skin,
                        const std::string& signature) {
  pid_t pid = fork();
  if (pid == 0) {
    execl(VORLAN_SKINTOOL, VORLAN_SKINTOOL, mode, source.c_str(), VORLAN_SKIN_KEY_FILE, VORLAN_SKIN_SIGNING_KEY_FILE,
          skin.c_str(), signature.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes the files (name → content; names may hold subfolders that exist in `files` order) into
// a new folder below `into` and packs them to into/Skin.vs2 and into/Skin.sgn.
inline bool PackTestSkin(const std::map<std::string, std::string>& files, const std::string& into) {
  const std::string source = into + "/skin-source";
  if (mkdir(source.c_str(), 0700) != 0) return false;
  for (const auto& [name, content] : files) {
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      mkdir((source + "/" + name.substr(0, slash)).c_str(), 0700);
    }
    if (!WriteText(source + "/" + name, content)) return false;
  }
  return RunSkinTool("pack", source, into + "/Skin.vs2", into + "/Skin.sgn");
}

}  // namespace browser::test
