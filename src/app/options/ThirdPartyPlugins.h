// hid::thirdParty::CPlugins: the vendor headset plug-ins of the HID options: the whitelist
// (accepted by the user; the plug-in host runs them), the blacklist (rejected; the host stops
// them) and the pending list (found in the vendors' folder, accepted by the check, on neither
// list), with the discovery step Apply and the API through which the user decides about a
// pending plug-in. The child "third_party_hid" of the section "hid" and "thirdPartyHID".
// All three lists are ordered by name. Application thread.
#pragma once

#include <string>
#include <vector>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/options/PluginConfig.h"

namespace hid::thirdParty {

class CPlugins : public CPersistent, public IResettable, public CAPIObject {
 public:
  // folder: where vendors install their plug-in manifests (UTF-8).
  explicit CPlugins(const std::string& folder);
  ~CPlugins() override = default;

  // "whitelist" then "blacklist", each a "plugin" element per entry; a load sorts both.
  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  // Empties all three lists.
  void Reset() override;
  // Drops whitelist entries that fail the check, rebuilds the pending list from the folder,
  // reports a change and offers each pending entry with the callback "hid-plugin".
  void Apply();

  void APIApplyPluginAction(TAPIMethodContext& context);
  void APIMovePlugin(TAPIMethodContext& context);

  const std::string& GetFolder() const { return folder_; }
  CAPIPersistentPluginConfigList& GetWhitelist() { return whitelist_; }
  CAPIPersistentPluginConfigList& GetBlacklist() { return blacklist_; }
  const std::vector<TRefCountPtr<CPluginConfig>>& GetPending() const { return pending_; }

 private:
  // The folder's acceptable manifests into the pending list; false on a file-system error.
  bool ScanFolder();

  std::string folder_;
  std::vector<TRefCountPtr<CPluginConfig>> pending_;  // never persisted
  CAPIPersistentPluginConfigList whitelist_;
  CAPIPersistentPluginConfigList blacklist_;
};

CAPIClass* GetPluginsClass(uint64_t typeKey);

}  // namespace hid::thirdParty
