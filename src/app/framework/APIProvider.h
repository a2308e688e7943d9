// What every provider shares (browser JavaScript, JSON-RPC, external plug-ins): the binding
// base, the provider interfaces with the 25 named callbacks and the held-object list, and
// CAPIActiveObjects, through which a consumer pins objects. Application thread only.
#pragma once

#include <array>
#include <cstdint>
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
  virtual ~IAPIProviderBase() = default;
  // One counted reference per entry; an object may appear more than once.
  std::vector<TRefCountPtr<TRefCount>> heldObjects;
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
