// The fixed country list (two-letter code and English name) for the page's country choices,
// and the country of the user's locale. Application thread only.
#pragma once

#include <cstddef>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"

struct CountryRow {
  char code[3];  // ISO 3166-1 alpha-2, upper case
  const char16_t* name;
};

// The 248 rows, ordered by code.
const CountryRow* GetCountryTable(size_t* count);

// The region of the locale environment (LC_ALL, LC_MESSAGES, LANG), else ICU's default
// locale; empty when it is no two-letter code.
std::u16string GetCurrentCountryCode();

class CCountryList : public TRefCount, public CAPIObject {
 public:
  CCountryList();
  // "itemAt" (LONG index, SCRIPTOBJECT callback): the callback gets (0, name, code) and the
  // result is 0, or (3, empty, empty) and 12 for an index out of range.
  void MethodItemAt(TAPIMethodContext& context);
};

CAPIClass* GetCountryListClass(uint64_t typeKey);
