// The phone's file paths (ApplicationPaths.h).
#include "app/phone/ApplicationPaths.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "app/base/CommonPaths.h"
#include "app/framework/TextConvert.h"

namespace {

void CreateFolder(const std::u16string& folder) {
  if (folder.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(U16ToUTF8(folder), error);  // a failure shows when a file is opened
}

bool Exists(const std::u16string& path) {
  std::error_code error;
  return std::filesystem::exists(U16ToUTF8(path), error) && !error;
}

}  // namespace

ApplicationPaths::ApplicationPaths(const std::u16string& productFolder, const std::u16string& optionsFile,
                                   const std::u16string& historyFile, const std::u16string& contactsFile,
                                   const std::u16string& zrtpCacheFile, const std::u16string& newMessageSoundFile,
                                   const std::u16string& provisionFile)
    : productFolder_(productFolder),
      optionsFile_(optionsFile),
      historyFile_(historyFile),
      contactsFile_(contactsFile),
      zrtpCacheFile_(zrtpCacheFile),
      newMessageSoundFile_(newMessageSoundFile),
      provisionFile_(provisionFile) {
  dataFolder_ = GetUserDataPath(productFolder);  // created 0700 there
}

void ApplicationPaths::SetDataFolder(const std::u16string& folder) {
  dataFolder_ = folder;
  CreateFolder(dataFolder_);
}

std::u16string ApplicationPaths::Join(const std::u16string& folder, const std::u16string& name) {
  std::u16string out = folder;
  while (!out.empty() && out.back() == u'/') out.pop_back();
  if (!out.empty() && !(!name.empty() && name.front() == u'/')) out += u'/';
  return out + name;
}

std::u16string ApplicationPaths::OptionsFilePath() const { return Join(dataFolder_, optionsFile_.GetValue()); }
std::u16string ApplicationPaths::HistoryServicePath() const { return Join(dataFolder_, historyFile_.GetValue()); }
std::u16string ApplicationPaths::ContactServicePath() const { return Join(dataFolder_, contactsFile_.GetValue()); }
std::u16string ApplicationPaths::ZrtpCachePath() const { return Join(dataFolder_, zrtpCacheFile_.GetValue()); }

std::u16string ApplicationPaths::FindFile(const std::u16string& name) const {
  const std::u16string beside = Join(GetApplicationFolder(), name);
  if (Exists(beside)) return beside;
  return Join(dataFolder_, name);
}

std::u16string ApplicationPaths::CrashReportFolder() const {
  return Join(GetUserDataPath(productFolder_.GetValue()), u"/Crashpad/");
}
