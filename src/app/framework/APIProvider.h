// What every provider shares (browser JavaScript, JSON-RPC, external plug-ins): the binding
// base, the provider interfaces with the 25 named callbacks and the held-object list, and
// CAPIActiveObjects, through which a consumer pins objects. Application thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/framework/APIObject.h"
#include "app/framework/PropertyEnum.h"

class IPhoneBase;

class IAPIBindingBase {
 public:
  virtual ~IAPIBindingBase() = default;
  CVariant changeCallback;  // set by "setChangeCallback"
};

class IAPIProviderBase {
 public:
  // Lets go of what the phone still keeps for this consumer (see KeepUntilEnd).
  virtual ~IAPIProviderBase();
  // One counted reference per entry; an object may appear more than once.
  std::vector<TRefCountPtr<TRefCount>> heldObjects;

  // How many pins and kept objects (filters, players, CSV imports, the texts events handed
  // over) together this consumer may have at once; 0 for no bound (the phone's own page). A
  // remote client is bounded, so that it cannot make the phone grow without end.
  size_t holdLimit = 0;
  size_t HeldCount() const { return heldObjects.size() + kept_.size(); }
  // At the bound: the call is refused (context.refusal says why) and true returned.
  bool RefuseAtHoldLimit(TAPIMethodContext& context) const;
  // An object a service made for this consumer and keeps until the consumer lets it go
  // (a history filter, an audio player, a CSV import, a text an event handed over): letGo runs
  // when the consumer goes first. It must look the object and its owner up by identity, as
  // either may be gone by then. Held toward holdLimit.
  void KeepUntilEnd(uint64_t identity, std::function<void()> letGo);
  // The consumer let it go: its (first) entry of that identity is dropped without running letGo.
  void ForgetKept(uint64_t identity);

 private:
  struct Kept {
    uint64_t identity;
    std::function<void()> letGo;
  };
  std::vector<Kept> kept_;
};

enum eAPICallback_tag : uint32_t {
  eAPICallbackPhone = 0,
  eAPICallbackCall,
  eAPICallbackContact,
  eAPICallbackContactService,
  eAPICallbackHistoryFilter,
  eAPICallbackAccount,
  eAPICallbackConference,
  eAPICallbackAudioLevel,
  eAPICallbackVideoStream,
  eAPICallbackExternalDevice,
  eAPICallbackAudioPlayer,
  eAPICallbackProfile,
  eAPICallbackCertificate,
  eAPICallbackFileTransfer,
  eAPICallbackChatSession,
  eAPICallbackRemoteCall,
  eAPICallbackShortcutAction,
  eAPICallbackHidPlugin,
  eAPICallbackProbeAccount,
  eAPICallbackPopupNotification,
  eAPICallbackTrayMenuItem,
  eAPICallbackFileDialogItem,
  eAPICallbackHttpRequest,
  eAPICallbackNarvioService,
  eAPICallbackCallSummary,
  eAPICallbackCount
};

struct CPropertyAPICallbackStrings {
  static const TEnumTuples& ENUMTuples();
};

class IAPIProvider : public IAPIProviderBase {
 public:
  IAPIProvider() = default;
  ~IAPIProvider() override = default;

  // A new binding the object will own, or null when the provider cannot bind now. Must
  // create or destroy no API object (the manager's lock is held).
  virtual IAPIBindingBase* CreateBinding(CAPIClass* apiClass, CAPIObject* object) = 0;
  virtual bool FireCallback(uint32_t kind, const std::vector<CVariant>& arguments) = 0;
  virtual bool ExecuteCallback(const CVariant& callback, const std::vector<CVariant>& arguments) = 0;
  virtual void SetRootObject(IPhoneBase* root) = 0;
  // The remote-control (JSON-RPC) provider answers true: testing objects are never handed
  // to remote clients.
  virtual bool IsRemoteControl() const { return false; }

  // Registers a consumer's callback under its name (matched without regard to case).
  bool SetCallback(const std::u16string& name, const CVariant& value);
  const CVariant& GetCallback(uint32_t kind) const { return callbacks_[kind]; }

 protected:
  std::array<CVariant, eAPICallbackCount> callbacks_;
};

class CAPIActiveObjects : public TRefCount, public CAPIObject {
 public:
  CAPIActiveObjects();
  void AddObject(TAPIMethodContext& context);
  void RemoveObject(TAPIMethodContext& context);
};

CAPIClass* GetAPIActiveObjectsClass(uint64_t typeKey);
