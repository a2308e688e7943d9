// The provisioning object: construction and end, Provision.xml, starting the two exchanges
// and their completions on the application thread.
#include "app/provision/Provision.h"

#include "app/account/OptionEnums.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/UpDown.h"
#include "app/options/root/Options.h"
#include "app/provision/ProvisionPhone.h"
#include "app/provision/ProvisionThreads.h"

namespace {

constexpr char16_t kGeneralError[] = u"General error";

void SetGeneralError(CDetailedError& error) { error.Set(127, kGeneralError, EERROR_LAYER_APPLICATION, 1, 0); }

void SetHTTPError(CDetailedError& error, int64_t result) {
  error.Set(127, u"HTTP error", EERROR_LAYER_HTTP, static_cast<int>(result), 0);
}

}  // namespace

IProvisionPhone* GetProvisionPhone(CPhone* phone) { return dynamic_cast<IProvisionPhone*>(GetPhoneServices(phone)); }

CProvision::CProvision(CPhone* phone)
    : CPhoneAwareClass(phone), CAPIObject(GetProvisionClass(APITypeKey<CProvision>())),
      error_(MakeCounted<CDetailedError>()), alive_(std::make_shared<CProvision*>(this)) {
  Reset();
  SetGeneralError(*error_);
}

CProvision::~CProvision() {
  alive_.reset();
  // A transfer held open by its server would keep the phone's end waiting for CUpDown's own
  // limit of ten minutes: the workers end at their next progress report instead.
  if (provisionWorker_) provisionWorker_->Abort();
  if (providerWorker_) providerWorker_->Abort();
  if (provisionWorker_) provisionWorker_->Join();
  if (providerWorker_) providerWorker_->Join();
}

void CProvision::Persist(PropertyBag& bag, bool save) {
  LogApp("Provision", __LINE__, eLogLevelDebug, u"Persisting provisioning.");
  urls_.CPersistent::Persist(bag, u"base_urls", save, false);
  preference_.CPersistent::Persist(bag, u"options", save, false);
  CPersistent::Persist(bag, save);
}

void CProvision::Reset() {
  LogApp("Provision", __LINE__, eLogLevelDebug, u"Restoring default provisioning.");
  urls_.Reset();
  preference_.Reset();
}

std::u16string CProvision::LoginUser() const {
  IProvisionPhone* phone = GetProvisionPhone(GetPhone());
  return phone ? phone->GetOptions().provision.username.GetValue() : std::u16string();
}

std::u16string CProvision::LoginPassword() const {
  IProvisionPhone* phone = GetProvisionPhone(GetPhone());
  return phone ? phone->GetOptions().provision.password.GetValue() : std::u16string();
}

bool CProvision::StartWorker(CWorkerThread& worker, CWorkerThread::Completion done) {
  return worker.Start(std::move(done));
}

template <class W>
CWorkerThread::Completion CProvision::Bind(bool (CProvision::*completion)(W&)) {
  std::weak_ptr<CProvision*> token = alive_;
  return [token, completion](CWorkerThread& finished) {
    const std::shared_ptr<CProvision*> self = token.lock();
    // The object went while the completion waited: the worker is only deleted.
    if (!self) return true;
    return ((*self)->*completion)(static_cast<W&>(finished));
  };
}

bool CProvision::StartProvisionWorker(size_t index) {
  provisionWorker_ = new CProvisionThread(GetPhone(), *this, index);
  if (StartWorker(*provisionWorker_, Bind(&CProvision::OnProvisionFinished))) return true;
  // An unstarted worker would block every later run.
  delete provisionWorker_;
  provisionWorker_ = nullptr;
  return false;
}

bool CProvision::Apply() {
  LogApp("Provision", __LINE__, eLogLevelDebug, u"Applying provision.");
  if (urls_.IsEmpty() || provisionWorker_) return false;
  SetGeneralError(*error_);
  return StartProvisionWorker(0);
}

void CProvision::FireFinished(const std::u16string& url, int failed) {
  CAPIProviderManager::GetInstance().FireCallback(
      eAPICallbackPhone, {CVariant(u"provisioning_finished"), CVariant(url), CVariant(0), CVariant::FromBool(false),
                          CVariant(failed), CVariant(error_.Get())});
}

bool CProvision::OnProvisionFinished(CProvisionThread& worker) {
  LogApp("Provision", __LINE__, eLogLevelDebug, Concat(u"Provisioning response code: ", worker.GetResult()));
  if (worker.GetResult() == 200) {
    ApplyProvision(worker.GetDocument(), false);
  } else if (worker.GetResult() == CUpDown::kBodyTooLarge) {
    // Refused as the parser refuses a document above its limit: the general error stays.
    LogApp("Provision", __LINE__, eLogLevelDebug, u"Provisioning: Failed to read XML (the document is too large).");
  } else {
    LogApp("Provision", __LINE__, eLogLevelDebug, u"Provisioning: HTTP error.");
    SetHTTPError(*error_, worker.GetResult());
  }
  if (&worker == provisionWorker_) provisionWorker_ = nullptr;
  // The events carry the address before the credentials are put in: every API client
  // hears them.
  if (error_->IsError()) {
    FireFinished(worker.GetEventURL(), 1);
    const size_t next = worker.GetIndex() + 1;
    if (next < urls_.GetCount() && StartProvisionWorker(next)) return true;
    CAPIProviderManager::GetInstance().FireCallback(
        eAPICallbackPhone, {CVariant(u"provisioning_failed"), CVariant(u""), CVariant(0), CVariant::FromBool(false),
                            CVariant(1), CVariant(error_.Get())});
    return true;
  }
  provisioned_ = true;
  FireFinished(worker.GetEventURL(), 0);
  return true;
}

bool CProvision::AddProviderProvision(const std::u16string& name, const std::u16string& username,
                                      const std::u16string& password, const std::u16string& url) {
  LogApp("Provision", __LINE__, eLogLevelDebug, u"Adding provider account provision.");
  // One at a time: the reply is applied with the request's own name and credentials.
  if (providerWorker_) return false;
  providerWorker_ =
      new CProviderProvisionThread(GetPhone(), ProviderProvisionRequest(name, username, password, url), preference_);
  SetGeneralError(*error_);
  if (StartWorker(*providerWorker_, Bind(&CProvision::OnProviderProvisionFinished))) return true;
  delete providerWorker_;
  providerWorker_ = nullptr;
  return false;
}

bool CProvision::OnProviderProvisionFinished(CProviderProvisionThread& worker) {
  LogApp("Provision", __LINE__, eLogLevelDebug, Concat(u"Provider provisioning response code: ", worker.GetResult()));
  if (worker.GetResult() == 200) {
    providerRequest_ = std::make_unique<ProviderProvisionRequest>(worker.GetRequest());
    ApplyProvision(worker.GetDocument(), true);
    providerRequest_.reset();
  } else if (worker.GetResult() == CUpDown::kBodyTooLarge) {
    LogApp("Provision", __LINE__, eLogLevelDebug,
           u"Provider Account Provisioning: Failed to read XML (the document is too large).");
  } else {
    SetHTTPError(*error_, worker.GetResult());
  }
  if (&worker == providerWorker_) providerWorker_ = nullptr;
  CAPIProviderManager::GetInstance().FireCallback(
      eAPICallbackPhone, {CVariant(u"provider_provisioning_finished"), CVariant(worker.GetRequest().url), CVariant(0),
                          CVariant::FromBool(false), CVariant(1), CVariant(error_.Get())});
  return true;
}
