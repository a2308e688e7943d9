// The skin bundle's name and MIME rules.
#include "app/browser/SkinResource.h"

#include <cctype>
#include <cstring>

namespace browser {
namespace {
struct MimeRow {
  const char* extension;
  const char* mimeType;
};
// Exact, lower-case extensions only: "PNG" is not in the table.
constexpr MimeRow kMimeTable[] = {
    {"html", "text/html"},     {"png", "image/png"},
    {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},      {"css", "text/css"},
    {"js", "text/javascript"}, {"woff", "font/woff"},
    {"woff2", "font/woff2"},   {"map", "application/x-navimap"},
    {"svg", "image/svg+xml"},
};

bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-./:@_", c) != nullptr;
}
}  // namespace

std::optional<SkinResource> ResolveSkinResource(const std::string& path) {
  if (path.size() <= 1) return std::nullopt;
  std::string name = path.substr(1);
  for (char c : name) {
    if (c == '\0' || !IsNameCharacter(c)) return std::nullopt;
  }
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return SkinResource{name + ".html", "text/html"};
  const std::string extension = name.substr(dot + 1);
  for (const MimeRow& row : kMimeTable) {
    if (extension == row.extension) return SkinResource{name, row.mimeType};
  }
  return std::nullopt;
}

bool IsPageCriticalType(const std::string& mimeType) {
  return mimeType == "text/html" || mimeType == "text/css" || mimeType == "text/javascript";
}

std::string ToSkinURI(const std::string& url) {
  static constexpr const char kFile[] = "file://";
  if (url.compare(0, sizeof(kFile) - 1, kFile) != 0) return url;
  return std::string(kSkinScheme) + "://" + url.substr(sizeof(kFile) - 1);
}

}  // namespace browser
