// CContactSearchHistory: looks up the stored contact of one history row in the service the
// row names, makes sure a CContact stands for it and hands that to the row's common detail,
// which started the search and waits with its search-started flag set. Application thread.
#pragma once

#include <string>

#include "app/contacts/ContactSearch.h"

class CHistoryDetailCommon;

class CContactSearchHistory : public CContactSearch {
 public:
  // Holds common (may be null) for as long as the search lives.
  CContactSearchHistory(CPhone* phone, CHistoryDetailCommon* common);
  ~CContactSearchHistory() override;

  // Starts the search for contactId in the ready service of serviceIdent for common; the
  // answer is whether one started. Matches CHistoryDetailCommon's search starter.
  static bool StartFor(CPhone* phone, CHistoryDetailCommon* common, const std::u16string& contactId,
                       const std::u16string& serviceIdent);

  void OnContactInserted(XContact::Contact* contact, XContact::Service* service) override;
  void OnSearchComplete(XContact::Service* service) override;

 private:
  TRefCountPtr<CHistoryDetailCommon> common_;
};
