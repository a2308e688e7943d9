// CUpdate: the update object behind the phone's "updateApplication": the server's reply to
// an update check (status, texts, versions, force flag, download URLs, change log) and the
// methods "checkForUpdates", "downloadUpdates", "cancelDownload" and "beginInstall". The
// checks and the download run on worker threads; everything else, every event and every
// completion, on the application thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/PropertyArray.h"
#include "app/framework/PropertyEnum.h"

class CCheckForUpdatesThread;
class CDownloadAndInstallThread;

class CUpdate : public CPersistent, public CAPIObject, public IResettable {
 public:
  enum EInstallerType : int {
    EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_UNKNOWN = 0,
    EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_EXE = 1,
    EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_MSI = 2,
    EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_RPM = 3,
    EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_DEB = 4,
    EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_TAR = 5,
    EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_PKG = 6,
    EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_DMG = 7,
  };
  struct CPropertyInstallerTypeStrings {
    static const TEnumTuples& ENUMTuples();
  };

  class CDownloadURL : public CPersistent, public CAPIObject {
   public:
    CDownloadURL();
    using CPersistent::Persist;
    void Persist(PropertyBag& bag, bool save) override;
    CPropertyString url;
    TPropertyTextEnum<CPropertyInstallerTypeStrings, EInstallerType, EUPDATE_DOWNLOAD_URL_INSTALLER_TYPE_UNKNOWN>
        installerType;
  };

  class CChangelog : public CPersistent, public CAPIObject {
   public:
    CChangelog();
    using CPersistent::Persist;
    void Persist(PropertyBag& bag, bool save) override;
    CPropertyString version;
    CPropertyString datetime;
    CPropertyString content;
  };

  class CDownloadURLs : public TPropertyArray<CDownloadURL>, public CAPIObject {
   public:
    CDownloadURLs();
    using CPersistent::Persist;
    void Persist(PropertyBag& bag, bool save) override;
    void Reset() override { DeleteAll(); }
    void MethodItemAt(TAPIMethodContext& context);
  };

  class CChangelogs : public TPropertyArray<CChangelog>, public CAPIObject {
   public:
    CChangelogs();
    using CPersistent::Persist;
    void Persist(PropertyBag& bag, bool save) override;
    void Reset() override { DeleteAll(); }
    void MethodItemAt(TAPIMethodContext& context);
  };

  CUpdate();
  ~CUpdate() override;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;

  bool CheckForUpdates();
  // False while a download runs, for a URL that is not https, or when it cannot start.
  bool DownloadUpdates(const std::u16string& url);
  void CancelDownload();
  // Verifies the package, opens its content and fires "shutdown"; false when nothing was
  // opened (logged at level 2).
  bool BeginInstall(const std::u16string& path);

  void SetTestFlag() { testFlag_ = true; }
  bool GetTestFlag() const { return testFlag_; }
  bool IsDownloading() const { return download_ != nullptr; }
  // The SHA-256 fingerprint (hex) of the one certificate a package may be signed with; the
  // build's by default.
  void SetSigningFingerprint(const std::string& hex) { signingFingerprint_ = hex; }
  // The page a test-update check offers; the build's by default.
  void SetTestPage(const std::u16string& url) { testPage_ = url; }
  // The check's address: the update base, path and query.
  std::u16string GetCheckUrl() const;

  void MethodCheckForUpdates(TAPIMethodContext& context);
  void MethodDownloadUpdates(TAPIMethodContext& context);
  void MethodCancelDownload(TAPIMethodContext& context);
  void MethodBeginInstall(TAPIMethodContext& context);

  CPropertyIntegerBase<int> status{0};
  CPropertyString statusText;
  CPropertyString build;
  CPropertyString version;
  CPropertyString libraryVersion;
  CPropertyString os;
  CPropertyBoolean forceUpdate{false};
  CDownloadURLs downloadURLs;
  CChangelogs changelogs;

 private:
  void OnCheckDone(CCheckForUpdatesThread* check);
  void OnDownloadDone();
  void FireDownloadProgress(int64_t percent);

  uint64_t group_;  // every completion and progress job carries it
  bool testFlag_ = false;
  std::u16string baseUrl_;   // the update server's origin
  std::u16string testPage_;  // what test mode reports as the download
  std::string signingFingerprint_;
  std::vector<std::unique_ptr<CCheckForUpdatesThread>> checks_;  // running checks
  std::unique_ptr<CDownloadAndInstallThread> download_;          // the current download
};

CAPIClass* GetUpdateClass(uint64_t typeKey);
CAPIClass* GetUpdateDownloadURLsClass(uint64_t typeKey);
CAPIClass* GetUpdateDownloadURLClass(uint64_t typeKey);
CAPIClass* GetUpdateChangelogsClass(uint64_t typeKey);
CAPIClass* GetUpdateChangelogClass(uint64_t typeKey);
