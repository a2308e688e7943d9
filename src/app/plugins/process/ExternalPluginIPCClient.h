// CExternalPluginIPCClient: the plug-in process's end of the plug-in connection. It connects
// to the host on 127.0.0.1, serves "start", "stop", "hook", "hold", "ring" and "mute" by
// driving the library it loads on "start", and turns the library's device events into the
// notifications "offhook", "onhook", "mute" and "hold". The main thread runs the constructor,
// Run and every handler; device events arrive on the library's threads.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/base/InterProcess.h"
#include "app/framework/Variant.h"
#include "app/plugins/process/PluginDLL.h"

class CJSONRPCRequest;

class CExternalPluginIPCClient : public hid::IPluginEventHandler {
 public:
  // Connects at once; throws std::system_error "Cannot connect" when no connection results.
  CExternalPluginIPCClient(const std::string& pluginId, int port);
  ~CExternalPluginIPCClient() override;
  CExternalPluginIPCClient(const CExternalPluginIPCClient&) = delete;
  CExternalPluginIPCClient& operator=(const CExternalPluginIPCClient&) = delete;

  // Serves the host until "stop" or a failed read or write (0); 7 when the connection did
  // not come up within 30 s.
  int Run();

  void OnOffHook() override;
  void OnOnHook() override;
  void OnMute(bool muted) override;
  void OnHold(bool held) override;

 private:
  using Handler = bool (CExternalPluginIPCClient::*)(const CJSONRPCRequest&);

  void OnConnect(CInterProcessConnection::Pointer connection, int error, const std::u16string& text);
  void OnReceive(CInterProcessConnection::Pointer connection, const std::u16string& message, int error,
                 const std::u16string& text);
  void HandleMessage(const std::u16string& message);
  bool HandleStart(const CJSONRPCRequest& request);
  bool HandleStop(const CJSONRPCRequest& request);
  bool HandleHook(const CJSONRPCRequest& request);
  bool HandleHold(const CJSONRPCRequest& request);
  bool HandleRing(const CJSONRPCRequest& request);
  bool HandleMute(const CJSONRPCRequest& request);
  // One truth-value parameter and a library: call gets it as 0 or 1.
  bool WithFlag(const CJSONRPCRequest& request, const std::function<void(int)>& call);
  void Notify(const std::u16string& method, const CVariant* param);
  void Send(const std::string& text);
  void EndSession();

  std::map<std::u16string, Handler> handlers_;   // the six requests the host may send
  CInterProcess endpoint_;                       // client mode
  CInterProcessConnection::Pointer connection_;  // empty until connected and after the session
  std::mutex connectionMutex_;                   // device-event threads read connection_
  std::promise<void> connected_;
  std::future<void> connectedFuture_;
  bool promiseSet_ = false;
  std::unique_ptr<hid::CPluginDLL> library_;  // the library of a successful "start"
};
