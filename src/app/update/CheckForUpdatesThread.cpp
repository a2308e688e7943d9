// The update check's GET.
#include "app/update/CheckForUpdatesThread.h"

CCheckForUpdatesThread::CCheckForUpdatesThread(std::u16string url, std::function<void(CCheckForUpdatesThread*)> done)
    : CWorkerThread(u"Check for updates thread"), url_(std::move(url)), done_(std::move(done)) {}

CCheckForUpdatesThread::~CCheckForUpdatesThread() {
  abortRequested.store(true);
  Join();
}

void CCheckForUpdatesThread::Run() {
  {
    CUpDown transfer(this);
    // The reply decides what the user is offered to install: it comes over https only.
    transfer.SetHttpsOnly();
    result_ = url_.empty() ? 3 /* libcurl's "URL malformed" */ : transfer.Get(url_, reply_, u"", u"", 0);
  }
  if (done_) done_(this);
}
