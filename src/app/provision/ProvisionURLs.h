// CProvisionURL and CProvisionURLs: the provisioning servers of Provision.xml ("base_urls",
// one "base_url" per address), tried in list order by a provisioning run; the list is the
// API object "provisionURLs". Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/PropertyArray.h"

class CProvisionURL : public CPersistent, public IResettable {
 public:
  CProvisionURL() { Reset(); }
  explicit CProvisionURL(const std::u16string& text) : CProvisionURL() { url = CPropertyString(text); }

  using CPersistent::Persist;
  // The address is the text of the entry's own element.
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override { url = CPropertyString(u""); }

  CPropertyString url;
};

class CProvisionURLs : public TPropertyArray<CProvisionURL>, public CAPIObject {
 public:
  CProvisionURLs();

  using CPersistent::Persist;
  // Loading appends to what the list holds.
  void Persist(PropertyBag& bag, bool save) override;
};

CAPIClass* GetProvisionURLsClass(uint64_t typeKey);
