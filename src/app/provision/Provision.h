// CProvision: the phone's provisioning object ("provision"): the provisioning servers and
// the preference loaded from Provision.xml, the error record every exchange fills, and the
// two exchanges (a provisioning run over the server list, a provider account request), each
// on a worker thread whose completion runs on the application thread. Application thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/base/DetailedError.h"
#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/ProviderProvisionRequest.h"
#include "app/framework/RefCount.h"
#include "app/framework/WorkerThread.h"
#include "app/provision/ProvisionPreference.h"
#include "app/provision/ProvisionURLs.h"

class CXMLParser;

class CProvision : public CPhoneAwareClass, public CPersistent, public CAPIObject, public IResettable {
 public:
  class CProvisionThread;
  class CProviderProvisionThread;

  explicit CProvision(CPhone* phone);
  // Cancels the transfers still running and waits for their threads; completions still
  // queued afterwards find the object gone and only delete their workers.
  ~CProvision() override;
  CProvision(const CProvision&) = delete;
  CProvision& operator=(const CProvision&) = delete;

  using CPersistent::Persist;
  // "base_urls" and "options" (the preference), the layout of Provision.xml.
  void Persist(PropertyBag& bag, bool save) override;
  // Empties the server list and resets the preference; error and flags stay.
  void Reset() override;

  // A provisioning run over the server list; false when the list is empty, a run is in
  // flight or its worker did not start.
  bool Apply();
  // One provider account request; false while one is in flight or when its worker did not
  // start.
  bool AddProviderProvision(const std::u16string& name, const std::u16string& username, const std::u16string& password,
                            const std::u16string& url);
  // Applies a reply; the outcome is left in the error record.
  void ApplyProvision(CXMLParser& document, bool provider);

  CProvisionURLs& GetURLs() { return urls_; }
  CProvisionPreference& GetPreference() { return preference_; }
  CDetailedError& GetError() { return *error_; }
  bool IsProvisioned() const { return provisioned_; }
  bool IsRunning() const { return provisionWorker_ != nullptr; }
  bool IsProviderRunning() const { return providerWorker_ != nullptr; }

  // The login's credentials (the provisioning options); empty without a phone.
  std::u16string LoginUser() const;
  std::u16string LoginPassword() const;

  // API methods.
  void MethodApply(TAPIMethodContext& context);
  void MethodAddProviderProvision(TAPIMethodContext& context);

  bool provisioned_ = false;  // a run ended without error; never cleared

 protected:
  // Starts worker with done; a seam for tests that make the start fail.
  virtual bool StartWorker(CWorkerThread& worker, CWorkerThread::Completion done);

 private:
  bool StartProvisionWorker(size_t index);
  bool OnProvisionFinished(CProvisionThread& worker);
  bool OnProviderProvisionFinished(CProviderProvisionThread& worker);
  void FireFinished(const std::u16string& url, int failed);
  // The completion bound to this object while it lives.
  template <class W>
  CWorkerThread::Completion Bind(bool (CProvision::*completion)(W&));

  CProvisionURLs urls_;
  CProvisionPreference preference_;
  TRefCountPtr<CDetailedError> error_;
  CProvisionThread* provisionWorker_ = nullptr;         // not owning; cleared by its completion
  CProviderProvisionThread* providerWorker_ = nullptr;  // not owning; cleared by its completion
  // Shared with every completion handed out; reset first in the destructor, so that a
  // completion still queued then sees the object gone.
  std::shared_ptr<CProvision*> alive_;
  // The provider request of the worker in flight (its name and credentials for the reply).
  std::unique_ptr<ProviderProvisionRequest> providerRequest_;
};

CAPIClass* GetProvisionClass(uint64_t typeKey);
