// The interfaces through which the provider manager creates and drives the root phone object
// and through which the phone reports to its host. The phone and the hosts implement them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/framework/APIObject.h"
#include "app/framework/Variant.h"

class IPhoneBaseEvents;

// The root API object: the phone. Providers reach the root's API object through it.
class IPhoneBase : public CAPIObject {
 public:
  explicit IPhoneBase(CAPIClass* apiClass) : CAPIObject(apiClass) {}
  // Loads the options and keeps the host's lifecycle interface.
  virtual bool Initialize(IPhoneBaseEvents* events) = 0;
  // Marks the phone stopping and asks the host to end.
  virtual void Shutdown() = 0;
  // Pushes the whole configuration into the engine.
  virtual void ApplyOptions() = 0;
  // A named process message from the shell with its argument list.
  virtual void OnApplicationMessage(const std::u16string& name, const std::vector<CVariant>& arguments) = 0;
};

// The host's lifecycle interface (browser application or RPC host).
class IPhoneBaseEvents {
 public:
  virtual ~IPhoneBaseEvents() = default;
  // The phone asks its host to end; true when the host takes the request.
  virtual bool OnPhoneShutdown() = 0;
};

// The host's channel to the shell that the phone is created with (none in RPC-server mode).
class IApplicationMessageSender {
 public:
  virtual ~IApplicationMessageSender() = default;
  // A named message with its arguments to the shell; the shell's answer.
  virtual bool SendApplicationMessage(const std::u16string& name, const std::vector<CVariant>& arguments) = 0;
};

// Creates the phone for the host; installed by the phone's own library.
using PhoneFactory = std::function<IPhoneBase*(IApplicationMessageSender* sender)>;
void SetPhoneFactory(PhoneFactory factory);
