// The update object: the reply's objects, the check, the download and the install.
#include "app/update/Update.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cstdlib>

#include "app/base/CommonPaths.h"
#include "app/base/DetailedError.h"
#include "app/base/Execute.h"
#include "app/base/Placeholders.h"
#include "app/framework/APIClass.h"
#include "app/framework/APIProvider.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/PropertyBag.h"
#include "app/framework/TextConvert.h"
#include "app/update/CheckForUpdatesThread.h"
#include "app/update/DownloadAndInstallThread.h"
#include "app/update/InstallationId.h"
#include "app/update/PackageSignature.h"

#ifndef VORLAN_UPDATE_BASE_URL
#define VORLAN_UPDATE_BASE_URL ""
#endif
#ifndef VORLAN_UPDATE_TEST_PAGE
#define VORLAN_UPDATE_TEST_PAGE ""
#endif
#ifndef VORLAN_UPDATE_SIGNING_SHA256
#define VORLAN_UPDATE_SIGNING_SHA256 ""
#endif

namespace {
constexpr const char* kSource = "Update";
constexpr char16_t kBuildText[] = u"Vorlan5 5.6.13 for Linux 64bit";
constexpr char16_t kOsText[] = u"Linux";
constexpr int kOutOfRange = 12;

bool IsHttps(const std::u16string& url) {
  return url.size() > 8 && (url.compare(0, 8, u"https://") == 0 || url.compare(0, 8, u"HTTPS://") == 0);
}

// The update server: the environment's VORLAN_UPDATE_URL (https only), else the build's.
std::u16string UpdateBase() {
  if (const char* env = std::getenv("VORLAN_UPDATE_URL")) {
    std::u16string url = UTF8ToU16(env);
    if (IsHttps(url)) return url;
    LogApp(kSource, __LINE__, eLogLevelError, u"VORLAN_UPDATE_URL is not an https address; the build's is used");
  }
  return UTF8ToU16(VORLAN_UPDATE_BASE_URL);
}

TRefCountPtr<CDetailedError> NewError() {
  auto* error = new CDetailedError();
  error->AddRef();
  return TRefCountPtr<CDetailedError>::Adopt(error);
}

void Fire(const std::vector<CVariant>& arguments) {
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackPhone, arguments);
}

template <class List>
void ItemAt(List& list, TAPIMethodContext& context) {
  if (int code = context.CheckArguments(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) {
    context.result = CVariant(code);
    return;
  }
  const uint64_t index = context.arguments[0].GetNumber();
  auto* item = index < list.GetCount() ? list.GetAt(static_cast<size_t>(index)) : nullptr;
  const int code = item ? 0 : kOutOfRange;
  CAPIProviderManager::GetInstance().ExecuteCallback(
      context.provider, context.arguments[1],
      {CVariant(code), item ? CVariant::ScriptHandle(item->GetIdentity()) : CVariant()});
  context.result = CVariant(code);
}
}  // namespace

const TEnumTuples& CUpdate::CPropertyInstallerTypeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"exe", 1}, {u"msi", 2}, {u"rpm", 3}, {u"deb", 4},
                                    {u"tar", 5}, {u"pkg", 6}, {u"dmg", 7}};
  return table;
}

CUpdate::CDownloadURL::CDownloadURL() : CAPIObject(GetUpdateDownloadURLClass(APITypeKey<CDownloadURL>())) {}

void CUpdate::CDownloadURL::Persist(PropertyBag& bag, bool save) {
  url.Persist(bag, u"url", save, false);
  installerType.Persist(bag, u"installer_type", save, false);
  CPersistent::Persist(bag, save);
}

CUpdate::CChangelog::CChangelog() : CAPIObject(GetUpdateChangelogClass(APITypeKey<CChangelog>())) {}

void CUpdate::CChangelog::Persist(PropertyBag& bag, bool save) {
  version.Persist(bag, u"version", save, false);
  datetime.Persist(bag, u"datetime", save, false);
  content.Persist(bag, u"content", save, false);
  CPersistent::Persist(bag, save);
}

CUpdate::CDownloadURLs::CDownloadURLs() : CAPIObject(GetUpdateDownloadURLsClass(APITypeKey<CDownloadURLs>())) {}

void CUpdate::CDownloadURLs::Persist(PropertyBag& bag, bool save) {
  PersistItems(bag, u"download_url", save);
  CPersistent::Persist(bag, save);
}

void CUpdate::CDownloadURLs::MethodItemAt(TAPIMethodContext& context) { ItemAt(*this, context); }

CUpdate::CChangelogs::CChangelogs() : CAPIObject(GetUpdateChangelogsClass(APITypeKey<CChangelogs>())) {}

void CUpdate::CChangelogs::Persist(PropertyBag& bag, bool save) {
  PersistItems(bag, u"change_log", save);
  CPersistent::Persist(bag, save);
}

void CUpdate::CChangelogs::MethodItemAt(TAPIMethodContext& context) { ItemAt(*this, context); }

CUpdate::CUpdate()
    : CAPIObject(GetUpdateClass(APITypeKey<CUpdate>())), group_(NewTimerGroupKey()), baseUrl_(UpdateBase()),
      testPage_(UTF8ToU16(VORLAN_UPDATE_TEST_PAGE)), signingFingerprint_(VORLAN_UPDATE_SIGNING_SHA256) {}

CUpdate::~CUpdate() {
  // The threads first (each ends at its transfer's next progress call), then their jobs:
  // a completion or progress job must not reach a destroyed update object.
  download_.reset();
  checks_.clear();
  RemoveTimerEventsByGroup(group_);
}

void CUpdate::Persist(PropertyBag& bag, bool save) {
  status.Persist(bag, u"status", save, false);
  statusText.Persist(bag, u"text", save, false);
  build.Persist(bag, u"build", save, false);
  version.Persist(bag, u"version", save, false);
  libraryVersion.Persist(bag, u"library_version", save, false);
  os.Persist(bag, u"os", save, false);
  forceUpdate.Persist(bag, u"force_update", save, false);
  downloadURLs.CPersistent::Persist(bag, u"download_urls", save, false);
  changelogs.CPersistent::Persist(bag, u"change_logs", save, false);
  CPersistent::Persist(bag, save);
}

void CUpdate::Reset() {
  status = CPropertyIntegerBase<int>(0);
  statusText = CPropertyString();
  build = CPropertyString();
  version = CPropertyString();
  libraryVersion = CPropertyString();
  os = CPropertyString();
  forceUpdate = CPropertyBoolean(false);
  downloadURLs.Reset();
  changelogs.Reset();
}

std::u16string CUpdate::GetCheckUrl() const {
  if (baseUrl_.empty()) return {};
  std::u16string url = baseUrl_ + u"/versions/check_for_updates?build={build}&id={id}&os={os}";
  ReplacePlaceholders(url, u"{id}", GetInstallationId(), u"{build}", U16URLEncode(kBuildText), u"{os}",
                      U16URLEncode(kOsText));
  return url;
}

bool CUpdate::CheckForUpdates() {
  Reset();
  const uint64_t group = group_;
  auto check = std::make_unique<CCheckForUpdatesThread>(GetCheckUrl(), [this, group](CCheckForUpdatesThread* done) {
    CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
        [this, done] { OnCheckDone(done); }, std::chrono::milliseconds(0), group, u"Update check completion");
  });
  if (!check->Start()) return false;
  checks_.push_back(std::move(check));
  return true;
}

void CUpdate::OnCheckDone(CCheckForUpdatesThread* check) {
  auto it = std::find_if(checks_.begin(), checks_.end(), [check](const auto& c) { return c.get() == check; });
  if (it == checks_.end()) return;
  std::unique_ptr<CCheckForUpdatesThread> owned = std::move(*it);
  checks_.erase(it);
  owned->Join();

  TRefCountPtr<CDetailedError> error = NewError();
  auto fail = [&](const std::u16string& log, const std::u16string& text, eErrorLayer_tag layer, int code, int fifth) {
    LogApp(kSource, __LINE__, eLogLevelError, log);
    error->Set(127, text, layer, code, 0);
    Fire({CVariant(u"update_check"), CVariant(u""), CVariant(0), CVariant::FromBool(false), CVariant(fifth),
          CVariant(error.Get())});
  };
  const int64_t result = owned->GetResult();
  if (result != 200) {
    fail(Concat(u"Check for updates : HTTP response code - ", result), u"HTTP error", EERROR_LAYER_HTTP,
         static_cast<int>(result), 8);
    return;
  }
  _xmlNode* root = owned->GetReply().GetRootElement();
  std::u16string rootName;
  if (root != nullptr && root->name != nullptr)
    rootName = U16ToLower(UTF8ToU16(reinterpret_cast<const char*>(root->name)));
  if (rootName != u"updates") {
    fail(u"Check for updates : invalid XML data", u"Invalid XML data", EERROR_LAYER_API_DISPATCHER, 10, 1);
    return;
  }
  // Overlapping checks: each loads its own reply into a clean object, never on top of another's.
  Reset();
  CPropertyBag bag(owned->GetReply(), u"", true);
  Persist(bag, false);
  std::u16string url = downloadURLs.GetCount() > 0 ? downloadURLs.GetAt(0)->url.GetValue() : std::u16string();
  std::u16string offered = version.GetValue();
  bool available = false;
  if (testFlag_) {
    url = testPage_;
    offered = u"5.3.8";
  }
  if (testFlag_ || status.GetValue() == 0) {
    if (url.empty() || offered.empty()) {
      fail(u"Check for updates : invalid data provided", u"Invalid parameters", EERROR_LAYER_API_DISPATCHER, 3, 1);
      return;
    }
    available = true;
  }
  Fire({CVariant(u"update_check"), CVariant(url), CVariant(0), CVariant::FromBool(available), CVariant(offered),
        CVariant(error.Get())});
}

bool CUpdate::DownloadUpdates(const std::u16string& url) {
  if (download_) return false;
  // The file is what "beginInstall" may open next: it comes over https only.
  if (!IsHttps(url)) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Download of a new version refused: the address is not https");
    return false;
  }
  const uint64_t group = group_;
  auto& scheduler = CAPIProviderManager::GetInstance().GetScheduler();
  download_ = std::make_unique<CDownloadAndInstallThread>(
      url,
      [this, group, &scheduler](int64_t percent) {
        // The providers hear of progress on the application thread only.
        scheduler.AddEventIn([this, percent] { FireDownloadProgress(percent); }, std::chrono::milliseconds(0), group,
                             u"Update download progress");
      },
      [this, group, &scheduler] {
        scheduler.AddEventIn([this] { OnDownloadDone(); }, std::chrono::milliseconds(0), group,
                             u"Update download completion");
      });
  if (!download_->Start()) {
    download_.reset();
    return false;
  }
  return true;
}

void CUpdate::FireDownloadProgress(int64_t percent) {
  if (!download_ || download_->cancelRequested.load()) return;
  Fire({CVariant(u"update_download"), CVariant(download_->GetFilePath()), CVariant::FromLong(percent),
        CVariant::FromBool(false), CVariant(0), CVariant(download_->GetError())});
}

void CUpdate::OnDownloadDone() {
  std::unique_ptr<CDownloadAndInstallThread> done = std::move(download_);
  if (!done) return;
  done->Join();
  if (done->cancelRequested.load()) return;
  Fire({CVariant(u"update_download"), CVariant(done->GetFilePath()), CVariant::FromLong(done->GetLastPercent()),
        CVariant::FromBool(true), CVariant(0), CVariant(done->GetError())});
}

void CUpdate::CancelDownload() {
  if (download_) download_->cancelRequested.store(true);
}

bool CUpdate::BeginInstall(const std::u16string& path) {
  // Downloaded code is never run unchecked: only a package signed by the build's own
  // certificate is opened, and what is opened is the content that was verified.
  VerifiedPackage package = VerifyPackage(U16ToUTF8(path), signingFingerprint_);
  if (!package.ok) {
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Install of ", path, u" refused: ", UTF8ToU16(package.failure)));
    return false;
  }
  const std::string copy = WritePrivateCopy(package.content, U16ToUTF8(GetTemporaryFolder()));
  if (copy.empty()) {
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Install of ", path, u" failed: no private copy"));
    return false;
  }
  if (!qtx::Execute(u"xdg-open", {UTF8ToU16(copy)}, false, nullptr)) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Install: xdg-open could not be started");
    return false;
  }
  Fire({CVariant(u"shutdown"), CVariant(), CVariant(), CVariant::FromBool(true)});
  return true;
}

void CUpdate::MethodCheckForUpdates(TAPIMethodContext& context) {
  context.result = CVariant(CheckForUpdates() ? 0 : 1);
}

void CUpdate::MethodDownloadUpdates(TAPIMethodContext& context) {
  if (int code = context.CheckArguments(1, {CVariant::STRING})) {
    context.result = CVariant(code);
    return;
  }
  if (download_) {
    context.result = CVariant(11);
    return;
  }
  context.result = CVariant(DownloadUpdates(context.arguments[0].GetText()) ? 0 : 1);
}

void CUpdate::MethodCancelDownload(TAPIMethodContext&) { CancelDownload(); }

void CUpdate::MethodBeginInstall(TAPIMethodContext& context) {
  if (int code = context.CheckArguments(1, {CVariant::STRING})) {
    context.result = CVariant(code);
    return;
  }
  BeginInstall(context.arguments[0].GetText());
}

namespace {
template <class T, class M>
void AddReadOnly(CAPIClass* c, const char16_t* name, M T::*member) {
  c->AddProperty(name, new CAccessorBasic<T, M>(member, eAccessReadOnly));
}

template <class T>
CAccessorCustom<T>* Getter(std::function<CVariant(T&)> get) {
  return new CAccessorCustom<T>(
      [get](T& t, TAPIGetterContext& context) {
        context.result = get(t);
        return true;
      },
      nullptr);
}
}  // namespace

CAPIClass* GetUpdateClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CUpdate;
  AddReadOnly(c, u"status", &T::status);
  AddReadOnly(c, u"statusText", &T::statusText);
  AddReadOnly(c, u"build", &T::build);
  AddReadOnly(c, u"version", &T::version);
  AddReadOnly(c, u"libraryVersion", &T::libraryVersion);
  AddReadOnly(c, u"os", &T::os);
  AddReadOnly(c, u"forceUpdate", &T::forceUpdate);
  c->AddProperty(u"downloadURLList",
                 Getter<T>([](T& t) { return CVariant::ScriptHandle(t.downloadURLs.GetIdentity()); }));
  c->AddProperty(u"changelogList", Getter<T>([](T& t) { return CVariant::ScriptHandle(t.changelogs.GetIdentity()); }));
  c->AddMethod(u"checkForUpdates", new CMethod<T>(&T::MethodCheckForUpdates));
  c->AddMethod(u"downloadUpdates", new CMethod<T>(&T::MethodDownloadUpdates));
  c->AddMethod(u"cancelDownload", new CMethod<T>(&T::MethodCancelDownload));
  c->AddMethod(u"beginInstall", new CMethod<T>(&T::MethodBeginInstall));
  AddCommonMethods<T>(c);
  return c;
}

CAPIClass* GetUpdateDownloadURLsClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CUpdate::CDownloadURLs;
  c->AddProperty(u"count", Getter<T>([](T& t) { return CVariant::FromSize(t.GetCount()); }));
  c->AddMethod(u"itemAt", new CMethod<T>(&T::MethodItemAt), {IndexAt(0)});
  AddCommonMethods<T>(c);
  return c;
}

CAPIClass* GetUpdateDownloadURLClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CUpdate::CDownloadURL;
  AddReadOnly(c, u"url", &T::url);
  c->AddProperty(u"installerType",
                 Getter<T>([](T& t) { return CVariant(static_cast<int>(t.installerType.GetValue())); }));
  AddCommonMethods<T>(c);
  return c;
}

CAPIClass* GetUpdateChangelogsClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CUpdate::CChangelogs;
  c->AddProperty(u"count", Getter<T>([](T& t) { return CVariant::FromSize(t.GetCount()); }));
  c->AddMethod(u"itemAt", new CMethod<T>(&T::MethodItemAt), {IndexAt(0)});
  AddCommonMethods<T>(c);
  return c;
}

CAPIClass* GetUpdateChangelogClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CUpdate::CChangelog;
  AddReadOnly(c, u"version", &T::version);
  AddReadOnly(c, u"datetime", &T::datetime);
  AddReadOnly(c, u"content", &T::content);
  AddCommonMethods<T>(c);
  return c;
}
