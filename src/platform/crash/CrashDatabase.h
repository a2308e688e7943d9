// platform::crash::CrashDatabase: the folder of crash reports. "pending" holds the reports
// the handler wrote (<uuid>.dmp with <uuid>.annotations beside it, and <uuid>.txt once the
// user's answer was written), "completed" those skipped or uploaded, and "settings" the
// upload switch. Used on one thread at a time; the handler writes into "pending" on its own.
#pragma once

#include <string>
#include <vector>

namespace platform::crash {

struct Report {
  std::string uuid;
  std::string filePath;  // the dump file
};

class CrashDatabase {
 public:
  // Opens the database at folder, creating its folders when missing; IsValid() says whether
  // that worked.
  explicit CrashDatabase(const std::string& folder);

  bool IsValid() const { return valid_; }
  const std::string& GetFolder() const { return folder_; }
  std::string PendingFolder() const { return folder_ + "/pending"; }
  std::string CompletedFolder() const { return folder_ + "/completed"; }

  // The pending reports by uuid; false when the folder cannot be listed.
  bool GetPendingReports(std::vector<Report>& reports) const;
  bool GetUploadsEnabled() const;
  bool SetUploadsEnabled(bool enabled);
  // Moves the report to "completed", marked skipped (<uuid>.skipped): it is never uploaded.
  bool SkipReportUpload(const std::string& uuid);
  // Moves an uploaded report to "completed", marked with the server's answer (<uuid>.uploaded).
  bool RecordUploadComplete(const std::string& uuid, const std::string& answer);

 private:
  bool MoveToCompleted(const std::string& uuid, const std::string& marker, const std::string& markerText);
  std::string folder_;
  bool valid_ = false;
};

}  // namespace platform::crash
