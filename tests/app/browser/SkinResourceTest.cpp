// The skin bundle's request-path rules: which file a page request names and its MIME type.
#include <gtest/gtest.h>

#include "app/browser/SkinResource.h"

namespace browser {
namespace {

// Checks three rules for page requests: turning a path into a file name and MIME type, picking the
// types that count as critical, and rewriting file addresses to the skin scheme. The path rule
// runs from a table in which a null fileName marks a request that must resolve to nothing;
// mimeType is then not compared.
struct PathRow {
  const char* path;
  const char* fileName;  // null: no resource
  const char* mimeType;
};

TEST(SkinResourceTest, PathToFileAndType) {
  // A resolved name loses its leading slash, and the last dot decides the type: "/p.js.map" goes
  // by "map", not by "js".
  const PathRow rows[] = {
      {"/index.html", "index.html", "text/html"},
      {"/", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"/main", "main.html", "text/html"},  // no extension: its ".html" file
      {"/img/logo.png", "img/logo.png", "image/png"},
      {"/img/logo.PNG", nullptr, nullptr},  // the table is lower case only
      {"/a.jpg", "a.jpg", "image/jpeg"},
      {"/a.jpeg", "a.jpeg", "image/jpeg"},
      {"/a.gif", "a.gif", "image/gif"},
      {"/s.css", "s.css", "text/css"},
      {"/p.js", "p.js", "text/javascript"},
      {"/f.woff", "f.woff", "font/woff"},
      {"/f.woff2", "f.woff2", "font/woff2"},
      {"/p.js.map", "p.js.map", "application/x-navimap"},
      {"/i.svg", "i.svg", "image/svg+xml"},
      {"/data.json", nullptr, nullptr},
      {"/empty.", nullptr, nullptr},
      {"/a%20b.html", nullptr, nullptr},
      {"/a b.html", nullptr, nullptr},
      {"/../etc/passwd", nullptr, nullptr},  // no extension in the table after the last "."
      {"/x@y_z-1:2.html", "x@y_z-1:2.html", "text/html"},
      {"/q.html?x=1", nullptr, nullptr},
  };
  for (const PathRow& row : rows) {
    SCOPED_TRACE(row.path);
    auto resource = ResolveSkinResource(row.path);
    // Leaves before the comparisons below, which would read the empty optional and the null
    // pointers.
    if (!row.fileName) {
      EXPECT_FALSE(resource.has_value());
      continue;
    }
    ASSERT_TRUE(resource.has_value());
    EXPECT_EQ(resource->fileName, row.fileName);
    EXPECT_EQ(resource->mimeType, row.mimeType);
  }
}

TEST(SkinResourceTest, OnlyPagesScriptsAndStyleSheetsAreCritical) {
  EXPECT_TRUE(IsPageCriticalType("text/html"));
  EXPECT_TRUE(IsPageCriticalType("text/css"));
  EXPECT_TRUE(IsPageCriticalType("text/javascript"));
  EXPECT_FALSE(IsPageCriticalType("image/png"));
  EXPECT_FALSE(IsPageCriticalType("font/woff2"));
}

TEST(SkinResourceTest, FileAddressesMapOntoTheSkinScheme) {
  // Only the scheme changes and the three slashes stay; an address already in the skin scheme
  // comes back as it is, so mapping twice does no harm.
  EXPECT_EQ(ToSkinURI("file:///index.html"), "vorlan-skin:///index.html");
  EXPECT_EQ(ToSkinURI("https://example.org/"), "https://example.org/");
  EXPECT_EQ(ToSkinURI("vorlan-skin:///a.css"), "vorlan-skin:///a.css");
}

}  // namespace
}  // namespace browser
