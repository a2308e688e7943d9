// A new private folder for a test, made with mkdtemp in the temporary folder TMPDIR names
// (/tmp without it), so that a run given a temporary folder of its own finds there everything
// its tests made and left. Any thread.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

namespace peertest {

// The folder's path, or empty when it could not be made. stem starts the folder's name.
inline std::string MakeTempFolder(const std::string& stem) {
  const char* base = ::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return ::mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

}  // namespace peertest
