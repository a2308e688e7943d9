// CContactServiceLocal: the contact service of the built-in local store, the SQLite file
// ContactsV2.db in the user's data folder. It has a fixed ident, name and type, cannot be
// removed or disabled (it is enabled again at every load) and hides nothing. The service
// list is its only creator. Application thread.
#pragma once

#include <string>

#include "app/contacts/ContactService.h"

class CContactServiceLocal : public CContactService {
 public:
  static constexpr const char16_t* kIdent = u"ContactServiceLocal";

  CContactServiceLocal(CPhone* phone, Callback registerCallback, Callback unregisterCallback);
  ~CContactServiceLocal() override = default;

  // The new path is used when the source is next created; an existing source keeps its file.
  void SetDbFile(const std::u16string& path) { dbFile = CPropertyString(path); }
  const std::u16string& GetDbFile() const { return dbFile.GetValue(); }

  void CreateXService() override;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;
  using CContactService::Persist;

  CPropertyString dbFile;  // never stored in the options file
};

CAPIClass* GetContactServiceLocalClass(uint64_t typeKey);
