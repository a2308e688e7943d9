// The crash report database on the file system.
#include "platform/crash/CrashDatabase.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform::crash {

namespace fs = std::filesystem;

namespace {
const char kSettingsFile[] = "/settings";
const char kUploadsKey[] = "uploads_enabled=";
}  // namespace

CrashDatabase::CrashDatabase(const std::string& folder) : folder_(folder) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  if (folder_.empty()) return;
  std::error_code ec;
  for (const std::string& f : {folder_, PendingFolder(), CompletedFolder()}) {
    fs::create_directories(f, ec);
    if (!fs::is_directory(f, ec)) return;
    // Dumps hold the process's memory: only the user may read them.
    fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  valid_ = true;
}

bool CrashDatabase::GetPendingReports(std::vector<Report>& reports) const {
  if (!valid_) return false;
  std::error_code ec;
  fs::directory_iterator it(PendingFolder(), ec);
  if (ec) return false;
  std::vector<Report> found;
  for (const fs::directory_entry& entry : it) {
    if (entry.path().extension() != ".dmp" || !entry.is_regular_file(ec)) continue;
    found.push_back({entry.path().stem().string(), entry.path().string()});
  }
  reports.insert(reports.end(), found.begin(), found.end());
  return true;
}

bool CrashDatabase::GetUploadsEnabled() const {
  std::ifstream in(folder_ + kSettingsFile);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(kUploadsKey, 0) == 0) return line.substr(sizeof kUploadsKey - 1) == "1";
  return false;
}

bool CrashDatabase::SetUploadsEnabled(bool enabled) {
  if (!valid_) return false;
  const std::string path = folder_ + kSettingsFile;
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << kUploadsKey << (enabled ? "1" : "0") << "\n";
    if (!out.flush()) return false;
  }
  std::error_code ec;
  // The user's choice is the user's alone, as the reports beside it are.
  fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  if (ec) return false;
  fs::rename(temporary, path, ec);
  return !ec;
}

bool CrashDatabase::MoveToCompleted(const std::string& uuid, const std::string& marker, const std::string& markerText) {
  // A uuid comes from a file name of "pending": nothing that could leave the folder.
  if (!valid_ || uuid.empty() || uuid.find('/') != std::string::npos || uuid == "." || uuid == "..") return false;
  std::error_code ec;
  const fs::path dump = fs::path(PendingFolder()) / (uuid + ".dmp");
  if (!fs::is_regular_file(dump, ec)) return false;
  for (const char* extension : {".annotations", ".txt"}) {
    const fs::path side = fs::path(PendingFolder()) / (uuid + extension);
    if (fs::exists(side, ec)) fs::rename(side, fs::path(CompletedFolder()) / side.filename(), ec);
  }
  fs::rename(dump, fs::path(CompletedFolder()) / dump.filename(), ec);
  if (ec) return false;
  const fs::path markerPath = fs::path(CompletedFolder()) / (uuid + marker);
  std::ofstream out(markerPath, std::ios::trunc);
  out << markerText;
  if (!out.flush()) return false;
  // The server's answer beside the report is the user's alone, as the report is.
  fs::permissions(markerPath, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  return !ec;
}

bool CrashDatabase::SkipReportUpload(const std::string& uuid) {
  return MoveToCompleted(uuid, ".skipped", "uploads disabled\n");
}

bool CrashDatabase::RecordUploadComplete(const std::string& uuid, const std::string& answer) {
  return MoveToCompleted(uuid, ".uploaded", answer);
}

}  // namespace platform::crash
