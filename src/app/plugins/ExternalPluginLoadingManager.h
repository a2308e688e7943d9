// CExternalPluginLoadingManager: the running headset plug-ins, one process control each. It
// starts a plug-in unless refused or already running, stops it again, sends hook, ring and
// hold to all of them and passes their notifications on. Application thread only; the
// reaper threads of stopped processes are joined by its destructor.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/plugins/ExternalPluginEventHandler.h"
#include "app/plugins/ExternalPluginKinds.h"
#include "app/plugins/ExternalPluginProcessControl.h"

class CExternalPluginLoadingManager : private IExternalPluginEventHandler {
 public:
  explicit CExternalPluginLoadingManager(IExternalPluginEventHandler* handler);
  ~CExternalPluginLoadingManager();
  CExternalPluginLoadingManager(const CExternalPluginLoadingManager&) = delete;
  CExternalPluginLoadingManager& operator=(const CExternalPluginLoadingManager&) = delete;

  void LoadPlugin(std::unique_ptr<IPlugin> plugin);
  void UnloadPlugin(std::unique_ptr<IPlugin> plugin);
  void SetPluginEnabled(std::unique_ptr<IPlugin> plugin, bool enabled);
  void OnPluginFailure(const std::string& pluginId);

  // True means off hook.
  void SetHook(bool offHook);
  void SetRing(bool ringing);
  void SetHold(bool held);

  // The ids of the running plug-ins in load order, and the process of one (-1 when none).
  std::vector<std::u16string> GetPluginIds() const;
  pid_t GetProcess(const std::u16string& id) const;

 private:
  struct Entry {
    std::unique_ptr<IPlugin> plugin;
    std::unique_ptr<CExternalPluginProcessControl> control;
  };

  void OnOffHook() override;
  void OnOnHook() override;
  void OnMute(bool muted) override;
  void OnHold(bool held) override;
  std::vector<Entry>::iterator FindPlugin(const IPlugin& plugin);
  static void Destroy(Entry& entry);

  std::vector<Entry> entries_;            // load order
  IExternalPluginEventHandler* handler_;  // not owned: the plug-in manager
  std::vector<std::thread> reapers_;      // one per stopped process
};
