// libcurl opened on first use. The curl_* functions this program calls are defined in
// curl_library.cpp and reach libcurl through the table below; code keeps calling them as
// declared in <curl/curl.h>. When libcurl cannot be opened they answer as libcurl does when
// it cannot start (no handle, CURLE_FAILED_INIT, CURLM_INTERNAL_ERROR), and the first call
// logs why. Any thread.
#pragma once

#include <string>

namespace qtx::platform {

// Whether libcurl is open now (a call has opened it); opens nothing.
bool CurlLibraryLoaded();

// Opens libcurl if no call did yet; false, with why, when it cannot be opened or lacks an
// entry point this program calls.
bool LoadCurlLibrary(std::string& why);

}  // namespace qtx::platform
