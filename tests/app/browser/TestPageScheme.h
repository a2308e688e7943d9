// The web-view programs' pages: the files of a folder of the source tree, served under a URI
// scheme of the program's own ("/" stands for "/index.html", a path with ".." finds nothing).
// UI process main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace webkit_test {

inline void ServeFolderFile(WebKitURISchemeRequest* request, const std::string& folder) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* contents = nullptr;
  gsize length = 0;
  const std::string file = folder + path;
  if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), "text/html");
  g_object_unref(stream);
}

}  // namespace webkit_test
