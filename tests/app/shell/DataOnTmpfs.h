// The program's data folder on a small tmpfs, for rows about a disk that says no. The caller
// is in a mount namespace of its own.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "HeadlessProgram.h"
#include "peer/mount_namespace.h"

namespace headless {

// The program's data folder moved onto a tmpfs of 8 MiB with the sandbox's Config.xml in
// it (room for the contact database the program makes there and its write-ahead log);
// unmounted (with a read-only cover) before the sandbox goes: a mount point cannot be
// removed, and the sandbox's removal stopped at it, leaving the folder behind.
class DataOnTmpfs {
 public:
  explicit DataOnTmpfs(const Sandbox& sandbox) : folder_(sandbox.Root() + "/data/Vorlan5") {
    const std::string config = ReadBytes(sandbox.Config());
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700") == 0;
    if (mounted_) WriteBytes(sandbox.Config(), config);
  }
  ~DataOnTmpfs() {
    Writable();
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Folder() const { return folder_; }

  bool Fill() { return peertest::FillFileSystem(folder_); }
  // A read-only bind of the folder over itself: root ignores the mode bits, not this.
  bool ReadOnly() {
    covered_ = ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    return covered_ && ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  // Takes the filler and the read-only cover away again.
  void Writable() {
    if (covered_) ::umount2(folder_.c_str(), MNT_DETACH);
    covered_ = false;
    ::unlink((folder_ + "/filler").c_str());
  }

 private:
  std::string folder_;
  bool mounted_ = false;
  bool covered_ = false;
};

}  // namespace headless
