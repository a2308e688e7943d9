// CAPIProviderManager: the process-wide registry of live API objects and providers. It binds
// every object to every provider, relays events and script callbacks, owns the application
// thread's timer scheduler and the root phone object. The live list is guarded by a
// non-recursive mutex; everything else runs on the application thread.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "app/framework/APIProvider.h"
#include "app/framework/PhoneBase.h"
#include "app/framework/TimerScheduler.h"

class CAPIProviderManager {
 public:
  static CAPIProviderManager& GetInstance();

  void RegisterObject(CAPIObject* object);
  void UnregisterObject(CAPIObject* object);
  bool IsObjectAlive(const CAPIObject* object);
  // The live object whose SCRIPTOBJECT identity is the given number, or null: a number that
  // came back from a provider is never used as an object without this check.
  CAPIObject* FindLiveObject(uint64_t identity);
  // Registers the provider and binds it (BindProvider).
  void AddProvider(IAPIProvider* provider);
  // Offers the provider a binding of every live object and hands it the root object; a
  // provider that refused them at registration (a remote client not yet authenticated) is
  // bound here once it may be.
  void BindProvider(IAPIProvider* provider);
  void RemoveProvider(IAPIProvider* provider);

  bool Start(IApplicationMessageSender* sender, IPhoneBaseEvents* phoneEvents, std::function<bool()> wakeFunction);
  void DestroyRootObject();
  void ForwardToRoot(const std::u16string& name, const std::vector<CVariant>& arguments);
  // Fires the callback on every provider; true when at least one of them took it.
  bool FireCallback(uint32_t kind, const std::vector<CVariant>& arguments);
  // The same, with each provider's turn told: before(provider) ahead of it, after(provider,
  // taken) once it returned, so that what the arguments hand over can be kept for the consumers
  // that took it. A provider may end in its own turn (a page that replaced itself): after is
  // then given one that is gone, which it must not reach unless it knows the provider lives.
  bool FireCallback(uint32_t kind, const std::vector<CVariant>& arguments,
                    const std::function<void(IAPIProviderBase&)>& before,
                    const std::function<void(IAPIProviderBase*, bool)>& after);
  bool FireCallbackOn(IAPIProviderBase* provider, uint32_t kind, const std::vector<CVariant>& arguments);
  bool ExecuteCallback(IAPIProviderBase* provider, const CVariant& callback, const std::vector<CVariant>& arguments);

  CTimerScheduler& GetScheduler() { return scheduler_; }
  IPhoneBase* GetRootObject() const { return rootObject_.get(); }
  void SetPhoneFactory(PhoneFactory factory) { phoneFactory_ = std::move(factory); }

 private:
  CAPIProviderManager() = default;
  ~CAPIProviderManager();

  // Not owned, in order of construction. Indexed by object and by identity: with tens of
  // thousands of contact objects alive (an import and its copies), a scan per object made,
  // freed or named by a client cost more than the work itself.
  std::list<CAPIObject*> liveObjects_;
  std::unordered_map<const CAPIObject*, std::list<CAPIObject*>::iterator> liveIndex_;
  std::unordered_map<uint64_t, CAPIObject*> liveByIdentity_;
  std::mutex mutex_;                      // guards the live list and its indexes only
  // Calls turn(provider) for each provider listed as the walk begins and still listed at its
  // turn; true when one answered true. A provider may be removed meanwhile, itself or another.
  template <class Turn>
  bool WalkProviders(const Turn& turn);

  // Not owned; a place cleared by a removal inside a walk is swept when the walks are done.
  std::vector<IAPIProvider*> providers_;
  int walks_ = 0;  // walks of providers_ under way, nested by the callbacks they fire
  CTimerScheduler scheduler_;
  std::unique_ptr<IPhoneBase> rootObject_;
  PhoneFactory phoneFactory_;
};

uint64_t NewTimerGroupKey();
void RemoveTimerEventsByGroup(const uint64_t& group);
