// CCrashReporter: the crash-handler options' record of the crash-report database. It lists
// the reports earlier runs left pending, starts the crash handler of this process with its
// annotations, tells the host which process handles crashes, writes the user's answer beside
// each report, and sends answered reports on a worker thread. Application thread, but for
// the upload worker, which touches only the database folder.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash/CrashDatabase.h"

class AppLogger;
class CPhone;

class CCrashReporter {
 public:
  // phone: receives "starthandlingcrashes" through its host; may be null. uploadURL: the
  // minidump endpoint; the build's own by default, empty in test builds.
  CCrashReporter(CPhone* phone, const std::u16string& folder, const std::string& uploadURL = DefaultUploadURL());
  ~CCrashReporter();
  CCrashReporter(const CCrashReporter&) = delete;
  CCrashReporter& operator=(const CCrashReporter&) = delete;

  static std::string DefaultUploadURL();

  bool HasDatabase() const { return database_ != nullptr; }
  platform::crash::CrashDatabase* GetDatabase() { return database_.get(); }
  bool HasPendingReports() const { return !pending_.empty(); }
  // Installs the handler with "sentry[release]" and, while logger writes a file, that file as
  // "upload_file_logfile"; then sends the reports the user answered when uploads are on.
  void StartHandler(const AppLogger* logger);
  // upload false skips every pending report; true writes its answer file "<dump>.txt".
  void ProcessPendingReports(bool upload, bool allowContact, const std::u16string& email, const std::u16string& notes);
  // Waits for the upload worker, if one runs.
  void WaitForUploads();

 private:
  CPhone* phone_;
  std::string uploadURL_;
  std::unique_ptr<platform::crash::CrashDatabase> database_;  // none when it could not be opened
  std::vector<platform::crash::Report> pending_;              // read once, at construction
  std::string databasePath_;
  std::thread uploader_;
};
