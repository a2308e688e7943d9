#include "app/shell/WindowProgram.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/xdg/XdgPaths.h"

std::string WindowProgramPath() {
  const std::string self = platform::xdg::ExecutablePath();
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  return self.substr(0, slash + 1) + "Vorlan5-window";
}

int ExecWindowProgram(char** argv) {
  const std::string path = WindowProgramPath();
  if (!path.empty()) ::execv(path.c_str(), argv);
  const int error = path.empty() ? ENOENT : errno;
  std::fprintf(stderr, "\nThe window program %s cannot be started (%s); start with --start-as-rpc-api-server.\n",
               path.empty() ? "Vorlan5-window" : path.c_str(), std::strerror(error));
  std::fflush(stderr);
  return 1;
}
