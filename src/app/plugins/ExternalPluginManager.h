// CExternalPluginManager: the host-side logic of the headset plug-ins. Headset keys become
// call actions on the chosen call; call and conference events become hook, ring and hold
// for every plug-in; option changes re-run the plug-in synchronisation. It reaches calls,
// options and the permission manager only by name through the plug-in provider. One per
// provider; application thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/plugins/ExternalPluginEventHandler.h"
#include "app/plugins/ExternalPluginLoadingManager.h"
#include "app/plugins/ExternalPluginObjectWrapper.h"

class CExternalPluginManager : private IExternalPluginEventHandler {
 public:
  CExternalPluginManager(CExternalPluginAPIProvider* provider, CExternalPluginAPIBinding* phone);
  ~CExternalPluginManager();
  CExternalPluginManager(const CExternalPluginManager&) = delete;
  CExternalPluginManager& operator=(const CExternalPluginManager&) = delete;

  // Points the provider's "phone", "call" and "conference" entries at this manager.
  void ClaimCallbacks();
  void OnCallEvent(const std::vector<CVariant>& arguments);
  void OnConferenceEvent(const std::vector<CVariant>& arguments);
  void SyncPlugins();

  CExternalPluginLoadingManager& GetLoadingManager() { return loadingManager_; }
  IExternalPluginEventHandler& AsEventHandler() { return *this; }

  // The script objects of the four callbacks: each keeps a plain pointer back.
  class CSomeStateCallbackBase : public CExternalPluginScriptObject {
   public:
    explicit CSomeStateCallbackBase(CExternalPluginManager* manager) : manager_(manager) {}

   protected:
    CExternalPluginManager* manager_;
  };

 private:
  void OnOffHook() override;
  void OnOnHook() override;
  void OnMute(bool muted) override;
  void OnHold(bool held) override;
  std::optional<CExternalPluginCall> ActiveCall() const;
  CExternalPluginAPIBinding* ActiveConference() const;
  // Catches what a call action raises: it ends this handling only.
  template <class F>
  void Guarded(const char16_t* what, F&& work);

  CExternalPluginAPIProvider* provider_;  // not owned
  std::shared_ptr<CExternalPluginScriptObject> phoneCallback_;
  std::shared_ptr<CExternalPluginScriptObject> callCallback_;
  std::shared_ptr<CExternalPluginScriptObject> conferenceCallback_;
  std::shared_ptr<CExternalPluginScriptObject> hidOptionsCallback_;
  CVariant hidOptionsHandle_;                         // the handle given to the options
  CExternalPluginAPIBinding* phone_;                  // not owned
  CExternalPluginAPIBinding* calls_ = nullptr;        // "calls"
  CExternalPluginAPIBinding* permissions_ = nullptr;  // "permissionManager"
  CExternalPluginAPIBinding* hidOptions_ = nullptr;   // "optionsHID"
  CExternalPluginLoadingManager loadingManager_;
};
