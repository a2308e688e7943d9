// Upload of finished crash reports: each pending report whose user answer (<uuid>.txt) was
// written goes as multipart/form-data to a minidump endpoint ("upload_file_minidump" and
// one field per annotation) and moves to "completed" on a 2xx answer. Blocking; the caller
// runs it on a worker thread.
#pragma once

#include <string>

#include "platform/crash/CrashDatabase.h"

namespace platform::crash {

// The number of reports the endpoint took; nothing is sent with uploads off or no URL.
int UploadPendingReports(CrashDatabase& database, const std::string& url);

}  // namespace platform::crash
