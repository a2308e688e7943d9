// CContactSearch: what the contact services know of a search that runs on them: its ident
// (the key of a service's running-search registry), the handler its results go to, and the
// report that a service it waits for went away. Application thread.
#pragma once

#include <string>

#include "app/framework/Property.h"
#include "app/framework/RefCount.h"

namespace XContact {
class Handler;
}  // namespace XContact

class CContactSearch : public TRefCount {
 public:
  CContactSearch() { ident_.Generate(); }
  ~CContactSearch() override = default;

  const std::u16string& GetIdent() const { return ident_.GetValue(); }
  // Receives the service's results and the end of the search on it.
  virtual XContact::Handler* GetHandler() = 0;
  // The service of that ident no longer runs this search.
  virtual void RemoveService(const std::u16string& serviceIdent) = 0;

 private:
  CPropertyIdent ident_;
};
