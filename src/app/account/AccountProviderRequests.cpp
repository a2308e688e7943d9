// An account's provider requests: its balance, the call rate of a destination and the
// quality rating of a finished call, each on a worker thread of its own and with the
// account's credentials where the template asks for them. Application thread only; the
// requests never touch the account after they started.
#include "app/account/Account.h"
#include "app/account/AccountBalance.h"
#include "app/account/AccountCallQualityRating.h"
#include "app/account/AccountCallRate.h"
#include "app/base/HTTPRequestAsync.h"
#include "app/framework/AppLog.h"

namespace {

// A template that is not http or https is refused before anything starts: the transfer
// library would read a "file:" URL from the local disk.
bool IsFetchable(const std::u16string& urlTemplate, const char16_t* what) {
  if (CHTTPRequestAsync::IsAllowedURL(urlTemplate)) return true;
  LogApp("Account", __LINE__, eLogLevelError, Concat(what, u" : not an http or https URL; nothing sent."));
  return false;
}

// Starts worker with a completion that hands its data to done and deletes the worker.
template <class Fetcher, class Data>
bool StartFetch(Fetcher* worker, std::function<void(Data&)> done) {
  const bool started = worker->Start([done](CWorkerThread& finished) {
    if (done) done(static_cast<Fetcher&>(finished).GetData());
    return true;
  });
  if (!started) delete worker;
  return started;
}

}  // namespace

bool CAccount::StartBalanceRetrieval(const std::u16string& urlTemplate, const std::u16string& currency,
                                     std::function<void(CAccountBalanceData&)> done) {
  if (!IsFetchable(urlTemplate, u"Account balance")) return false;
  return StartFetch(new CAccountBalance(GetPhone(), urlTemplate, username.GetValue(), password.GetValue(), currency),
                    std::move(done));
}

bool CAccount::StartCallRateRetrieval(const std::u16string& urlTemplate, const std::u16string& destination,
                                      const std::u16string& currency, std::function<void(CAccountCallRateData&)> done) {
  if (!IsFetchable(urlTemplate, u"Account call rate")) return false;
  // The fetcher keeps the account alive while it runs.
  return StartFetch(new CAccountCallRate(GetPhone(), this, urlTemplate, destination, currency), std::move(done));
}

bool CAccount::SendCallQualityRating(const std::u16string& urlTemplate, const std::u16string& callIdentifier,
                                     const std::u16string& rating, std::function<void()> done) {
  if (!IsFetchable(urlTemplate, u"Account call quality rating")) return false;
  auto* request = new CAccountCallQualityRating(GetPhone(), urlTemplate, callIdentifier, rating);
  const bool started = request->Start([done](CWorkerThread&) {
    if (done) done();
    return true;
  });
  if (!started) delete request;
  return started;
}
