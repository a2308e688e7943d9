// CContactCSVImport: the contact import from a delimited text file that the user interface
// drives: it reads files into the CSV importer (through a character-set converter when one
// is open), names the first line's columns, takes a field per column and shows the rows'
// contacts in a list of its own. A contact service of the csv kind that is never stored;
// "createContactCSVImport" is its one creator. Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/base/ConvertICU.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/Contacts.h"

namespace XContact {
class Importer;
}  // namespace XContact

class CContactCSVImport : public CContactService {
 public:
  explicit CContactCSVImport(CPhone* phone);
  ~CContactCSVImport() override;

  // Fixes the separator and the quote for the object's life and makes the importer.
  void Initialize(char separator, char quote);
  // 0, or 5 when the path names nothing or cannot be opened (nothing is read then).
  int AnalyzeFile(const std::u16string& path);
  // A new in-memory source from every row read so far, shown in "contacts" in place of the
  // one before.
  void ProcessData();
  uint32_t GetColumnCount();
  std::u16string GetColumnName(uint32_t index);
  bool SetColumnType(uint32_t index, int32_t property);
  // "release": gives up the reference the script side was handed, once.
  void ReleaseScriptReference();
  void AddScriptReference();

  char GetSeparator() const { return separator_; }
  char GetQuote() const { return quote_; }
  const std::u16string& GetFileName() const { return fileName_; }
  CConvertString& GetConverter() { return converter_; }
  CContacts& GetContacts() { return contacts_; }

 private:
  void Feed(const char* bytes, size_t count, bool last);
  void DetachSource();

  XContact::Importer* importer_ = nullptr;  // one reference; set once by Initialize
  char separator_ = ',';
  char quote_ = '"';
  std::u16string fileName_;  // the last file read successfully
  CConvertString converter_;
  CContacts contacts_;
  bool scriptReference_ = false;  // the script side holds its one reference
};

CAPIClass* GetContactCSVImportClass(uint64_t typeKey);
