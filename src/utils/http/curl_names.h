// Printable names of libcurl's result codes for log lines of the transfer manager and the
// fetch requests. Pure functions, any thread.
#pragma once

namespace qtx::utils {

// The enumerator name of a CURLcode ("CURLE_OK", "CURLE_COULDNT_CONNECT", ...); an empty
// text for values outside the table.
const char* CurlCodeName(int code);

}  // namespace qtx::utils
