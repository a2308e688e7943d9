// A ZIP archive read from memory (libzip): the decrypted skin bundle the browser host serves
// the page from. Names are looked up case-insensitively, as the skin tool does not fix a case.
// Immutable once loaded, so any thread may read it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace webkit_ui {

class ZipArchive {
 public:
  // Reads every file entry of the archive; false (and an empty archive) when the bytes are not
  // a ZIP archive libzip can open. Folder entries are skipped.
  bool Load(const uint8_t* data, size_t length);
  bool HasFile(const std::string& name) const;
  // The file's bytes, or nothing when the archive has no file of that name.
  std::optional<std::vector<uint8_t>> ReadFile(const std::string& name) const;
  size_t GetFileCount() const { return files_.size(); }

 private:
  std::map<std::string, std::vector<uint8_t>> files_;  // by lower-case name
};

}  // namespace webkit_ui
