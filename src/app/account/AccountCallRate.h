// What a call to one destination costs, asked of the provider over HTTP: CAccountCallRate is
// the fetcher (the balance fetch with the destination and the currency in its URL),
// CAccountCallRateData the result as an API object ("price", "currency", "destination",
// "error"). Threads as for the balance: made, started and destroyed on the application
// thread, the data object handed to the application once the fetch has ended.
#pragma once

#include <string>

#include "app/base/DetailedError.h"
#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/framework/WorkerThread.h"

class CAccountCallRateData : public TRefCount, public CPersistent, public CAPIObject, public IResettable {
 public:
  // Empty price and currency for the destination asked for.
  explicit CAccountCallRateData(const std::u16string& destinationText);
  CAccountCallRateData(const std::u16string& priceText, const std::u16string& currencyText,
                       const std::u16string& destinationText);

  using CPersistent::Persist;
  // Loading reads "price" and "currency"; the destination is never read from a reply, and
  // nothing is ever saved.
  void Persist(PropertyBag& bag, bool save) override;
  // The price back to empty; currency and destination stay.
  void Reset() override;

  CPropertyString price;
  CPropertyString currency;
  CPropertyString destination;
  TRefCountPtr<CDetailedError> error;  // the outcome of the fetch, always the same record
};

CAPIClass* GetAccountCallRateDataClass(uint64_t typeKey);

class CAccountCallRate : public CPhoneAwareClass, public CWorkerThread {
 public:
  // "${DESTINATION}" and "${CURRENCY}" of urlTemplate take the percent-encoded values. kept
  // (may be null) is held for the fetcher's whole life and used for nothing else. The thread
  // is not started.
  CAccountCallRate(CPhone* phone, TRefCount* kept, const std::u16string& urlTemplate,
                   const std::u16string& destination, const std::u16string& currency);
  ~CAccountCallRate() override;

  // Worker thread: the fetch. Only http and https URLs are fetched.
  void Run() override;
  bool Stop() override { return false; }

  const std::u16string& GetURL() const { return url_; }
  CAccountCallRateData& GetData() const { return *data_; }

 private:
  std::u16string url_;
  std::u16string currency_;
  TRefCountPtr<TRefCount> kept_;
  TRefCountPtr<CAccountCallRateData> data_;
};
