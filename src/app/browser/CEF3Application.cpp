// The browser host's UI-process half: web context and main view, skin bundle and page
// resources, navigation rules, messages to and from the phone, the log forwarding and the
// page's console log file.
#include "app/browser/CEF3Application.h"

#include <errno.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "app/base/CommonPaths.h"
#include "app/base/DesktopHelpers.h"
#include "app/browser/PhoneMessages.h"
#include "app/browser/SkinBundle.h"
#include "app/browser/SkinResource.h"
#include "app/browser/WebProcessLink.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/glue/LibraryWrapper.h"
#include "platform/webkit/web/WebPageHost.h"

namespace {
constexpr const char* kSource = "CEF3Application";
constexpr int kCause = 127;
constexpr int kLogLevel = eLogLevelDebug;

// The number of the next line CloseBrowser prints; process-wide, main thread.
int g_closeAttempt = 1;

std::string Scheme(const std::string& uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string::npos) return "";
  std::string scheme = uri.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// Schemes the view loads itself; every other one is a link for the desktop.
bool IsViewScheme(const std::string& scheme) {
  return scheme == browser::kSkinScheme || scheme == "http" || scheme == "https" || scheme == "about" ||
         scheme == "data" || scheme == "blob";
}

std::u16string UpToNul(const std::u16string& text) { return text.substr(0, text.find(u'\0')); }

// "2026-12-28 10:52:26.042", the local time with the milliseconds.
std::string TimeWithMilliseconds() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int millis =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03d", text, millis);
  return out;
}

// Guards against the log lines that sending a log line writes.
thread_local bool t_forwarding = false;
}  // namespace

CCEF3Application* CreateCEF3Application() {
  auto* host = new CCEF3Application();
  host->AddRef();
  return host;
}

CCEF3Application::CCEF3Application()
    : logger_(std::make_unique<AppLogger>(kLogLevel)), mainThread_(std::this_thread::get_id()),
      self_(std::make_shared<std::atomic<CCEF3Application*>>(this)) {}

CCEF3Application::~CCEF3Application() {
  self_->store(nullptr);
  for (PendingMessage& message : pending_) g_variant_unref(message.tuple);
  logger_->SetSink(nullptr);
  view_.reset();
  archive_.reset();
  if (logFile_) std::fclose(logFile_);
  logger_.reset();
}

void CCEF3Application::AddRef() { references_.fetch_add(1); }

void CCEF3Application::Release() {
  if (references_.fetch_sub(1) == 1) delete this;
}

bool SoftwarePaintAsked() {
  const char* noCompositing = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  return noCompositing && *noCompositing && std::string(noCompositing) != "0";
}

void LeaveGLForSoftwarePaint() {
  if (SoftwarePaintAsked()) ::setenv("GDK_GL", "disable", 0);
}

CDetailedErrorNoAPI CCEF3Application::Initialize(std::vector<CVariant>& /*arguments*/) {
  CDetailedErrorNoAPI error;
  logger_->SetSink([this](const char* file, int line, int level, const std::u16string& message,
                          const std::u16string& category) { ForwardLogLine(file, line, level, message, category); });
  std::u16string folder = GetUserDataPath(u"Vorlan5");
  if (folder.empty() || !CreateFolderPath(folder)) {
    error.Set(kCause, u"Failed to create CEF log directory", EERROR_LAYER_API_DISPATCHER, 1, errno);
    return error;
  }
  if (folder.back() != u'/') folder += u'/';
  // Recreated at every start; when the old one cannot go, the page's lines are not kept.
  const std::u16string logPath = Concat(folder, u"logfile_cef.txt");
  if (::unlink(U16ToUTF8(logPath).c_str()) == 0 || errno == ENOENT) {
    logFile_ = std::fopen(U16ToUTF8(logPath).c_str(), "w");
    if (logFile_) logFilePath_ = logPath;
  }

  webkit_ui::ContextSettings settings;
  settings.skinScheme = browser::kSkinScheme;
  settings.extensionsFolder = U16ToUTF8(JoinPath(GetApplicationFolder(), UTF8ToU16(webkit_web::kWebExtensionFolder)));
  // The web process runs WebKit's program: the extension learns from us where ours lives.
  settings.extensionsData = U16ToUTF8(GetApplicationFolder());
  // Virtual displays without GL paint only in software; WebKit's own switch says so.
  settings.noAcceleration = SoftwarePaintAsked();
  view_ = std::make_unique<webkit_ui::BrowserView>(static_cast<webkit_ui::IBrowserEvents&>(*this));
  view_->Initialize(settings);
  LogApp(kSource, __LINE__, eLogLevelError, u"Set proxy to direct");

  // The engine decrypts and checks the bundle; it is bound only for that.
  {
    XWrapperImp::IPhoneHandler quiet;
    CLibraryWrapper engine(quiet, nullptr);
    if (LoadSkin(error)) initialised_ = true;
  }
  return error;
}

bool CCEF3Application::LoadSkin(CDetailedErrorNoAPI& error) {
  return LoadSkinFrom(GetBundleResourcePath(u"Skin.vs2", u"", u""), GetBundleResourcePath(u"Skin.sgn", u"", u""),
                      error);
}

bool CCEF3Application::LoadSkinFrom(const std::u16string& skinPath, const std::u16string& signaturePath,
                                    CDetailedErrorNoAPI& error) {
  auto archive = std::make_unique<webkit_ui::ZipArchive>();
  if (!browser::LoadSkinBundle(skinPath, signaturePath, browser::BuiltInSkinKeys(), *archive, error)) {
    return false;
  }
  archive_ = std::move(archive);
  return true;
}

void CCEF3Application::Shutdown() {
  if (!initialised_) return;
  archive_.reset();
  initialised_ = false;
  view_.reset();
}

bool CCEF3Application::CreateBrowser(void* parentView) {
  if (!view_) return true;
  view_->CreateMainView(static_cast<GtkWidget*>(parentView));
  return true;
}

void CCEF3Application::OnMainViewCreated() {
  if (sink_) sink_->OnApplicationStarted();
}

bool CCEF3Application::HasBrowser() { return view_ && (view_->HasMainView() || view_->GetPopupCount() > 0); }

void CCEF3Application::OnViewClosing(bool mainView) {
  if (!mainView) return;
  for (PendingMessage& message : pending_) g_variant_unref(message.tuple);
  pending_.clear();
  QuitMessageLoop();
}

bool CCEF3Application::CloseBrowser() {
  while (view_ && view_->HasMainView()) {
    if (view_->TryClose()) break;
    DoMessageLoopWork();
    std::printf("%s, Attempt to destroy CEF3 application: #%d\n", TimeWithMilliseconds().c_str(), g_closeAttempt++);
    std::fflush(stdout);
  }
  return true;
}

void CCEF3Application::SetBrowserFocus(bool focus) {
  if (view_) view_->SetFocus(focus);
}

bool CCEF3Application::LoadURL(const std::u16string& url, const std::u16string& /*text*/) {
  if (view_) view_->LoadURI(browser::ToSkinURI(U16ToUTF8(UpToNul(url))));
  return true;
}

bool CCEF3Application::ShowDevTools() {
  if (view_) view_->ShowInspector();
  return true;
}

bool CCEF3Application::OnContextMenuCommand(int command) {
  if (command == kCommandInspector) return ShowDevTools();
  if (command != kCommandReload) return false;
  if (view_ && view_->HasMainView()) view_->LoadURI(view_->GetURI());
  return true;
}

bool CCEF3Application::RunMessageLoop() {
  webkit_ui::BrowserView::RunLoop();
  return true;
}

bool CCEF3Application::DoMessageLoopWork() {
  webkit_ui::BrowserView::DoLoopWork();
  return true;
}

bool CCEF3Application::QuitMessageLoop() {
  webkit_ui::BrowserView::QuitLoop();
  return true;
}

size_t CCEF3Application::ReadSkinFile(const std::u16string& name, std::vector<uint8_t>& out) {
  if (!archive_) return 0;
  auto bytes = archive_->ReadFile(U16ToUTF8(name));
  if (!bytes) return 0;
  out = std::move(*bytes);
  return out.size();
}

bool CCEF3Application::OnNavigation(const std::string& currentUri, const std::string& requestUri) {
  if (!currentUri.empty()) {
    // Once the page is shown its frames go nowhere else; a reload of the same address does.
    if (currentUri == requestUri) return true;
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"OnBeforeBrowse From: [", currentUri, u"] to [", requestUri, u"]"));
    return false;
  }
  if (IsViewScheme(Scheme(requestUri))) return true;
  OpenExternally(requestUri);
  return false;
}

bool CCEF3Application::OnNewWindow(const std::string& uri) {
  if (IsViewScheme(Scheme(uri))) return true;  // popups of the page are created
  OpenExternally(uri);
  return false;
}

void CCEF3Application::OpenExternally(const std::string& uri) {
  // Any other scheme (a dial link, a file, a local program's) would be handed to whatever the
  // desktop runs for it: those are refused.
  const std::string scheme = Scheme(uri);
  if (scheme == "http" || scheme == "https" || scheme == "mailto") {
    OpenURL(UTF8ToU16(uri));
    return;
  }
  LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Refused to open a link of another scheme: ", uri));
}

bool CCEF3Application::OnSkinRequest(const std::string& uri, const std::string& path, std::vector<uint8_t>& bytes,
                                     std::string& mimeType) {
  auto resource = browser::ResolveSkinResource(path);
  if (!resource) return false;
  if (archive_) {
    if (auto file = archive_->ReadFile(resource->fileName)) {
      bytes = std::move(*file);
      mimeType = resource->mimeType;
      return true;
    }
  }
  if (!browser::IsPageCriticalType(resource->mimeType)) return false;
  if (view_) view_->StopLoading();
  LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Failed to load skin file: ", uri));
  // The request is answered first; the modal alert runs from the loop's next turn.
  g_idle_add(
      [](gpointer) -> gboolean {
        ShowAlert(u"", u"Failed to load skin file!");
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return false;
}

void CCEF3Application::OnPageMessage(const std::string& name, GVariant* parameters) {
  if (name == browser::kConsoleMessageName) {
    WriteConsoleLine(parameters);
    return;
  }
  std::vector<CVariant> arguments = browser::TupleToArguments(parameters);
  if (sink_) sink_->OnProcessMessage(UTF8ToU16(name), arguments);
}

void CCEF3Application::WriteConsoleLine(GVariant* parameters) {
  if (!logFile_ || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(isis)"))) return;
  gint32 level = 0, line = 0;
  const gchar* source = nullptr;
  const gchar* text = nullptr;
  g_variant_get(parameters, "(i&si&s)", &level, &source, &line, &text);
  WriteLogFile("console level " + std::to_string(level) + " " + source + ":" + std::to_string(line) + ": " + text);
}

void CCEF3Application::WriteLogFile(const std::string& text) {
  if (!logFile_) return;
  std::fprintf(logFile_, "[%s] %s\n", TimeWithMilliseconds().c_str(), text.c_str());
  std::fflush(logFile_);
}

void CCEF3Application::OnLoadFinished(const std::string& uri, const std::string& error) {
  WriteLogFile(error.empty() ? "Loaded " + uri : "Failed to load " + uri + ": " + error);
  if (pageLoaded_) return;
  pageLoaded_ = true;
  std::vector<PendingMessage> pending = std::move(pending_);
  pending_.clear();
  for (PendingMessage& message : pending) {
    if (view_) {
      view_->SendMessageToPage(message.name, message.tuple);
    } else {
      g_variant_unref(message.tuple);
    }
  }
}

void CCEF3Application::OnWebProcessTerminated(int reason) {
  const std::string line = "RenderProcessTerminated with status: " + std::to_string(reason);
  LogApp(kSource, __LINE__, eLogLevelError, UTF8ToU16(line));
  WriteLogFile(line);
  // The phone lived in that process: the program does not go on without it.
  std::fflush(nullptr);
  std::_Exit(1);
}

bool CCEF3Application::SendPhoneMessage(const std::u16string& name, const std::vector<CVariant>& arguments) {
  if (!view_ || !view_->HasMainView()) return false;
  GVariant* tuple = browser::ArgumentsToTuple(arguments);
  if (!tuple) return false;
  if (pageLoaded_) return view_->SendMessageToPage(U16ToUTF8(name), tuple);
  // Kept for the page in the order sent; a start that never loads keeps no more than these.
  constexpr size_t kMaxPending = 1000;
  if (pending_.size() >= kMaxPending) {
    g_variant_unref(g_variant_ref_sink(tuple));
    return false;
  }
  pending_.push_back({U16ToUTF8(name), g_variant_ref_sink(tuple)});
  return true;
}

void CCEF3Application::ForwardLogLine(const char* file, int line, int level, const std::u16string& message,
                                      const std::u16string& category) {
  if (t_forwarding) return;
  std::vector<CVariant> arguments{UTF8ToU16(file ? file : ""), CVariant::FromLong(line), CVariant::FromLong(level),
                                  message, category};
  if (std::this_thread::get_id() == mainThread_) {
    t_forwarding = true;
    SendPhoneMessage(u"onlogmessage", arguments);
    t_forwarding = false;
    return;
  }
  // WebKit is reached from the main thread only: the line is sent from the loop's next turn.
  struct Posted {
    std::shared_ptr<std::atomic<CCEF3Application*>> host;
    std::vector<CVariant> arguments;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        if (CCEF3Application* host = posted->host->load()) {
          t_forwarding = true;
          host->SendPhoneMessage(u"onlogmessage", posted->arguments);
          t_forwarding = false;
        }
        return G_SOURCE_REMOVE;
      },
      new Posted{self_, std::move(arguments)}, [](gpointer data) { delete static_cast<Posted*>(data); });
}
