// Headset keys to call actions, and call state to the headsets.
#include "app/plugins/ExternalPluginManager.h"

#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {
// Translates in both directions between headsets and calls. Headset keys arrive through the event
// handler methods and act on the active call or, without one, on the first ringing or held call.
// Call and conference events arrive through the script objects below, are checked against the
// phone's current state and go to the loading manager as hook, ring and hold. Option changes lead
// to SyncPlugins, which brings the running plug-ins in line with the options. The constructor runs
// a first synchronisation, but call events arrive only after ClaimCallbacks.
constexpr const char* kSource = "ExternalPluginManager";

class CPhoneStateCallback : public CExternalPluginManager::CSomeStateCallbackBase {
 public:
  using CSomeStateCallbackBase::CSomeStateCallbackBase;
  // Phone events are accepted and dropped; claiming the entry just replaces whatever it held
  // before.
  bool Invoke(const std::vector<CVariant>&) override { return true; }
};

class CCallStateCallback : public CExternalPluginManager::CSomeStateCallbackBase {
 public:
  using CSomeStateCallbackBase::CSomeStateCallbackBase;
  bool Invoke(const std::vector<CVariant>& arguments) override {
    manager_->OnCallEvent(arguments);
    return true;
  }
};

class CConferenceStateCallback : public CExternalPluginManager::CSomeStateCallbackBase {
 public:
  using CSomeStateCallbackBase::CSomeStateCallbackBase;
  bool Invoke(const std::vector<CVariant>& arguments) override {
    manager_->OnConferenceEvent(arguments);
    return true;
  }
};

class CHIDOptionsStateCallback : public CExternalPluginManager::CSomeStateCallbackBase {
 public:
  using CSomeStateCallbackBase::CSomeStateCallbackBase;
  bool Invoke(const std::vector<CVariant>&) override {
    manager_->SyncPlugins();
    return true;
  }
};

void Log(const std::u16string& text) { LogApp(kSource, __LINE__, eLogLevelDebug, text); }
}  // namespace

// The steps of work after the throwing one are skipped, and what was already sent to the headsets
// stays sent. Only std::exception and its descendants are caught.
template <class F>
void CExternalPluginManager::Guarded(const char16_t* what, F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"External Plugin Manager: handling of ", what, u" failed: ", UTF8ToU16(e.what())));
  }
}

CExternalPluginManager::CExternalPluginManager(CExternalPluginAPIProvider* provider, CExternalPluginAPIBinding* phone)
    : provider_(provider), phoneCallback_(std::make_shared<CPhoneStateCallback>(this)),
      callCallback_(std::make_shared<CCallStateCallback>(this)),
      conferenceCallback_(std::make_shared<CConferenceStateCallback>(this)),
      hidOptionsCallback_(std::make_shared<CHIDOptionsStateCallback>(this)), phone_(phone),
      calls_(phone->GetObjectProperty(u"calls")), permissions_(phone->GetObjectProperty(u"permissionManager")),
      hidOptions_(phone->GetObjectProperty(u"optionsHID")), loadingManager_(this) {
  // The provider keeps only a weak pointer to the object, so hidOptionsCallback_ must hold it for
  // as long as the handle is to work.
  hidOptionsHandle_ = provider_->Register(hidOptionsCallback_);
  Guarded(u"the options' change callback", [&] {
    if (hidOptions_ != nullptr) hidOptions_->SetChangeCallback(hidOptionsHandle_);
  });
  Guarded(u"the plug-in list's change callback", [&] {
    // The list gets the same handle as the options, so a change in either one runs SyncPlugins.
    if (CExternalPluginAPIBinding* list = phone_->GetObjectByPath({u"optionsHID", u"thirdPartyHID"}))
      list->SetChangeCallback(hidOptionsHandle_);
  });
  // The callbacks report later changes only; this call starts what is already switched on.
  SyncPlugins();
}

CExternalPluginManager::~CExternalPluginManager() {
  // The handle dies with the manager: a late change callback finds nothing to run.
  provider_->Unregister(hidOptionsHandle_);
}

void CExternalPluginManager::ClaimCallbacks() {
  provider_->SetCallbackEntry(eAPICallbackPhone, phoneCallback_);
  provider_->SetCallbackEntry(eAPICallbackCall, callCallback_);
  provider_->SetCallbackEntry(eAPICallbackConference, conferenceCallback_);
}

std::optional<CExternalPluginCall> CExternalPluginManager::ActiveCall() const {
  CExternalPluginAPIBinding* call = phone_->GetObjectProperty(u"activeCall");
  if (call == nullptr) return std::nullopt;
  return CExternalPluginCall(call);
}

CExternalPluginAPIBinding* CExternalPluginManager::ActiveConference() const {
  return phone_->GetObjectProperty(u"activeConference");
}

// One key press serves one call. An active call that is neither ringing nor held takes the key
// without effect, so a second, ringing call is not answered by it.
void CExternalPluginManager::OnOffHook() {
  Log(u"External Plugin Manager received new state from a plugin: OFF hook");
  Guarded(u"OFF hook", [&] {
    if (auto active = ActiveCall()) {
      if (active->IsRinging())
        active->Accept();
      else if (active->IsHold())
        active->Unhold();
      return;
    }
    CExternalPluginCalls calls(calls_);
    auto ringing = calls.GetRingingCalls();
    if (!ringing.empty()) {
      ringing.front().Accept();
      return;
    }
    auto held = calls.GetHeldCalls();
    if (!held.empty()) held.front().Unhold();
  });
}

// Ends a single call, in the order active, ringing, held. With one ringing and one held call and
// none active, the ringing one is hung up and the held one stays.
void CExternalPluginManager::OnOnHook() {
  Log(u"External Plugin Manager received new state from a plugin: ON hook");
  Guarded(u"ON hook", [&] {
    if (auto active = ActiveCall()) {
      active->Hangup();
      return;
    }
    CExternalPluginCalls calls(calls_);
    auto ringing = calls.GetRingingCalls();
    if (!ringing.empty()) {
      ringing.front().Hangup();
      return;
    }
    auto held = calls.GetHeldCalls();
    if (!held.empty()) held.front().Hangup();
  });
}

// Received and ignored: the plug-in process serves mute at the headset itself.
void CExternalPluginManager::OnMute(bool) {}

void CExternalPluginManager::OnHold(bool held) {
  Log(Concat(u"External Plugin Manager received new state from a plugin: hold: ", held ? u"true" : u"false"));
  Guarded(u"hold", [&] {
    if (auto active = ActiveCall()) {
      if (held)
        active->Hold();
      else
        active->Unhold();
      return;
    }
    // Without an active call there is nothing to put on hold; only the release goes on, to the
    // first held call.
    if (held) return;
    auto calls = CExternalPluginCalls(calls_).GetHeldCalls();
    if (!calls.empty()) calls.front().Unhold();
  });
}

void CExternalPluginManager::OnCallEvent(const std::vector<CVariant>& arguments) {
  if (arguments.size() != 3) return;
  const std::u16string event = arguments[1].GetText();
  for (const char16_t* ignored :
       {u"netAudioStat", u"netVideoStat", u"new_security_level", u"replaced_contact", u"incoming", u"accepted"})
    if (event == ignored) return;
  // Handled before any lookup, so the hold state is cleared even while a conference is active.
  if (event == u"unhold") {
    loadingManager_.SetHold(false);
    return;
  }
  Log(Concat(u"External Plugin Manager new call state ", event));
  Guarded(event.c_str(), [&] {
    auto active = ActiveCall();
    if (!active && ActiveConference() != nullptr) return;  // the conference drives the headset
    CExternalPluginAPIBinding* changed = provider_->FindBinding(arguments[0]);
    // An object has one binding here, so comparing pointers tells whether the event concerns the
    // active call. The phone may still name a call active while its hangup is reported; such a
    // call must not set the hook state again.
    const bool activeHungUp = active && changed == active->GetBinding() && event == u"hangup";
    // The headset follows the active call, whichever call the event names. An incoming call still
    // ringing gives ring on and hook on; an outgoing one gives ring off and hook off at once,
    // before it is established.
    if (active && !activeHungUp && event != u"hold") {
      const bool incoming = active->IsIncoming();
      loadingManager_.SetRing(incoming && active->IsRinging());
      if (active->IsHold())
        loadingManager_.SetHold(true);
      else
        loadingManager_.SetHook(incoming ? active->IsEstablished() : true);
      return;
    }
    if (changed == nullptr) return;
    if (!active && event == u"active_call") return;
    // No call holds the line from here on. If the active call hangs up while another is held, the
    // headsets get on hook, ring off, hold on; if an incoming call is ringing, they get on hook
    // and ring on, and the hold state is left alone.
    loadingManager_.SetHook(false);
    CExternalPluginCalls calls(calls_);
    for (const CExternalPluginCall& call : calls.GetRingingCalls()) {
      if (call.IsIncoming()) {
        loadingManager_.SetRing(true);
        return;
      }
    }
    if (calls.GetHeldCalls().empty()) {
      loadingManager_.SetHold(false);
      loadingManager_.SetRing(false);
    } else {
      loadingManager_.SetRing(false);
      loadingManager_.SetHold(true);
    }
  });
}

void CExternalPluginManager::OnConferenceEvent(const std::vector<CVariant>& arguments) {
  if (arguments.size() != 2) return;
  // An active call takes precedence: OnCallEvent then sets the headset state, and the conference
  // must not overwrite it.
  if (ActiveCall()) return;
  CExternalPluginAPIBinding* conference = ActiveConference();
  // Events of a conference other than the active one are dropped.
  if (conference == nullptr || conference != provider_->FindBinding(arguments[0])) return;
  const std::u16string& event = arguments[1].GetText();
  if (event == u"hold") {
    loadingManager_.SetRing(false);
    loadingManager_.SetHold(true);
  } else if (event == u"unhold") {
    loadingManager_.SetHold(false);
    loadingManager_.SetHook(true);
  }
}

// May run at any time and repeatedly, since loading a running plug-in and unloading an absent one
// do nothing. An exception that gets out of one step ends the whole pass; the next option change
// starts a new one.
void CExternalPluginManager::SyncPlugins() {
  Guarded(u"the plug-in synchronisation", [&] {
    CExternalPluginHIDOptions options(hidOptions_);
    auto sync = [&](std::unique_ptr<CFirstPartyPlugin> plugin) {
      // The option is read before the plug-in is moved away, as the name comes from the plug-in
      // itself.
      const bool on = options.GetBoolean(plugin->GetOptionName());
      loadingManager_.SetPluginEnabled(std::move(plugin), on);
    };
    sync(std::make_unique<CGenericPlugin>(permissions_, hidOptions_));
    sync(std::make_unique<CJabraPlugin>(permissions_, hidOptions_));
    sync(std::make_unique<CPlantronicsPlugin>(permissions_, hidOptions_));
    sync(std::make_unique<CSennheiserPlugin>(permissions_, hidOptions_));
    if (hidOptions_ == nullptr) return;
    CExternalPluginHIDOptions::CThirdPartyPlugins list(hidOptions_->GetObjectProperty(u"thirdPartyHID"));
    for (const auto& item : list.GetWhitelist())
      loadingManager_.LoadPlugin(std::make_unique<CThirdPartyPlugin>(
          permissions_, item.GetName(), item.GetPluginPath(),
          dynamic_cast<hid::thirdParty::CPluginConfig*>(item.GetBinding()->GetObject())));
    // Runs after the whitelist, so a name found in both lists ends up unloaded. Unloading goes by
    // id alone and needs no description.
    for (const auto& item : list.GetBlacklist())
      loadingManager_.UnloadPlugin(
          std::make_unique<CThirdPartyPlugin>(permissions_, item.GetName(), item.GetPluginPath()));
  });
}
