// The balance of the user's account with a provider, fetched over HTTP: CAccountBalance is the
// fetcher (a worker thread that expands a URL template with the credentials and the currency
// and reads the provider's XML reply), CAccountBalanceData the result as an API object
// ("amount", "currency", "minutes", "error"). The fetcher is made, started and destroyed on
// the application thread; during the fetch only its worker thread touches the data object,
// which is handed to the application once the fetch has ended.
#pragma once

#include <string>

#include "app/base/DetailedError.h"
#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/framework/WorkerThread.h"

class CAccountBalanceData : public TRefCount, public CPersistent, public CAPIObject, public IResettable {
 public:
  // Three empty texts and a cleared error record.
  CAccountBalanceData();
  CAccountBalanceData(const std::u16string& amountText, const std::u16string& currencyText,
                      const std::u16string& minutesText);

  using CPersistent::Persist;
  // Loading reads "amount", "currency" and "minutes" (a missing child keeps its value);
  // nothing is ever saved.
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;

  // The texts exactly as the provider wrote them; nothing is parsed as a number.
  CPropertyString amount;
  CPropertyString currency;
  CPropertyString minutes;
  TRefCountPtr<CDetailedError> error;  // the outcome of the fetch, always the same record
};

CAPIClass* GetAccountBalanceDataClass(uint64_t typeKey);

class CAccountBalance : public CPhoneAwareClass, public CWorkerThread {
 public:
  // "${USERNAME}", "${PASSWORD}" and "${CURRENCY}" of urlTemplate take the percent-encoded
  // values. The thread is not started.
  CAccountBalance(CPhone* phone, const std::u16string& urlTemplate, const std::u16string& user,
                  const std::u16string& password, const std::u16string& currency);
  ~CAccountBalance() override;

  // Worker thread: the fetch; its outcome is in the data object. Only http and https URLs
  // are fetched.
  void Run() override;
  // A fetch cannot be interrupted.
  bool Stop() override { return false; }

  // The expanded URL; it carries the password, so it is never logged as it stands.
  const std::u16string& GetURL() const { return url_; }
  // Read it once the fetch has ended; a reference may outlive the fetcher.
  CAccountBalanceData& GetData() const { return *data_; }

 private:
  std::u16string url_;
  std::u16string user_;
  std::u16string password_;
  std::u16string currency_;
  TRefCountPtr<CAccountBalanceData> data_;
};
