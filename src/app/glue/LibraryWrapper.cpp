// The library wrapper and the application logger (LibraryWrapper.h).
#include "app/glue/LibraryWrapper.h"

#include "app/framework/LocalTime.h"
#include "app/framework/TextConvert.h"
#include "app/glue/Binding.h"
#include "app/glue/EngineTable.h"
#include "app/glue/GlueFunctions.h"
#include "app/glue/LogFileTrim.h"

namespace {
const char kSource[] = "LibraryWrapper";

void Log(const char16_t* text) { LogMessage(kSource, 0, eLogLevelDebug, text, u"V:APP"); }
}  // namespace

CLibraryDestroyedLogger::~CLibraryDestroyedLogger() { Log(u"Library wrapper destroyed."); }

CLibraryWrapper::CLibraryWrapper(XWrapperImp::IPhoneHandler& handler, void* context) {
  XWrapperImp::BindEngine(&handler, context);
  try {
    Log(u"Library wrapper created.");
  } catch (...) {
    XWrapperImp::UnbindEngine();
    throw;
  }
  XWrapperImp::SetErrorCodeMode(true);
}

CLibraryWrapper::~CLibraryWrapper() {
  Log(u"Library wrapper destruction started");
  XWrapperImp::UnbindEngine();
}

int64_t CLibraryWrapper::PollEvents() { return XWrapperImp::PollEvents(); }

AppLogger::AppLogger(int level) : level_(level) { Install(); }

AppLogger::AppLogger(int level, Sink sink) : level_(level), sink_(std::move(sink)) { Install(); }

AppLogger::~AppLogger() {
  Stop();
  SetAppLogTarget(nullptr);
}

void AppLogger::Install() {
  auto target = std::make_shared<AppLogTarget>();
  target->level = level_;
  target->sink = sink_;
  SetAppLogTarget(std::move(target));
}

void AppLogger::SetSink(Sink sink) {
  sink_ = std::move(sink);
  Install();
}

void AppLogger::SetLevel(int level) {
  level_ = level;
  Install();
}

bool AppLogger::Start(const std::u16string& folder) {
  if (started_) return true;
  std::u16string path = folder;
  if (path.empty() || path.back() != u'/') path += u'/';
  const std::u16string name = FormatTimeTemplate(GetLocalTimeNow(), u"logfile_{YYYY}-{MM}-{DD}_{HH}-{NN}-{SS}.txt");
  const std::string folderUtf8 = U16ToUTF8(path);
  path += name;
  fileName_ = path;  // kept also when the engine refuses the file
  if (XWrapperImp::Engine().At(XWrapperImp::CEngineTable::kConfigureLog) == nullptr) return false;
  const std::string utf8 = U16ToUTF8(path);
  // Every start has a file of its own: those of earlier starts, oldest first, make room for
  // the new one within the folder's bound. Only in a folder named for the log.
  const std::vector<std::string> removed =
      folder.empty() ? std::vector<std::string>()
                     : TrimLogFiles(folderUtf8, U16ToUTF8(name), kLogFileBytes, kLogFolderBytes);
  // Bounded, so that no one (a client of the API among them) can fill the disk while the
  // owner debugs: past kLogFileBytes the file becomes the old one (the one before is dropped)
  // and a new one starts.
  const std::string old = utf8.substr(0, utf8.size() - 4) + ".old.txt";
  started_ = XWrapperImp::Engine().ConfigureLog(utf8.c_str(), old.c_str(), level_, kLogFileBytes, 0) == 0;
  if (!removed.empty()) {
    std::u16string list;
    for (const std::string& file : removed) list += (list.empty() ? u"" : u", ") + UTF8ToU16(file);
    LogMessage(kSource, __LINE__, eLogLevelInfo, u"Log files of earlier starts removed (oldest first): " + list,
               u"V:APP");
  }
  return started_;
}

void AppLogger::Stop() {
  if (!started_) return;
  XWrapperImp::Engine().CloseLog();
  started_ = false;
}
