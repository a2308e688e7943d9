// CPhoneRPCHost: the host of the headless RPC-server mode. It stands where the browser
// application and the shell stand in the window mode: it owns the application logger (whose
// debug log file the diagnostic options start and stop), starts the provider manager (which
// creates the phone) with itself as the receiver of the phone's lifecycle, starts the phone,
// whose "rpc_api" options bring up the JSON-RPC server, and drops the shell-side notices
// nobody acts on in this mode. Main thread only.
#pragma once

#include <functional>
#include <vector>

#include "app/framework/PhoneBase.h"
#include "app/framework/Variant.h"
#include "app/glue/LibraryWrapper.h"
#include "app/glue/ShellInterfaces.h"

class IContainerApplication;

class CPhoneRPCHost : public IContainerApplicationEvent, public IPhoneBaseEvents {
 public:
  // The container is not used: nothing in this mode reaches a window. stop ends the mode's
  // loop, as SIGTERM does.
  CPhoneRPCHost(IContainerApplication* container, const std::vector<CVariant>& arguments, std::function<void()> stop);
  // Ends the JSON-RPC connections, then has the provider manager delete the phone (and with
  // it the server and the engine).
  ~CPhoneRPCHost() override;
  CPhoneRPCHost(const CPhoneRPCHost&) = delete;
  CPhoneRPCHost& operator=(const CPhoneRPCHost&) = delete;

  // poke must arrange that the provider manager's due jobs run on this thread. False when
  // the phone could not be made or started, or its JSON-RPC server is not listening (a
  // taken port, or the server switched off).
  bool Start(std::function<bool()> poke);

  void OnApplicationStarted() override { OnCommandLine(arguments_); }
  bool OnShutdown(bool /*systemShuttingDown*/) override { return true; }
  // The phone gets no command line and no shell notices in this mode.
  void OnCommandLine(const std::vector<CVariant>& /*arguments*/) override {}
  void OnProcessMessage(const std::u16string&, const std::vector<CVariant>&) override {}
  void OnMenuClick(int, bool) override {}
  void OnTrayBalloonClick(int, int) override {}
  void OnFileDialogResult(const std::u16string&) override {}
  void OnAudioDeviceDetected(bool, const std::u16string&) override {}
  void OnPowerSuspend() override {}
  void OnPowerResume() override {}
  void OnAutoAway(bool) override {}
  // The phone's "shutdown" (the API's, an update's install) ends the mode as a stop signal
  // does: the loop ends once the request is answered, and the phone goes after it.
  bool OnPhoneShutdown() override;

 private:
  AppLogger logger_;
  std::vector<CVariant> arguments_;
  std::function<void()> stop_;
};
