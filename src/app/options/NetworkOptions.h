// CNetworkOptions: the DSCP marks of signalling and media sockets and the IP version the
// engine's name resolution prefers, with the DSCP and IP-preference text tables that
// Config.xml and the accounts use. The section "network" of Config.xml. A DSCP reaches only
// sockets opened after it was pushed, so the phone applies these options between tearing
// the call manager down and creating it again. Application thread.
#pragma once

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/PropertyEnum.h"

// DSCP code points: class selectors (RFC 2474), assured forwarding (RFC 2597), expedited
// forwarding (RFC 3246); -1 leaves sockets unmarked.
enum eDSCPValue_tag : int {
  eDSCPNone = -1,
  eDSCPCS0 = 0,
  eDSCPCS1 = 8,
  eDSCPCS2 = 16,
  eDSCPCS3 = 24,
  eDSCPCS4 = 32,
  eDSCPCS5 = 40,
  eDSCPCS6 = 48,
  eDSCPCS7 = 56,
  eDSCPAF11 = 10,
  eDSCPAF12 = 12,
  eDSCPAF13 = 14,
  eDSCPAF21 = 18,
  eDSCPAF22 = 20,
  eDSCPAF23 = 22,
  eDSCPAF31 = 26,
  eDSCPAF32 = 28,
  eDSCPAF33 = 30,
  eDSCPAF41 = 34,
  eDSCPAF42 = 36,
  eDSCPAF43 = 38,
  eDSCPEF = 46,
};

enum eIPVersionPreference_tag : int { eIPVersionAuto = 0, eIPVersionIPv4 = 1, eIPVersionIPv6 = 2 };

struct CPropertyDSCPValueStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyIPVersionPreferenceStrings {
  static const TEnumTuples& ENUMTuples();
};

using TPropertyDSCP = TPropertyTextEnum<CPropertyDSCPValueStrings, eDSCPValue_tag, (eDSCPValue_tag)0>;
using TPropertyIPVersionPreference =
    TPropertyTextEnum<CPropertyIPVersionPreferenceStrings, eIPVersionPreference_tag, (eIPVersionPreference_tag)0>;

class CNetworkOptions : public CPersistent, public CAPIObject, public IResettable {
 public:
  CNetworkOptions();
  ~CNetworkOptions() override = default;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override;
  // The DSCP flags are only read (the phone tests them to restart the call manager); the
  // IP preference's flag is taken.
  void Apply(bool force);
  void APIApply(TAPIMethodContext& context);

  TPropertyDSCP signal_dscp;
  TPropertyDSCP media_dscp;
  TPropertyIPVersionPreference ip_version_preference;
};

CAPIClass* GetNetworkOptionsClass(uint64_t typeKey);
