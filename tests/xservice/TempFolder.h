// A temporary folder of one test, made with mkdtemp in TMPDIR and removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

#include "peer/temp_folder.h"

struct Folder {
  Folder() : path(peertest::MakeTempFolder("vorlan-xsvc")) {}
  ~Folder() { peertest::RemoveTempFolder(path); }
  std::string File8(const char* name) const { return path + "/" + name; }
  std::u16string File(const char* name) const {
    std::string p = File8(name);
    return std::u16string(p.begin(), p.end());
  }
  std::string path;
};
