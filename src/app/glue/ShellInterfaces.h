// The host interfaces of the application shell, declared with only the operations the test
// phone needs; the headless program and the GUI shell implement IContainerApplicationEvent,
// the browser binding implements IApplication. Application thread.
#pragma once

#include <string>
#include <vector>

#include "app/framework/Variant.h"

// Shell events delivered to the application.
class IContainerApplicationEvent {
 public:
  virtual ~IContainerApplicationEvent() = default;
  // The host started.
  virtual void OnStarted() = 0;
  // The host is quitting; true while the application needs time to shut down first.
  virtual bool OnShutdown(bool systemShuttingDown) = 0;
};

// Sends a named message with its arguments to the phone.
class IPhoneMessageSender {
 public:
  virtual ~IPhoneMessageSender() = default;
  virtual bool SendPhoneMessage(const std::u16string& name, const std::vector<CVariant>& arguments) = 0;
};

// The shell's interface to the browser host.
class IApplication : public IPhoneMessageSender {};
