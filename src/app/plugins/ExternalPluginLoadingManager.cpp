// Which plug-ins run, and the fan-out of headset state.
#include "app/plugins/ExternalPluginLoadingManager.h"

#include <system_error>

#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {
// Keeps one entry per running plug-in, pairing its description with the process control that runs
// it. A load request passes the permission, the duplicate check and, for vendor libraries, the
// refusal tests before a control is created. Hook, ring and hold go out to every entry in load
// order, while key events from the plug-ins go straight to the handler. A failure reported under a
// plug-in's id removes its entry, and a later load request can start it again.
constexpr const char* kSource = "ExternalPluginLoadingManager";
}  // namespace

CExternalPluginLoadingManager::CExternalPluginLoadingManager(IExternalPluginEventHandler* handler)
    : handler_(handler) {}

CExternalPluginLoadingManager::~CExternalPluginLoadingManager() {
  LogApp(kSource, __LINE__, eLogLevelDebug, u"Clearing Plugins ...");
  // The controls go first because they share reapers_: the threads can be joined only once no
  // control is left to add another one.
  while (!entries_.empty()) {
    Destroy(entries_.back());
    entries_.pop_back();
  }
  LogApp(kSource, __LINE__, eLogLevelDebug, u"Joining terminator threads ...");
  for (std::thread& reaper : reapers_)
    if (reaper.joinable()) reaper.join();
  LogApp(kSource, __LINE__, eLogLevelDebug, u"Done with terminator thread");
  reapers_.clear();
}

// The control goes before the plug-in it was started for. Both pointers are null afterwards, so
// the entry must leave the list before anything looks it up.
void CExternalPluginLoadingManager::Destroy(Entry& entry) {
  entry.control.reset();
  entry.plugin.reset();
}

// Compares ids and not IsSame: two vendor items with the same name count as one plug-in even when
// their library paths differ.
std::vector<CExternalPluginLoadingManager::Entry>::iterator CExternalPluginLoadingManager::FindPlugin(
    const IPlugin& plugin) {
  const std::u16string id = plugin.GetId();
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->plugin->GetId() == id) return it;
  return entries_.end();
}

void CExternalPluginLoadingManager::LoadPlugin(std::unique_ptr<IPlugin> plugin) {
  if (!plugin || !plugin->IsAllowed()) return;
  // A second request for a running id changes nothing, so the synchronisation may ask for every
  // enabled plug-in each time. A new library path takes effect only after an unload.
  if (FindPlugin(*plugin) != entries_.end()) return;
  const std::u16string path = plugin->GetLibraryPath();
  const std::string id = U16ToUTF8(plugin->GetId());
  // Built-in kinds skip this block; their library names are fixed in the program.
  if (auto* vendor = dynamic_cast<CThirdPartyPlugin*>(plugin.get())) {
    // A whitelist entry edited into the configuration never runs unchecked: the host runs
    // the library only from a place nobody but root can change, and only while its entry
    // still passes the acceptance check.
    std::string refusal = VendorLibraryRefusal(U16ToUTF8(path));
    if (refusal.empty() && !vendor->PassesCheck()) refusal = "its description fails the acceptance check";
    if (!refusal.empty()) {
      LogApp(kSource, __LINE__, eLogLevelError,
             Concat(u"External plugin ", UTF8ToU16(id), u" refused: ", UTF8ToU16(refusal)));
      return;
    }
  }
  try {
    IExternalPluginEventHandler* events = this;
    auto control = std::make_unique<CExternalPluginProcessControl>(
        events, path, id, &reapers_, [this](const std::string& failed) { OnPluginFailure(failed); });
    // Reached only when the control was constructed, so a failed start leaves no half-filled entry
    // behind.
    entries_.push_back({std::move(plugin), std::move(control)});
  } catch (const std::system_error&) {
    // No port or no process: nothing started; the next synchronisation tries again.
  } catch (const std::exception& e) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"External plugin ", UTF8ToU16(id), u" not started: ", UTF8ToU16(e.what())));
  }
}

void CExternalPluginLoadingManager::UnloadPlugin(std::unique_ptr<IPlugin> plugin) {
  if (!plugin) return;
  auto it = FindPlugin(*plugin);
  if (it == entries_.end()) return;
  // The entry leaves the list before its control is destroyed, so lookups and state changes no
  // longer meet it while the process is being stopped.
  Entry entry = std::move(*it);
  entries_.erase(it);
  Destroy(entry);
}

void CExternalPluginLoadingManager::SetPluginEnabled(std::unique_ptr<IPlugin> plugin, bool enabled) {
  if (enabled)
    LoadPlugin(std::move(plugin));
  else
    UnloadPlugin(std::move(plugin));
}

// Takes the UTF-8 id that LoadPlugin gave the control, not the UTF-16 one of the plug-in. An
// unknown id does nothing.
void CExternalPluginLoadingManager::OnPluginFailure(const std::string& pluginId) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->control->GetPluginId() != pluginId) {
      ++it;
      continue;
    }
    Entry entry = std::move(*it);
    // erase invalidates the iterator, so the walk continues from the one it returns.
    it = entries_.erase(it);
    Destroy(entry);
  }
}

void CExternalPluginLoadingManager::SetHook(bool offHook) {
  LogApp(kSource, __LINE__, eLogLevelDebug,
         Concat(u"External Plugin state change: SetHook to state ", offHook ? u"off" : u"on"));
  for (Entry& entry : entries_) entry.control->SetHook(offHook);
}

void CExternalPluginLoadingManager::SetRing(bool ringing) {
  LogApp(kSource, __LINE__, eLogLevelDebug,
         Concat(u"External Plugin state change: SetRing to state ", ringing ? u"on" : u"off"));
  for (Entry& entry : entries_) entry.control->SetRing(ringing);
}

void CExternalPluginLoadingManager::SetHold(bool held) {
  LogApp(kSource, __LINE__, eLogLevelDebug,
         Concat(u"External Plugin state change: SetHold to state ", held ? u"on" : u"off"));
  for (Entry& entry : entries_) entry.control->SetHold(held);
}

std::vector<std::u16string> CExternalPluginLoadingManager::GetPluginIds() const {
  std::vector<std::u16string> ids;
  for (const Entry& entry : entries_) ids.push_back(entry.plugin->GetId());
  return ids;
}

pid_t CExternalPluginLoadingManager::GetProcess(const std::u16string& id) const {
  for (const Entry& entry : entries_)
    if (entry.plugin->GetId() == id) return entry.control->GetChild();
  return -1;
}

void CExternalPluginLoadingManager::OnOffHook() { handler_->OnOffHook(); }
void CExternalPluginLoadingManager::OnOnHook() { handler_->OnOnHook(); }
void CExternalPluginLoadingManager::OnMute(bool muted) { handler_->OnMute(muted); }
void CExternalPluginLoadingManager::OnHold(bool held) { handler_->OnHold(held); }
