// hid::thirdParty::CPlugins: the HID options' list of third-party headset plug-ins, the
// child "third_party_hid" of the section "hid" and the HID options' "thirdPartyHID". This
// build holds no plug-in lists yet: the element loaded from Config.xml is kept as it was read
// and written back unchanged, so a save loses none of the user's choices, and Apply scans
// nothing. Application thread.
#pragma once

#include <memory>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"

struct _xmlNode;

namespace hid::thirdParty {

class CPlugins : public CPersistent, public IResettable, public CAPIObject {
 public:
  // folder: where vendors install their plug-ins (UTF-8).
  explicit CPlugins(const std::string& folder);
  ~CPlugins() override = default;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override {}
  // The discovery step; says in the log that there is nothing to discover in this build.
  void Apply();
  const std::string& GetFolder() const { return folder_; }

 private:
  struct NodeFree {
    void operator()(_xmlNode* node) const;
  };
  std::string folder_;
  std::unique_ptr<_xmlNode, NodeFree> kept_;  // a copy of the element last loaded; none before
};

CAPIClass* GetPluginsClass(uint64_t typeKey);

}  // namespace hid::thirdParty
