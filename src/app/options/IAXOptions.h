// CIAXOptions: the local UDP port of IAX2 and whether the system picks it. The phone reads
// both when it creates the call manager; the object itself pushes nothing. The section
// "iax_options" of Config.xml. Application thread.
#pragma once

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"

class CIAXOptions : public CPersistent, public CAPIObject, public IResettable {
 public:
  CIAXOptions();
  ~CIAXOptions() override = default;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override;
  // Pushes nothing and clears no flag: the phone reads the values at its restart.
  void Apply(bool force);
  void APIApply(TAPIMethodContext& context);
  // The port the engine's IAX2 protocol runs on, 0 when none runs.
  int OpenedPort() const;

  CPropertyIntegerBase<int> port;
  CPropertyBoolean use_random_port;
};

CAPIClass* GetIAXOptionsClass(uint64_t typeKey);
