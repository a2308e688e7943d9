// Which file of the skin bundle a page request names, and its MIME type. The page's own
// resources are served only from the bundle, under a URI scheme of our own; the shell's
// "file:///" addresses map onto it. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>

namespace browser {

// The scheme the skin bundle is served under; never a scheme a link or a dial string uses.
inline constexpr const char* kSkinScheme = "vorlan-skin";

struct SkinResource {
  std::string fileName;  // the bundle's file name, without the leading "/"
  std::string mimeType;
};

// The request path ("/index.html") → the bundle file and its type. Nothing for a path of one
// character or less, a character outside letters, digits and "-./:@_" (so any "%" escape), or an
// extension outside the table; a name without extension is its ".html" file.
std::optional<SkinResource> ResolveSkinResource(const std::string& path);

// A missing file of these types stops the page and raises the alert; images and fonts do not.
bool IsPageCriticalType(const std::string& mimeType);

// "file:///x" → "vorlan-skin:///x"; any other address is given back unchanged.
std::string ToSkinURI(const std::string& url);

}  // namespace browser
