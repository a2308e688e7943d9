// libsrtp2 opened on first use: the functions of it this program calls are defined in
// srtp_library.cpp and forwarded to the library, which the first call (the first SRTP
// session's srtp_init) opens; code calls them as <srtp2/srtp.h> declares. A library that
// cannot be opened answers srtp_err_status_fail (no session is made) and the log says why.
// Any thread.
#pragma once

namespace qtx::platform {

// Whether a call opened libsrtp2; opens nothing.
bool SrtpLoaded();

}  // namespace qtx::platform
