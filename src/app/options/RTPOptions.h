// CRTPOptions: where RTP sessions take their local ports from (the system, or 128 ports
// from a base) and the session name, origin user name, URI and e-mail the engine writes into
// its SDP. The section "rtp_options" of Config.xml; applied on every option application.
// Application thread.
#pragma once

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"

class CRTPOptions : public CPhoneAwareClass, public CPersistent, public CAPIObject, public IResettable {
 public:
  explicit CRTPOptions(CPhone* phone);
  ~CRTPOptions() override = default;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override;
  // Pushes what changed since the last apply, or everything when forced.
  void Apply(bool force);
  void APIApply(TAPIMethodContext& context);

  CPropertyIntegerBase<int> port;  // first of 128 ports; used while use_random_port is off
  CPropertyBoolean use_random_port;
  CPropertyString session_name;
  CPropertyString user_name;
  CPropertyString url;
  CPropertyString email;
};

CAPIClass* GetRTPOptionsClass(uint64_t typeKey);
