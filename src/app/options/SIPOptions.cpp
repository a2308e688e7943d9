// The SIP options: persistence, defaults, the TLS apply steps and the API class.
#include "app/options/SIPOptions.h"

#include <memory>

#include "app/features/PhoneServices.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/TextEnumAccessor.h"
#include "app/framework/Tools.h"
#include "app/glue/EngineTable.h"
#include "app/options/OptionApply.h"

namespace {

constexpr const char* kSource = "SIPOptions.cpp";
constexpr int kProtocolSip = 0;
// The certificate check's status when no domain certificate is to be used.
constexpr int kNoDomainCertificate = 8;
// The check's status for a key the password does not open.
constexpr int kKeyPasswordRefused = 7;

void Debug(int line, const char16_t* text) { LogApp(kSource, line, eLogLevelDebug, text); }

void FireTlsStatus(int code) {
  FirePhoneEvent({CVariant(u"tls_status"), CVariant(u""), CVariant(0), CVariant::FromBool(false), CVariant(code)});
}

}  // namespace

CSIPOptions::CSIPOptions(CPhone* phone)
    : CPhoneAwareClass(phone), CAPIObject(GetSIPOptionsClass(APITypeKey<CSIPOptions>())), port(0) {
  CSIPOptions::Reset();
}

void CSIPOptions::Persist(PropertyBag& bag, bool save) {
  port.Persist(bag, u"port", save, false);
  useRandomPort.Persist(bag, u"use_random_port", save, false);
  tlsCertificateFile.Persist(bag, u"tls_certificate_file", save, false);
  overrideDomainName.Persist(bag, u"override_domain_name", save, false);
  domainName.Persist(bag, u"domain", save, false);
  useDomainCertificate.Persist(bag, u"use_domain_certificate", save, false);
  domainCertificateFile.Persist(bag, u"domain_certificate_file", save, false);
  useStrongCiphers.Persist(bag, u"use_only_strong_cipher", save, false);
  protocolSuite.Persist(bag, u"protocol_suite", save, false);
  useReliableProvisional.Persist(bag, u"use_reliable_provisional", save, false);
  CPersistent::Persist(bag, save);
}

// The password and the verification switch hold what was set in this run and stay.
void CSIPOptions::Reset() {
  port = CPropertyIntegerBase<int>(5060);
  useRandomPort = CPropertyBoolean(true);
  tlsCertificateFile.Reset();
  overrideDomainName.Reset();
  domainName.Reset();
  useDomainCertificate.Reset();
  domainCertificateFile.Reset();
  useStrongCiphers.Reset();
  protocolSuite = eSecureSuiteTLSv1_2;
  useReliableProvisional = CPropertyBoolean(false);
}

void CSIPOptions::Apply(bool force) {
  IPhoneServices* phone = GetPhoneServices(GetPhone());
  if (!phone || !phone->GetPermissionsManager().IsFeatureEnabled(u"sip_tcp_tls")) return;
  const XWrapperImp::CEngineTable& engine = XWrapperImp::Engine();

  if (TakeForApply(disableCertificateVerify, force)) {
    Debug(__LINE__, u"SIP options. Set disable certificate verification.");
    engine.DisableCertVerification(disableCertificateVerify.GetValue() ? 1 : 0);
  }

  if (TakeForApply(tlsCertificateFile, force)) {
    Debug(__LINE__, u"SIP options. Set TLS certificate file.");
    if (!tlsCertificateFile.GetValue().empty() &&
        engine.AddCertificates(U16ToUTF8(tlsCertificateFile.GetValue()).c_str()) != 0) {
      LogApp(kSource, __LINE__, eLogLevelError, u"Failed to load TLS certificate.");
      FireTlsStatus(eTlsTrustedFileFailed);
    }
  }

  // A password belongs to the file it was given for: a new file needs it set again.
  if (domainCertificateFile.IsModified()) domainCertificatePassword = CPropertyString();

  // The password counts among the TLS identity's settings: without it, a password set again
  // after a refused one would never reach the certificate check.
  bool changed = false;
  for (IModifiable* setting :
       {static_cast<IModifiable*>(&overrideDomainName), static_cast<IModifiable*>(&domainName),
        static_cast<IModifiable*>(&useDomainCertificate), static_cast<IModifiable*>(&domainCertificateFile),
        static_cast<IModifiable*>(&domainCertificatePassword), static_cast<IModifiable*>(&useStrongCiphers),
        static_cast<IModifiable*>(&protocolSuite)})
    changed = setting->ResetModified() || changed;
  if (!changed && !force) return;

  const int suite = static_cast<int>(protocolSuite.GetValue());
  const std::u16string& certificate = domainCertificateFile.GetValue();
  int status = kNoDomainCertificate;
  if (useDomainCertificate.GetValue() && !certificate.empty()) {
    status = 2;  // what the check leaves when the engine is not there
    int unused = 0;
    VerifyCertificateKeyPair(suite, certificate, domainCertificatePassword.GetValue(), &status, &unused);
    if (status == kKeyPasswordRefused) FireTlsStatus(eTlsWrongPassword);
  }

  Debug(__LINE__, u"SIP options. Init TLS.");
  const int strong = useStrongCiphers.GetValue() ? 1 : 0;
  bool ready = false;
  if (status == 0) {
    std::string domain = U16ToUTF8(domainName.GetValue());
    std::string file = U16ToUTF8(certificate);
    std::string password = U16ToUTF8(domainCertificatePassword.GetValue());
    ready = engine.SipInitTls(strong, suite, domain.c_str(), file.c_str(), password.c_str()) == 0;
  } else if (!overrideDomainName.GetValue() && !useDomainCertificate.GetValue()) {
    ready = engine.SipInitTls(strong, suite, static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                              static_cast<const char*>(nullptr)) == 0;
  }
  if (ready) {
    FireTlsStatus(eTlsReady);
    Debug(__LINE__, u"SIP TLS options applied");
  } else {
    FireTlsStatus(eTlsFailed);
    Debug(__LINE__, u"Error initializing TLS");
  }
}

void CSIPOptions::MethodApply(TAPIMethodContext&) { Apply(false); }

CAPIClass* GetSIPOptionsClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CSIPOptions;
  using Integer = CAccessorBasic<T, CPropertyIntegerBase<int>>;
  using Boolean = CAccessorBasic<T, CPropertyBoolean>;
  using Text = CAccessorBasic<T, CPropertyString>;
  c->AddProperty(u"port", new Integer(&T::port));
  c->AddProperty(u"useRandomPort", new Boolean(&T::useRandomPort));
  c->AddProperty(u"openedPort", new CAccessorCustom<T>(
                                    [](T&, TAPIGetterContext& ctx) {
                                      int opened = 0;
                                      if (XWrapperImp::Engine().IsCallManagerRunning(kProtocolSip, &opened) != 0)
                                        opened = 0;
                                      ctx.result = CVariant(opened);
                                      return true;
                                    },
                                    nullptr));
  c->AddProperty(u"tlsCertificateFile", new Text(&T::tlsCertificateFile));
  c->AddProperty(u"overrideDomainName", new Boolean(&T::overrideDomainName));
  c->AddProperty(u"domainName", new Text(&T::domainName));
  c->AddProperty(u"useDomainCertificate", new Boolean(&T::useDomainCertificate));
  c->AddProperty(u"domainCertificateFile", new Text(&T::domainCertificateFile));
  // Write-only through every provider: no provider is trusted to read a password back.
  c->AddProperty(u"domainCertificatePassword", new Text(&T::domainCertificatePassword, eAccessWriteOnly));
  c->AddProperty(u"useStrongCiphers", new Boolean(&T::useStrongCiphers));
  c->AddProperty(u"protocolSuite", NewTextEnumNumberAccessor(&T::protocolSuite));
  c->AddProperty(u"disableCertificateVerify", new Boolean(&T::disableCertificateVerify));
  c->AddProperty(u"useReliableProvisional", new Boolean(&T::useReliableProvisional));
  c->AddMethod(u"apply", new CMethod<T>(&T::MethodApply));
  AddCommonMethods<T>(c);
  return c;
}
