// CAccountCallQualityRating: sends the user's rating of a finished call to the provider, one
// HTTP GET of a URL template expanded with the call's identifier and the rating; the reply is
// fetched and dropped, nothing is reported. Made, started and destroyed on the application
// thread; the request runs on its own worker thread, which alone touches the URL meanwhile.
#pragma once

#include <string>

#include "app/framework/RefCount.h"
#include "app/framework/WorkerThread.h"

class CAccountCallQualityRating : public CPhoneAwareClass, public CWorkerThread {
 public:
  // "${CALL_IDENTIFIER}" and "${RATING}" of urlTemplate take the percent-encoded values. The
  // thread is not started.
  CAccountCallQualityRating(CPhone* phone, const std::u16string& urlTemplate, const std::u16string& callIdentifier,
                            const std::u16string& rating);
  ~CAccountCallQualityRating() override;

  // Worker thread: the GET; a URL that is not http or https is not sent.
  void Run() override;
  bool Stop() override { return false; }

  const std::u16string& GetURL() const { return url_; }

 private:
  std::u16string url_;
};
