// A temporary folder of one test, made with mkdtemp and removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

struct Folder {
  Folder() {
    char pattern[] = "/tmp/vorlan-xsvc-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string File8(const char* name) const { return path + "/" + name; }
  std::u16string File(const char* name) const {
    std::string p = File8(name);
    return std::u16string(p.begin(), p.end());
  }
  std::string path;
};
