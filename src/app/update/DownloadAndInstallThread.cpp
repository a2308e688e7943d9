// The installer download.
#include "app/update/DownloadAndInstallThread.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <system_error>
#include <vector>

#include "app/base/CommonPaths.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {
constexpr const char* kSource = "DownloadAndInstallThread";

// An output stream over a file descriptor the download owns.
class FdBuffer : public std::streambuf {
 public:
  explicit FdBuffer(int fd) : fd_(fd) {}
  bool Failed() const { return failed_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    std::streamsize written = 0;
    while (written < count) {
      ssize_t n = ::write(fd_, data + written, static_cast<size_t>(count - written));
      if (n <= 0) {
        failed_ = true;
        return written;
      }
      written += n;
    }
    return written;
  }
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    char byte = static_cast<char>(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  int fd_;
  bool failed_ = false;
};
}  // namespace

CDownloadAndInstallThread::CDownloadAndInstallThread(std::u16string url, Progress progress, std::function<void()> done)
    : CWorkerThread(u"Download and install thread"), url_(std::move(url)),
      path_(JoinPath(GetPrivateFolder(), u"Update.pkg")), progress_(std::move(progress)), done_(std::move(done)) {
  auto* error = new CDetailedError();
  error->AddRef();
  error_ = TRefCountPtr<CDetailedError>::Adopt(error);
}

CDownloadAndInstallThread::~CDownloadAndInstallThread() {
  cancelRequested.store(true);
  abortRequested.store(true);
  Join();
}

std::u16string CDownloadAndInstallThread::GetPrivateFolder() {
  // A fixed name in the shared temporary folder could be prepared by another user (a link
  // to a file of the victim's, or a file swapped in after the download); a folder only this
  // process may enter cannot.
  static std::once_flag once;
  static std::u16string folder;
  std::call_once(once, [] {
    std::string pattern = U16ToUTF8(JoinPath(GetTemporaryFolder(), u"Vorlan5-update-XXXXXX"));
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr) folder = UTF8ToU16(buffer.data());
  });
  return folder;
}

void CDownloadAndInstallThread::Fail(const std::u16string& text, eErrorLayer_tag layer, int layerCode) {
  error_->Set(127, text, layer, layerCode, 0);
}

void CDownloadAndInstallThread::Run() {
  const std::string path = U16ToUTF8(path_);
  std::error_code ec;
  if (GetPrivateFolder().empty()) {
    Fail(u"No private download folder", EERROR_LAYER_API_DISPATCHER, 5);
  } else if ((void)std::filesystem::symlink_status(path, ec), ec && ec != std::errc::no_such_file_or_directory) {
    Fail(UTF8ToU16(ec.message()), EERROR_LAYER_API_DISPATCHER, 5);
  } else if ((void)std::filesystem::remove(path, ec), ec) {
    Fail(UTF8ToU16(ec.message()), EERROR_LAYER_API_DISPATCHER, 5);
  } else {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      LogApp(kSource, __LINE__, eLogLevelInfo, Concat(u"Cannot open installer file ", path_));
      Fail(u"Invalid file", EERROR_LAYER_API_DISPATCHER, 5);
    } else {
      FdBuffer buffer(fd);
      std::ostream out(&buffer);
      int64_t result = 0;
      {
        CUpDown transfer(this);
        transfer.SetHttpsOnly();
        result = transfer.Get(url_, &out, u"", u"", 0);
      }
      const bool closed = ::close(fd) == 0;
      if (cancelRequested.load()) {
        // Cancelled: no failure is reported, and the partial file stays.
      } else if (buffer.Failed() || !closed) {
        // A full disk must not pass for a complete download: the file would be cut short.
        LogApp(kSource, __LINE__, eLogLevelInfo, Concat(u"Cannot write installer file ", path_));
        Fail(u"Cannot write installer file", EERROR_LAYER_API_DISPATCHER, 5);
      } else if (result != 200) {
        LogApp(kSource, __LINE__, eLogLevelInfo,
               Concat(u"Download of a new version (", url_, u") failed with response code - ", result));
        Fail(u"HTTP error", EERROR_LAYER_HTTP, static_cast<int>(result));
      }
    }
  }
  if (done_) done_();
}

int CDownloadAndInstallThread::OnProgress(uint64_t done, uint64_t total) {
  int64_t percent = 0;
  if (total > 0) {
    percent = static_cast<int64_t>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
    if (percent >= 100) return 0;
  }
  if (percent != lastPercent_.load() && !cancelRequested.load()) {
    if (progress_) progress_(percent);
    lastPercent_.store(percent);
  }
  return 0;
}
