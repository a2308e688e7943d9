// The engine's file wrapper: one C stream with the path it was opened from, 64-bit offsets,
// and path-level remove, rename and stat. Never throws or logs; used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/stat.h>

namespace qtx::utils {

class File {
 public:
  File() = default;
  // Opens when both are given; otherwise, or when fopen fails, the wrapper stays closed.
  File(const char* path, const char* mode);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // False for a null argument, a failed fopen, or a wrapper that is still open (its stream
  // would otherwise be lost).
  bool Open(const char* path, const char* mode);
  // -1 when closed; otherwise fclose's result, and the wrapper is closed with an empty path.
  int Close();
  bool IsOpen() const { return handle_ != nullptr; }
  bool IsClosed() const { return handle_ == nullptr; }
  FILE* Handle() const { return handle_; }
  std::string GetPath() const { return path_; }

  size_t Read(void* buffer, size_t length);         // 0 when closed
  size_t Write(const void* buffer, size_t length);  // 0 when closed
  int Flush();                                      // -1 when closed
  int64_t Tell();                                   // -1 when closed
  bool Seek(int64_t offset, int origin);            // false when closed or on failure
  // Length in bytes, the position unchanged; -1 when closed or on failure.
  int64_t Size();

  // Path operations: -1 (or null) for a null argument, otherwise the C library's result.
  static FILE* OpenFile(const char* path, const char* mode);
  static int Remove(const char* path);
  static int Rename(const char* from, const char* to);
  static int Stat(const char* path, struct stat* status);

 private:
  FILE* handle_ = nullptr;  // owned
  std::string path_;        // of the open that succeeded; empty when closed
};

}  // namespace qtx::utils
