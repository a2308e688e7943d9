// CContactServiceLDAP: the contact service of an LDAP or Active Directory directory. It keeps
// the server, the credentials, the search base, how to bind and the attribute mappings,
// persists them in its "contact_service" element and, when applied with a changed setting,
// replaces its directory source (XContact::CreateActive), which does the directory work on
// its own worker. Read-only: it searches and keeps middle names. Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/contacts/ContactPropertyMapping.h"
#include "app/contacts/ContactService.h"

using CPropertyContactServiceAuthentication =
    TPropertyTextEnum<CPropertyContactServiceAuthenticationStrings, eContactServiceAuthentication_tag,
                      static_cast<eContactServiceAuthentication_tag>(0)>;

class CContactServiceLDAP : public CContactService {
 public:
  CContactServiceLDAP(CPhone* phone, Callback registerCallback, Callback unregisterCallback);
  ~CContactServiceLDAP() override = default;

  // What "addContactServiceLDAP" gives; false (nothing changed) for an authentication
  // number that names no entry of the table.
  bool SetSettings(const std::u16string& name, const std::u16string& host, const std::u16string& username,
                   const std::u16string& password, const std::u16string& root, int limit, int authentication,
                   bool useStartTLS, bool ignoreCertificateTLS);
  // Refuses a number outside the table: stored, it would be saved as an empty text that
  // loads back as "simple".
  bool SetAuthentication(int32_t value);
  // The option bits the source is made with: the authentication number, 16 for StartTLS, 32
  // for no certificate check.
  uint32_t SourceFlags() const;
  bool IsAllowed() const;

  void CreateXService() override;
  void Apply(bool force) override;
  using CContactService::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;

  CPropertyString host;
  CPropertyString username;
  CPropertyPassword password;
  CPropertyString root;                                          // base DN of the search
  TRefCountPtr<CContactPropertyNameMappings> attributeMappings;  // made with the service, never null
  CPropertyContactServiceAuthentication authentication;
  CPropertyBoolean useStartTLS;
  CPropertyBoolean ignoreCertificateTLS;
};

CAPIClass* GetContactServiceLDAPClass(uint64_t typeKey);
