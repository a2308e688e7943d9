// ApplicationPaths: where the phone's per-user files live: the data folder and the names of
// the options file, the stores, the ZRTP cache, the new-message sound and the provisioning
// file. Built by the phone, its data folder moved by the "config-path" command line; every
// component asks it for full paths. Application thread.
#pragma once

#include <string>

#include "app/base/DetailedError.h"
#include "app/framework/Property.h"

class ApplicationPaths {
 public:
  // The names in field order; the data folder becomes the per-user data path of the
  // product folder, created (private to the user) when missing.
  ApplicationPaths(const std::u16string& productFolder, const std::u16string& optionsFile,
                   const std::u16string& historyFile, const std::u16string& contactsFile,
                   const std::u16string& zrtpCacheFile, const std::u16string& newMessageSoundFile,
                   const std::u16string& provisionFile);

  // Takes the folder as given and creates it with any missing parent (an empty text creates
  // nothing); a folder that cannot be created stays the data folder all the same.
  void SetDataFolder(const std::u16string& folder);
  const std::u16string& GetDataFolder() const { return dataFolder_; }

  std::u16string OptionsFilePath() const;
  std::u16string HistoryServicePath() const;
  std::u16string ContactServicePath() const;
  std::u16string ZrtpCachePath() const;
  std::u16string ProvisionFilePath() const { return FindFile(provisionFile_.GetValue()); }
  // The application folder's file when it exists, else the data folder's (existing or
  // not). The current working directory is never searched: a file planted there would be
  // taken for the user's own (a "Provision.xml" would provision accounts).
  std::u16string FindFile(const std::u16string& name) const;
  // Under the product's data path; does not follow SetDataFolder.
  std::u16string CrashReportFolder() const;

  // folder and name with one "/" between them: every trailing "/" of the folder goes, and
  // none is added after an empty folder or before a name that starts with one.
  static std::u16string Join(const std::u16string& folder, const std::u16string& name);

 private:
  std::u16string dataFolder_;
  CPropertyString productFolder_;
  CPropertyString optionsFile_;
  CPropertyString historyFile_;
  CPropertyString contactsFile_;
  CPropertyString zrtpCacheFile_;
  CPropertyString newMessageSoundFile_;  // read by the chat options' sound
  CPropertyString provisionFile_;
};

// The engine's protocol code (ProtoType_tag) as the account protocol code.
inline eAccountProtocol_tag ToAccountProtocol(int engineProtocol) { return AccountProtocolFromEngine(engineProtocol); }
