// CMSRPOptions: the MSRP port of chat sessions and file transfers (RFC 4975's 2855 by
// default). Held by the options root for the run only: it is not stored in Config.xml and
// nothing pushes it to the engine. Application thread.
#pragma once

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"

class CMSRPOptions : public CPersistent, public CAPIObject, public IResettable {
 public:
  CMSRPOptions();
  ~CMSRPOptions() override = default;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override;
  // The API method "apply": there is nothing to push.
  void APIApply(TAPIMethodContext& context);

  CPropertyIntegerBase<int> port;  // any 32-bit value is kept as given
};

CAPIClass* GetMSRPOptionsClass(uint64_t typeKey);
