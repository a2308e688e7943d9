// The files an older version left readable by others (UserFileModes.h).
#include "app/phone/UserFileModes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/framework/AppLog.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/TextConvert.h"
#include "app/glue/LogFileTrim.h"

namespace {

const char kSource[] = "UserFileModes";

// Opened without following a link, so that the mode changed is the file's found there and
// never that of what a link of its name points at.
bool Narrow(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  bool narrowed = false;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0077) != 0) {
    if (::fchmod(fd, status.st_mode & 0700) == 0) {
      narrowed = true;
      LogApp(kSource, __LINE__, eLogLevelInfo,
             Concat(u"Made ", UTF8ToU16(path), u" the user's alone: it was readable by others."));
    } else {
      LogApp(kSource, __LINE__, eLogLevelError,
             Concat(u"Cannot make ", UTF8ToU16(path), u" the user's alone: ", UTF8ToU16(std::strerror(errno))));
    }
  }
  ::close(fd);
  return narrowed;
}

}  // namespace

int NarrowUserFiles(const ApplicationPaths& paths) {
  std::vector<std::string> files{U16ToUTF8(paths.OptionsFilePath()),
                                 U16ToUTF8(ReplaceExtension(paths.OptionsFilePath(), u"bak"))};
  // The debug logs lie in the data folder.
  const std::string data = U16ToUTF8(paths.GetDataFolder());
  if (DIR* stream = data.empty() ? nullptr : ::opendir(data.c_str())) {
    while (const dirent* entry = ::readdir(stream))
      if (IsOwnLogFileName(entry->d_name))
        files.push_back(U16ToUTF8(ApplicationPaths::Join(paths.GetDataFolder(), UTF8ToU16(entry->d_name))));
    ::closedir(stream);
  }
  int narrowed = 0;
  for (const std::string& file : files) narrowed += Narrow(file) ? 1 : 0;
  return narrowed;
}
