// Posting analytics hits.
#include "app/analytics/GoogleAnalyticsSendThread.h"

#include <sstream>

#include "app/framework/PersistentParser.h"
#include "app/framework/TextConvert.h"

CGoogleAnalyticsSendThread::CGoogleAnalyticsSendThread(std::u16string collectUrl, std::vector<std::u16string> batch,
                                                       std::function<void(CGoogleAnalyticsSendThread*)> done)
    : CWorkerThread(u"Google analytics send thread"), collectUrl_(std::move(collectUrl)), batch_(std::move(batch)),
      done_(std::move(done)) {}

CGoogleAnalyticsSendThread::~CGoogleAnalyticsSendThread() {
  Stop();
  Join();
}

bool CGoogleAnalyticsSendThread::Stop() {
  stop_.store(true);
  return true;
}

void CGoogleAnalyticsSendThread::Run() {
  for (const std::u16string& payload : batch_) {
    if (stop_.load()) break;
    std::istringstream body(U16ToUTF8CString(payload));
    CXMLParser reply;
    CUpDown transfer(this);
    // In clear the hits would tell anyone on the way what the user does; and a collector
    // that never answers must not hold the phone's shutdown for minutes.
    transfer.SetHttpsOnly();
    transfer.SetTimeout(kRequestLimitSeconds);
    transfer.Post(collectUrl_, reply, &body, u"text/plain", u"", u"", 0);
  }
  batch_.clear();
  if (done_) done_(this);
}
