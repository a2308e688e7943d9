// The interfaces through which the provider manager creates and drives the root phone object
// and through which the phone reports to its host. The phone and the hosts implement them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/framework/Variant.h"

class IPhoneBaseEvents;

// The root API object: the phone.
class IPhoneBase {
 public:
  virtual ~IPhoneBase() = default;
  // Loads the options and keeps the host's lifecycle interface.
  virtual bool Initialize(IPhoneBaseEvents* events) = 0;
  // A named process message from the shell with its argument list.
  virtual void OnApplicationMessage(const std::u16string& name, const std::vector<CVariant>& arguments) = 0;
};

// The host's lifecycle interface (browser application or RPC host).
class IPhoneBaseEvents {
 public:
  virtual ~IPhoneBaseEvents() = default;
  // The phone asks its host to end.
  virtual void OnPhoneShutdownRequested() = 0;
};

// The host application the phone is created with (null in RPC-server mode).
class IApplicationHost {
 public:
  virtual ~IApplicationHost() = default;
};

// Creates the phone for the application; installed by the phone's own library.
using PhoneFactory = std::function<IPhoneBase*(IApplicationHost* application)>;
void SetPhoneFactory(PhoneFactory factory);
