// The crash reporter: database, handler start, the user's answers and the uploads.
#include "app/options/CrashReporter.h"

#include <unistd.h>

#include <cstdio>

#include "app/features/PhoneServices.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/glue/LibraryWrapper.h"
#include "platform/crash/CrashHandler.h"
#include "platform/crash/CrashUploader.h"

namespace {
const char kRelease[] = "5.6.13";

void Error(int line, const std::u16string& text) { LogApp(__FILE__, line, eLogLevelError, text); }

// The path without its last extension (an extension is a dot in the last path element that
// does not start it).
std::string RemoveFinalExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (dot == std::string::npos || dot <= start) return path;
  return path.substr(0, dot);
}
}  // namespace

std::string CCrashReporter::DefaultUploadURL() { return VORLAN_CRASH_UPLOAD_URL; }

CCrashReporter::CCrashReporter(CPhone* phone, const std::u16string& folder, const std::string& uploadURL)
    : phone_(phone), uploadURL_(uploadURL), databasePath_(U16ToUTF8(folder.substr(0, folder.find(u'\0')))) {
  auto database = std::make_unique<platform::crash::CrashDatabase>(databasePath_);
  if (!database->IsValid()) {
    Error(__LINE__, u"Failed to initialize Crashpad database.");
    return;
  }
  database_ = std::move(database);
  if (!database_->GetPendingReports(pending_))
    Error(__LINE__, u"Could not retrieve the pending reports from the Crashpad database.");
}

CCrashReporter::~CCrashReporter() { WaitForUploads(); }

void CCrashReporter::WaitForUploads() {
  if (uploader_.joinable()) uploader_.join();
}

void CCrashReporter::StartHandler(const AppLogger* logger) {
  platform::crash::Annotations annotations{{"sentry[release]", kRelease}};
  if (logger && logger->IsStarted()) annotations["upload_file_logfile"] = U16ToUTF8(logger->GetFileName());
  if (!platform::crash::InstallCrashHandler(databasePath_, annotations)) {
    Error(__LINE__, u"Could not start the Crashpad handler.");
    return;
  }
  // The handling process is this one: the shell installs the same handler over the same
  // database when it hears its id.
  if (IPhoneServices* services = GetPhoneServices(phone_))
    services->SendMessageToApplication(u"starthandlingcrashes", {CVariant::FromLong(getpid())});
  if (!database_ || uploadURL_.empty() || !database_->GetUploadsEnabled() || uploader_.joinable()) return;
  uploader_ = std::thread(
      [database = database_.get(), url = uploadURL_] { platform::crash::UploadPendingReports(*database, url); });
}

void CCrashReporter::ProcessPendingReports(bool upload, bool allowContact, const std::u16string& email,
                                           const std::u16string& notes) {
  if (!database_) return;
  for (const platform::crash::Report& report : pending_) {
    if (!upload) {
      if (!database_->SkipReportUpload(report.uuid))
        Error(__LINE__, u"Could not skip the crash report with a dump file named " + UTF8ToU16(report.filePath) + u".");
      continue;
    }
    const std::string name = RemoveFinalExtension(report.filePath) + ".txt";
    std::FILE* file = std::fopen(name.c_str(), "w");
    if (!file) {
      Error(__LINE__, u"Could not open the crash report annotation file named " + UTF8ToU16(name) + u" for writing.");
      continue;
    }
    const std::string lines[] = {std::string("allowContact = ") + (allowContact ? "1" : "0"),
                                 "contactEmail = " + U16ToUTF8(email), "crashUserNotes = " + U16ToUTF8(notes)};
    for (const std::string& line : lines) {
      std::fputs(line.c_str(), file);
      std::fputc('\n', file);
      std::fflush(file);
    }
    std::fclose(file);
  }
  pending_.clear();
}
