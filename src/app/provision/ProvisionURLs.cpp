// The provisioning server list: persistence of the entries and of the list.
#include "app/provision/ProvisionURLs.h"

#include "app/framework/AppLog.h"

void CProvisionURL::Persist(PropertyBag& bag, bool save) {
  LogApp("Provision", __LINE__, eLogLevelDebug, u"Persisting provisioning URL.");
  if (save) {
    bag.SetValue(url.GetValue());
  } else {
    std::u16string text;
    if (bag.GetValue(text)) url = CPropertyString(text);
  }
  CPersistent::Persist(bag, save);
}

CProvisionURLs::CProvisionURLs() : CAPIObject(GetProvisionURLsClass(APITypeKey<CProvisionURLs>())) {}

void CProvisionURLs::Persist(PropertyBag& bag, bool save) {
  LogApp("Provision", __LINE__, eLogLevelDebug, u"Persisting provisioning URL properties.");
  PersistItems(bag, u"base_url", save);
  CPersistent::Persist(bag, save);
}
