// The plug-in kinds.
#include "app/plugins/ExternalPluginKinds.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "app/base/CommonPaths.h"

// Decides when two plug-in objects stand for the same plug-in, a built-in kind by its option name
// and a vendor one by its library path, and gives the reason why a vendor library is refused.
bool CFirstPartyPlugin::IsSame(const IPlugin& other) const {
  auto* first = dynamic_cast<const CFirstPartyPlugin*>(&other);
  return first != nullptr && first->GetOptionName() == GetOptionName();
}

std::u16string CFirstPartyPlugin::GetLibraryPath() const { return GetPluginLibraryPath(GetLibraryName()); }

bool CThirdPartyPlugin::IsSame(const IPlugin& other) const {
  auto* third = dynamic_cast<const CThirdPartyPlugin*>(&other);
  return third != nullptr && third->libraryPath_ == libraryPath_;
}

std::string VendorLibraryRefusal(const std::string& path) {
  char resolved[PATH_MAX];
  if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr) return "the library cannot be found";
  const std::string file = resolved;
  // Links are already resolved, so the folder is that of the real file: "/opt/x/a.so" gives
  // "/opt/x", and "/a.so" gives "/" rather than an empty path.
  const std::string folder = file.substr(0, file.rfind('/') == 0 ? 1 : file.rfind('/'));
  for (const std::string& p : {file, folder}) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return p + " cannot be examined";
    if (st.st_uid != 0) return p + " does not belong to root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return p + " is writable by group or others";
  }
  return {};
}
