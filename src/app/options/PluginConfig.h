// hid::thirdParty::CPluginConfig: one vendor headset plug-in as its manifest (an XML file in
// the vendors' plug-in folder) or Config.xml describes it, with the acceptance check that its
// library is signed by a certificate chaining up to the program's plug-in CA. And
// CAPIPersistentPluginConfigList, the persisted API list the whitelist and blacklist are.
// Application thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/framework/RefCountPtrVector.h"
#include "app/options/PluginArchitecture.h"

namespace hid::thirdParty {

class CPluginConfig : public TRefCount, public CAPIObject, public IResettable, public CPersistent {
 public:
  CPluginConfig();

  using CPersistent::Persist;
  // The members in table order under their stored keys; each "intermediate_PEM" child is one
  // intermediate text, a load replacing the whole list.
  void Persist(PropertyBag& bag, bool save) override;
  // Empty texts, version 0, architecture "x86_64"; the intermediate texts stay.
  void Reset() override;
  // True when the fields are filled, the library is a non-empty regular file, the certificate
  // chains up to a built-in plug-in CA and the signature over the library verifies with it.
  // Logs nothing, changes nothing.
  bool Verify() const;
  // Name, version, vendor name, signature, description and path; certificates and the
  // architecture are not compared.
  bool IsSameDescription(const CPluginConfig& other) const;

  CPropertyString name;
  CPropertyIntegerBase<int> version;
  CPropertyString vendorName;
  CPropertyString signature;                      // hexadecimal text of the library's signature
  std::vector<CPropertyString> intermediatePEMs;  // PEM texts of one or more certificates each
  CPropertyString certificatePEM;                 // the signing certificate
  CPropertyString description;
  CPropertyString pluginPath;  // full path of the library
  TPropertyTextEnum<CPropertyPluginArchitectureStrings, ePluginArchitecture_tag, ePluginArchitectureX86> architecture;
};

CAPIClass* GetPluginConfigClass(uint64_t typeKey);

// Ordered by name (the container sorts it); "removeItem", "count", "itemAt". It is never
// modified itself: marking it modified runs its change listener, the container's report.
class CAPIPersistentPluginConfigList : public TPersistentRefCountPtrVector<CPluginConfig>, public CAPIObject {
 public:
  CAPIPersistentPluginConfigList();
  CAPIPersistentPluginConfigList(const CAPIPersistentPluginConfigList&) = delete;
  CAPIPersistentPluginConfigList& operator=(const CAPIPersistentPluginConfigList&) = delete;

  bool IsModified() const override { return false; }
  bool ResetModified() override { return false; }
  void SetModified(bool) override { ReportChange(); }
  void ReportChange() {
    if (GetListener()) GetListener()(this);
  }
  void SortByName();
  // Keeps the order of the rest.
  void RemoveIf(const std::function<bool(const CPluginConfig&)>& drop);
  bool ContainsName(const std::u16string& name) const;

  void APIRemove(TAPIMethodContext& context);
  void APIItemAt(TAPIMethodContext& context);
};

CAPIClass* GetAPIPersistentPluginConfigListClass(uint64_t typeKey);

// Fills the process-wide list of built-in plug-in CA certificates from PEM text (the root
// first, then the CA it issued) unless it is filled already: the first fill holds for the
// process. The first container fills it with the build's certificates.
void FillBuiltInCAList(const std::u16string& pem);
// The build's CA text; empty in builds that name no plug-in CA (no vendor plug-in passes).
const std::u16string& BuiltInCAText();

}  // namespace hid::thirdParty
