// The skin bundle's ZIP reader over libzip's memory source.
#include "platform/webkit/ui/ZipArchive.h"

#include <zip.h>

#include <cctype>

namespace webkit_ui {
namespace {
std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

bool ZipArchive::Load(const uint8_t* data, size_t length) {
  files_.clear();
  if (!data || length == 0) return false;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, length, 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return false;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return false;
  }
  std::map<std::string, std::vector<uint8_t>> files;
  bool ok = true;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count && ok; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE)) {
      ok = false;
      break;
    }
    std::string name = stat.name;
    if (name.empty() || name.back() == '/') continue;
    std::vector<uint8_t> bytes(stat.size);
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    if (!file) {
      ok = false;
      break;
    }
    zip_int64_t got = stat.size ? zip_fread(file, bytes.data(), stat.size) : 0;
    zip_fclose(file);
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) {
      ok = false;
      break;
    }
    // The first entry of a name stays, as a later duplicate must not replace a checked file.
    files.emplace(Lower(name), std::move(bytes));
  }
  zip_discard(archive);  // frees the source too
  if (!ok) return false;
  files_ = std::move(files);
  return true;
}

bool ZipArchive::HasFile(const std::string& name) const { return files_.count(Lower(name)) != 0; }

std::optional<std::vector<uint8_t>> ZipArchive::ReadFile(const std::string& name) const {
  auto it = files_.find(Lower(name));
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

}  // namespace webkit_ui
