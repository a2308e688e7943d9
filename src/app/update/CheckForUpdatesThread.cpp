// The update check's GET.
#include "app/update/CheckForUpdatesThread.h"

CCheckForUpdatesThread::CCheckForUpdatesThread(std::u16string url, std::function<void(CCheckForUpdatesThread*)> done)
    : CWorkerThread(u"Check for updates thread"), url_(std::move(url)), done_(std::move(done)) {}

CCheckForUpdatesThread::~CCheckForUpdatesThread() {
  abortRequested.store(true);
  Join();
}

void CCheckForUpdatesThread::Run() {
  if (url_.empty()) {
    // A build that names no update server has nobody to ask: the check fails as a malformed
    // address does, without opening the HTTP library and its TLS libraries for a request
    // that is never sent (they would stay in the idle process).
    result_ = 3;  // libcurl's "URL malformed"
  } else {
    CUpDown transfer(this);
    // The reply decides what the user is offered to install: it comes over https only.
    transfer.SetHttpsOnly();
    result_ = transfer.Get(url_, reply_, u"", u"", 0);
  }
  if (done_) done_(this);
}
