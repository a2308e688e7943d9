// The network options, the DSCP and IP-preference tables, the push to the engine and the
// API class.
#include "app/options/NetworkOptions.h"

#include <memory>

#include "app/framework/AppLog.h"
#include "app/framework/TextEnumAccessor.h"
#include "app/glue/EngineTable.h"

const TEnumTuples& CPropertyDSCPValueStrings::ENUMTuples() {
  static const TEnumTuples table = {
      {u"none", -1}, {u"CS0", 0},   {u"CS1", 8},   {u"CS2", 16},  {u"CS3", 24},  {u"CS4", 32},
      {u"CS5", 40},  {u"CS6", 48},  {u"CS7", 56},  {u"AF11", 10}, {u"AF12", 12}, {u"AF13", 14},
      {u"AF21", 18}, {u"AF22", 20}, {u"AF23", 22}, {u"AF31", 26}, {u"AF32", 28}, {u"AF33", 30},
      {u"AF41", 34}, {u"AF42", 36}, {u"AF43", 38}, {u"EF", 46},
  };
  return table;
}

const TEnumTuples& CPropertyIPVersionPreferenceStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"auto", 0}, {u"ipv4", 1}, {u"ipv6", 2}};
  return table;
}

CAPIClass* GetNetworkOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"signalDSCP", NewTextEnumNumberAccessor(&CNetworkOptions::signal_dscp));
    c->AddProperty(u"mediaDSCP", NewTextEnumNumberAccessor(&CNetworkOptions::media_dscp));
    c->AddProperty(u"IPVersionPreference", NewTextEnumNumberAccessor(&CNetworkOptions::ip_version_preference));
    c->AddMethod(u"apply", new CMethod<CNetworkOptions>(&CNetworkOptions::APIApply));
    AddCommonMethods<CNetworkOptions>(c.get());
    return c;
  }();
  return apiClass.get();
}

CNetworkOptions::CNetworkOptions() : CAPIObject(GetNetworkOptionsClass(APITypeKey<CNetworkOptions>())) { Reset(); }

void CNetworkOptions::Persist(PropertyBag& bag, bool save) {
  signal_dscp.Persist(bag, u"signal_dscp", save, false);
  media_dscp.Persist(bag, u"media_dscp", save, false);
  ip_version_preference.Persist(bag, u"ip_version_preference", save, false);
  CPersistent::Persist(bag, save);
}

void CNetworkOptions::Reset() {
  signal_dscp = eDSCPCS0;
  media_dscp = eDSCPCS0;
  ip_version_preference = eIPVersionAuto;
}

void CNetworkOptions::Apply(bool force) {
  if (media_dscp.IsModified() || force) {
    LogApp(__FILE__, __LINE__, eLogLevelDebug, u"Network options. Set media DSCP.");
    XWrapperImp::Engine().SetRtpDscp(static_cast<int>(media_dscp.GetValue()));
  }
  if (signal_dscp.IsModified() || force) {
    // Sockets of the transports already open keep their mark until the call manager is
    // created again.
    LogApp(__FILE__, __LINE__, eLogLevelDebug, u"Network options. Set signalling DSCP. This should not work here!");
    XWrapperImp::Engine().SetSipDscp(static_cast<int>(signal_dscp.GetValue()));
  }
  if (ip_version_preference.ResetModified() || force)
    XWrapperImp::Engine().SetIPVersionPreference(static_cast<int>(ip_version_preference.GetValue()));
}

void CNetworkOptions::APIApply(TAPIMethodContext&) { Apply(false); }
