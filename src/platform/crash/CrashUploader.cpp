// The multipart upload of crash reports with libcurl.
#include "platform/crash/CrashUploader.h"

#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace platform::crash {
namespace {

// "key=value" lines of the handler's annotations and "key = value" lines of the user's
// answer; a line without its separator is no field. The answer's notes may span lines: the
// lines after "crashUserNotes = " belong to it.
std::vector<std::pair<std::string, std::string>> Fields(const std::string& path, const std::string& separator) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(separator);
    if (at == std::string::npos || at == 0) {
      if (!fields.empty() && fields.back().first == "crashUserNotes") fields.back().second += "\n" + line;
      continue;
    }
    fields.emplace_back(line.substr(0, at), line.substr(at + separator.size()));
  }
  return fields;
}

size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace

int UploadPendingReports(CrashDatabase& database, const std::string& url) {
  if (url.empty() || !database.GetUploadsEnabled()) return 0;
  std::vector<Report> reports;
  if (!database.GetPendingReports(reports)) return 0;
  int sent = 0;
  for (const Report& report : reports) {
    const std::string base = database.PendingFolder() + "/" + report.uuid;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(base + ".txt", ec)) continue;  // the user has not answered
    CURL* curl = curl_easy_init();
    if (!curl) return sent;
    curl_mime* form = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "upload_file_minidump");
    curl_mime_filedata(part, report.filePath.c_str());
    for (const auto& [key, value] : Fields(base + ".annotations", "=")) {
      part = curl_mime_addpart(form);
      curl_mime_name(part, key.c_str());
      curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED);
    }
    for (const auto& [key, value] : Fields(base + ".txt", " = ")) {
      part = curl_mime_addpart(form);
      curl_mime_name(part, key.c_str());
      curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED);
    }
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // A dump may hold secrets: it goes to the endpoint named, never on a redirect elsewhere.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_mime_free(form);
    curl_easy_cleanup(curl);
    if (status >= 200 && status < 300 && database.RecordUploadComplete(report.uuid, body)) ++sent;
  }
  return sent;
}

}  // namespace platform::crash
