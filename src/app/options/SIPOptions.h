// CSIPOptions: the phone-wide SIP transport settings (local port, TLS trust and identity,
// cipher strength, minimum TLS version, 100rel), the section "sip_options" of Config.xml.
// The phone pushes the port, suite and 100rel switch when it starts the engine; Apply pushes
// the TLS settings. Application thread only.
#pragma once

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/RefCount.h"
#include "app/options/SecureSuite.h"

class CSIPOptions : public CPhoneAwareClass, public CPersistent, public CAPIObject, public IResettable {
 public:
  // Codes of the phone event "tls_status".
  enum eTlsStatus_tag : int { eTlsReady = 0, eTlsFailed = 1, eTlsTrustedFileFailed = 5, eTlsWrongPassword = 6 };

  explicit CSIPOptions(CPhone* phone);
  ~CSIPOptions() override = default;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;
  // Pushes the TLS settings that changed, or all of them when forced.
  void Apply(bool force);

  void MethodApply(TAPIMethodContext& context);

  CPropertyIntegerBase<int> port;
  CPropertyBoolean useRandomPort;
  CPropertyString tlsCertificateFile;
  CPropertyBoolean overrideDomainName;
  CPropertyString domainName;
  CPropertyBoolean useDomainCertificate;
  CPropertyString domainCertificateFile;
  CPropertyString domainCertificatePassword;  // this run only; never stored, never shown
  CPropertyBoolean useStrongCiphers;
  CPropertySecureSuite protocolSuite;
  CPropertyBoolean disableCertificateVerify;  // this run only; never stored
  CPropertyBoolean useReliableProvisional;
};

CAPIClass* GetSIPOptionsClass(uint64_t typeKey);
