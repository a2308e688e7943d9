// The file wrapper over stdio with 64-bit positions.
#include "utils/base/file.h"

#include <sys/types.h>

namespace qtx::utils {

static_assert(sizeof(off_t) == 8, "file offsets are 64-bit");

File::File(const char* path, const char* mode) { Open(path, mode); }

File::~File() { Close(); }

bool File::Open(const char* path, const char* mode) {
  if (!path || !mode || handle_) return false;
  FILE* handle = std::fopen(path, mode);
  if (!handle) return false;
  handle_ = handle;
  path_ = path;
  return true;
}

int File::Close() {
  if (!handle_) return -1;
  const int result = std::fclose(handle_);
  handle_ = nullptr;
  path_.clear();
  return result;
}

size_t File::Read(void* buffer, size_t length) {
  if (!handle_ || !buffer) return 0;
  return std::fread(buffer, 1, length, handle_);
}

size_t File::Write(const void* buffer, size_t length) {
  if (!handle_ || !buffer) return 0;
  return std::fwrite(buffer, 1, length, handle_);
}

int File::Flush() { return handle_ ? std::fflush(handle_) : -1; }

int64_t File::Tell() { return handle_ ? static_cast<int64_t>(ftello(handle_)) : -1; }

bool File::Seek(int64_t offset, int origin) {
  if (!handle_) return false;
  return fseeko(handle_, static_cast<off_t>(offset), origin) == 0;
}

int64_t File::Size() {
  if (!handle_) return -1;
  const off_t here = ftello(handle_);
  if (here < 0) return -1;
  if (fseeko(handle_, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(handle_);
  if (fseeko(handle_, here, SEEK_SET) != 0) return -1;
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

FILE* File::OpenFile(const char* path, const char* mode) {
  return (path && mode) ? std::fopen(path, mode) : nullptr;
}

int File::Remove(const char* path) { return path ? std::remove(path) : -1; }

int File::Rename(const char* from, const char* to) {
  return (from && to) ? std::rename(from, to) : -1;
}

int File::Stat(const char* path, struct stat* status) {
  return (path && status) ? ::stat(path, status) : -1;
}

}  // namespace qtx::utils
