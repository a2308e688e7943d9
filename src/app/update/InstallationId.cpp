// The installation identifier file.
#include "app/update/InstallationId.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include "app/base/CommonPaths.h"
#include "app/framework/TextConvert.h"

namespace {
bool Valid(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}
}  // namespace

std::u16string GetInstallationId() {
  const std::string path = U16ToUTF8(GetUserDataPath(u"Vorlan5") + u"/installation-id");
  {
    std::ifstream in(path);
    std::string id;
    if (in >> id && Valid(id)) return UTF8ToU16(id);
  }
  unsigned char bytes[16];
  size_t have = 0;
  while (have < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n <= 0) return {};
    have += static_cast<size_t>(n);
  }
  static const char* kHex = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const bool written = ::write(fd, id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::close(fd);
    if (written) ::rename(temporary.c_str(), path.c_str());
  }
  return UTF8ToU16(id);
}
