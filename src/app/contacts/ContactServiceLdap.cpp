// The LDAP contact service; see ContactServiceLdap.h.
#include "app/contacts/ContactServiceLdap.h"

#include <memory>
#include <vector>

#include "app/features/PhoneServices.h"
#include "app/framework/TextEnumAccessor.h"
#include "xservice/contact_remote/Active.h"

namespace {

XCommon::XString View(const std::u16string& text) {
  return text.empty() ? XCommon::XString{} : XCommon::XString{text.data(), static_cast<uint32_t>(text.size())};
}

}  // namespace

CContactServiceLDAP::CContactServiceLDAP(CPhone* phone, Callback registerCallback, Callback unregisterCallback)
    : CContactService(phone, GetContactServiceLDAPClass(APITypeKey<CContactServiceLDAP>()), std::move(registerCallback),
                      std::move(unregisterCallback)),
      attributeMappings(MakeCounted<CContactPropertyNameMappings>()) {
  CContactServiceLDAP::Reset();
  type.SetValue(ECONTACT_SERVICE_LDAP);
}

bool CContactServiceLDAP::SetAuthentication(int32_t value) {
  if (CPropertyContactServiceAuthentication::ToString(static_cast<eContactServiceAuthentication_tag>(value)).empty())
    return false;
  authentication.SetValue(static_cast<eContactServiceAuthentication_tag>(value));
  return true;
}

bool CContactServiceLDAP::SetSettings(const std::u16string& serviceName, const std::u16string& serverHost,
                                      const std::u16string& user, const std::u16string& secret,
                                      const std::u16string& base, int searchLimit, int auth, bool startTLS,
                                      bool ignoreCertificate) {
  if (!SetAuthentication(auth)) return false;
  name = CPropertyString(serviceName);
  host = CPropertyString(serverHost);
  username = CPropertyString(user);
  password = CPropertyPassword(secret);
  root = CPropertyString(base);
  limit = CPropertyIntegerBase<int>(searchLimit);
  useStartTLS = CPropertyBoolean(startTLS);
  ignoreCertificateTLS = CPropertyBoolean(ignoreCertificate);
  return true;
}

uint32_t CContactServiceLDAP::SourceFlags() const {
  return static_cast<uint32_t>(authentication.GetValue()) | (useStartTLS ? 16u : 0u) |
         (ignoreCertificateTLS ? 32u : 0u);
}

bool CContactServiceLDAP::IsAllowed() const { return IsPhoneFeatureEnabled(GetPhone(), u"contacts_ldap"); }

void CContactServiceLDAP::CreateXService() {
  std::vector<XContact::MappingEntry> entries;
  for (const TRefCountPtr<CContactPropertyNameMapping>& m : *attributeMappings) {
    if (!m->enabled) continue;
    entries.push_back({View(m->GetAttributeName()), 0, static_cast<int32_t>(m->propertyType.GetValue())});
  }
  const XCommon::XString h = View(host.GetValue()), u = View(username.GetValue()), p = View(password.GetValue()),
                         r = View(root.GetValue());
  XContact::CreateActive(h.data, h.length, u.data, u.length, p.data, p.length, r.data, r.length, GetServiceFlags(),
                         SourceFlags(), entries.data(), static_cast<uint32_t>(entries.size()), &xService_);
  CContactService::CreateXService();
}

void CContactServiceLDAP::Apply(bool force) {
  // Every mark is read and cleared, the mappings' in one pass: one changed mapping replaces
  // the source once.
  bool changed = host.ResetModified();
  changed = username.ResetModified() || changed;
  changed = password.ResetModified() || changed;
  changed = root.ResetModified() || changed;
  changed = authentication.ResetModified() || changed;
  changed = useStartTLS.ResetModified() || changed;
  changed = ignoreCertificateTLS.ResetModified() || changed;
  changed = attributeMappings->TakeModified() || changed;
  if (!IsAllowed()) return;
  CContactService::Apply(force || changed);
}

void CContactServiceLDAP::Persist(PropertyBag& bag, bool save) {
  CContactService::Persist(bag, save);
  limit.Persist(bag, u"limit", save, false);
  host.Persist(bag, u"host", save, false);
  username.Persist(bag, u"username", save, false);
  password.Persist(bag, u"password", save, false);
  root.Persist(bag, u"root", save, false);
  attributeMappings->Persist(bag, u"attribute_mappings", save, false);
  authentication.Persist(bag, u"authentication_flags", save, false);
  useStartTLS.Persist(bag, u"use_start_tls", save, false);
  ignoreCertificateTLS.Persist(bag, u"ignore_certificate_tls", save, false);
}

void CContactServiceLDAP::Reset() {
  CContactService::Reset();
  limit = CPropertyIntegerBase<int>(0);
  host = CPropertyString(u"");
  username = CPropertyString(u"");
  password = CPropertyPassword(u"");
  root = CPropertyString(u"");
  attributeMappings->SetLdapDefaults();
  authentication.SetValue(ECONTACT_SERVICE_AUTHENTICATION_SIMPLE);
  useStartTLS = CPropertyBoolean(false);
  ignoreCertificateTLS = CPropertyBoolean(false);
  type.SetValue(ECONTACT_SERVICE_LDAP);
}

CAPIClass* GetContactServiceLDAPClass(uint64_t typeKey) {
  using S = CContactServiceLDAP;
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    GetContactServiceBaseClass(c.get());
    c->AddProperty(u"host", new CAccessorBasic<S, CPropertyString>(&S::host));
    c->AddProperty(u"username", new CAccessorBasic<S, CPropertyString>(&S::username));
    // Never read back through the API: a plug-in or page would otherwise see it in clear.
    c->AddProperty(u"password", new CAccessorBasic<S, CPropertyPassword>(&S::password, eAccessWriteOnly));
    c->AddProperty(u"root", new CAccessorBasic<S, CPropertyString>(&S::root));
    c->AddProperty(u"limit", new CAccessorBasic<CContactService, CPropertyIntegerBase<int>>(&CContactService::limit));
    c->AddProperty(u"authenticationFlags", NewTextEnumSetterAccessor(&S::authentication, &S::SetAuthentication));
    c->AddProperty(u"useStartTLS", new CAccessorBasic<S, CPropertyBoolean>(&S::useStartTLS));
    c->AddProperty(u"ignoreCertificateTLS", new CAccessorBasic<S, CPropertyBoolean>(&S::ignoreCertificateTLS));
    c->AddProperty(u"attributeMapping",
                   NewReadOnlyAccessor<S>([](S& s) { return CVariant(s.attributeMappings.Get()); }));
    AddCommonMethods<S>(c.get());
    return c;
  }();
  return descriptor.get();
}
