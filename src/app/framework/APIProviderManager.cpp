// The provider manager: live-object registry, provider bindings, events and the root phone.
#include "app/framework/APIProviderManager.h"

#include <algorithm>

#include "app/framework/AppLog.h"

CAPIProviderManager& CAPIProviderManager::GetInstance() {
  static CAPIProviderManager instance;
  return instance;
}

CAPIProviderManager::~CAPIProviderManager() { rootObject_.reset(); }

void SetPhoneFactory(PhoneFactory factory) { CAPIProviderManager::GetInstance().SetPhoneFactory(std::move(factory)); }

void CAPIProviderManager::RegisterObject(CAPIObject* object) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!liveIndex_.count(object)) {
      liveIndex_[object] = liveObjects_.insert(liveObjects_.end(), object);
      liveByIdentity_[object->GetIdentity()] = object;
    }
  }
  for (IAPIProvider* provider : providers_)
    if (provider) object->AddBinding(provider, provider->CreateBinding(object->GetAPIClass(), object));
}

void CAPIProviderManager::UnregisterObject(CAPIObject* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = liveIndex_.find(object);
  if (at == liveIndex_.end()) return;
  liveObjects_.erase(at->second);
  liveIndex_.erase(at);
  liveByIdentity_.erase(object->GetIdentity());
}

bool CAPIProviderManager::IsObjectAlive(const CAPIObject* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  return liveIndex_.count(object) != 0;
}

CAPIObject* CAPIProviderManager::FindLiveObject(uint64_t identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = liveByIdentity_.find(identity);
  return at == liveByIdentity_.end() ? nullptr : at->second;
}

void CAPIProviderManager::AddProvider(IAPIProvider* provider) {
  if (!provider) return;
  providers_.push_back(provider);
  BindProvider(provider);
}

void CAPIProviderManager::BindProvider(IAPIProvider* provider) {
  if (!provider) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (CAPIObject* object : liveObjects_)
      object->AddBinding(provider, provider->CreateBinding(object->GetAPIClass(), object));
  }
  provider->SetRootObject(rootObject_.get());
}

void CAPIProviderManager::RemoveProvider(IAPIProvider* provider) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (CAPIObject* object : liveObjects_) object->RemoveBinding(provider);
  }
  // Inside a walk of the list (a provider that ends in its turn, or ends another) its place is
  // only cleared, so that the walk neither skips nor reaches one that is gone; the walk that
  // began first sweeps the places once it is done.
  if (walks_ > 0) {
    std::replace(providers_.begin(), providers_.end(), provider, static_cast<IAPIProvider*>(nullptr));
    return;
  }
  providers_.erase(std::remove(providers_.begin(), providers_.end(), provider), providers_.end());
}

template <class Turn>
bool CAPIProviderManager::WalkProviders(const Turn& turn) {
  ++walks_;
  bool taken = false;
  // By place: one added meanwhile goes to the end and has no turn in this walk.
  const size_t count = providers_.size();
  for (size_t i = 0; i < count; ++i)
    if (IAPIProvider* provider = providers_[i]) taken = turn(provider) || taken;
  if (--walks_ == 0)
    providers_.erase(std::remove(providers_.begin(), providers_.end(), nullptr), providers_.end());
  return taken;
}

bool CAPIProviderManager::Start(IApplicationMessageSender* sender, IPhoneBaseEvents* phoneEvents,
                                std::function<bool()> wakeFunction) {
  if (!scheduler_.Start(std::move(wakeFunction))) {
    LogApp("APIProviderManager", __LINE__, eLogLevelError, u"Provider Manager : Failed to start timer scheduler.");
    return false;
  }
  // A new phone replaces any previous one, which goes first: the process has one engine
  // binding, and an old phone destroyed after the new one was made would release the new
  // phone's binding with its own.
  DestroyRootObject();
  IPhoneBase* phone = phoneFactory_ ? phoneFactory_(sender) : nullptr;
  rootObject_.reset(phone);
  if (!phone) {
    LogApp("APIProviderManager", __LINE__, eLogLevelError, u"Provider Manager : failed to create phone instance.");
    return false;
  }
  phone->Initialize(phoneEvents);
  return true;
}

void CAPIProviderManager::DestroyRootObject() {
  std::unique_ptr<IPhoneBase> root = std::move(rootObject_);  // null first, then destroyed
  root.reset();
}

void CAPIProviderManager::ForwardToRoot(const std::u16string& name, const std::vector<CVariant>& arguments) {
  if (rootObject_) rootObject_->OnApplicationMessage(name, arguments);
}

bool CAPIProviderManager::FireCallback(uint32_t kind, const std::vector<CVariant>& arguments) {
  return WalkProviders([&](IAPIProvider* provider) { return provider->FireCallback(kind, arguments); });
}

bool CAPIProviderManager::FireCallback(uint32_t kind, const std::vector<CVariant>& arguments,
                                       const std::function<void(IAPIProviderBase&)>& before,
                                       const std::function<void(IAPIProviderBase*, bool)>& after) {
  return WalkProviders([&](IAPIProvider* provider) {
    before(*provider);
    const bool took = provider->FireCallback(kind, arguments);
    after(provider, took);
    return took;
  });
}

bool CAPIProviderManager::FireCallbackOn(IAPIProviderBase* provider, uint32_t kind,
                                         const std::vector<CVariant>& arguments) {
  auto* p = dynamic_cast<IAPIProvider*>(provider);
  if (!p) return false;
  p->FireCallback(kind, arguments);
  return true;
}

bool CAPIProviderManager::ExecuteCallback(IAPIProviderBase* provider, const CVariant& callback,
                                          const std::vector<CVariant>& arguments) {
  auto* p = dynamic_cast<IAPIProvider*>(provider);
  if (!p) return false;
  p->ExecuteCallback(callback, arguments);
  return true;
}

uint64_t NewTimerGroupKey() { return CAPIProviderManager::GetInstance().GetScheduler().NewGroupKey(); }

void RemoveTimerEventsByGroup(const uint64_t& group) {
  CAPIProviderManager::GetInstance().GetScheduler().RemoveEventsByGroup(group);
}
