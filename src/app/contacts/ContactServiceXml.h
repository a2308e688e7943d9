// CContactServiceXML: the contact service of a phonebook kept in an XML document, a local
// file or a document fetched from a URL (with a cached copy in the data folder). It keeps the
// location, the credentials and how they reach the server, persists them in its
// "contact_service" element and, when applied with a changed setting, replaces its XML
// phonebook source (XContact::CreateVorlan5). Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/contacts/ContactService.h"

using CPropertyHTTPAuthType =
    TPropertyTextEnum<CPropertyHTTPAuthTypeStrings, eHTTPAuthType_tag, static_cast<eHTTPAuthType_tag>(0)>;

class CContactServiceXML : public CContactService {
 public:
  CContactServiceXML(CPhone* phone, Callback registerCallback, Callback unregisterCallback);
  ~CContactServiceXML() override = default;

  // What "addContactServiceXML" gives; false (nothing changed) for an authentication kind
  // outside the table.
  bool Configure(const std::u16string& name, const std::u16string& uri, const std::u16string& username,
                 const std::u16string& password, int authType);
  // Refuses a kind outside the table: stored, it would be saved as an empty text that loads
  // back as "none", and would leave the service without a source.
  bool SetAuthType(int32_t value);
  // The data folder, "/", the ident and ".xml"; empty (logged) for an ident that could name
  // a file elsewhere.
  void UpdateCachePath();
  const std::u16string& GetCachePath() const { return cachePath_; }
  // The address the source fetches: uri, with the "url" kind's placeholders filled in.
  std::u16string SourceURL() const;
  bool IsAllowed() const;

  void CreateXService() override;
  void Apply(bool force) override;
  using CContactService::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;

  CPropertyString uri;  // a file-system path or a URL
  CPropertyString username;
  CPropertyPassword password;
  CPropertyHTTPAuthType authType;

 private:
  std::u16string cachePath_;  // the downloaded copy; not persisted
};

CAPIClass* GetContactServiceXMLClass(uint64_t typeKey);
