// The contacts the user keeps in the Narvio cloud as a read-only contact source. It keeps no
// contacts of its own and does no network work: every search and lookup asks the engine's
// Narvio client (NarvioContacts.h) for contact lists, one request per searched value, and
// hands the records it gets back, as contacts carrying their origin in the cloud, to the
// caller. Created by the application's Narvio contact service. Application thread only;
// the worker of the service base is started but never given work.
#pragma once

#include <cstdint>
#include <string>

#include "xservice/contact/InPlaceContact.h"
#include "xservice/contact/Service.h"
#include "xservice/contact_remote/NarvioContacts.h"

namespace XContact {

// The ready source over client (counted for the source's life), one reference in
// *rpService, its worker running. -7 without a context; -1 when *rpService is not empty or
// there is no client.
XError CreateNarvio(INarvioServiceControl* client, int32_t serviceFlags, Service** rpService);

}  // namespace XContact

namespace XContactImp {

class Narvio : public Service {
 public:
  class Contact;
  class Query;

  Narvio(XContact::INarvioServiceControl* client, int32_t serviceFlags);
  ~Narvio() override;

  XError Search(XContactImp::Query* query, int32_t limit, XContact::Handler* handler,
                XCommon::Control** rpControl) override;
  XError Lookup(const char16_t* id, uint32_t length, XContact::Handler* handler, XCommon::Control** rpControl) override;

  XContact::INarvioServiceControl* Client() const { return client_; }

 private:
  XError HandOut(Query* query, XCommon::Control** rpControl);

  XContact::INarvioServiceControl* client_;  // counted
};

// A contact of the cloud: the in-memory contact plus where it came from (the identifier
// and provider of the record the cloud keeps for it).
class Narvio::Contact : public XCommonImp::TRefCount<InPlace::Contact, XContact::Origin> {
 public:
  Contact(std::u16string originId, std::u16string originProvider);
  XError GetOrigin(XContact::Origin** rpTarget) override;
  XError GetFirstValue(XCommon::XString* text) override;   // the origin identifier
  XError GetSecondValue(XCommon::XString* text) override;  // the origin provider

 private:
  const std::u16string originId_;
  const std::u16string originProvider_;
};

// One running search (a query) or lookup (an identifier): one request after another, the
// accepted contacts collected, then delivered. Releasing the handle disposes of the request
// in flight.
class Narvio::Query : public Control, public XContact::INarvioContactHandler {
 public:
  Query(Narvio* source, XContactImp::Query* query, std::string id, XContact::Handler* handler, int32_t limit);
  ~Query() override;

  // Sends the first request; a refused one delivers what the query has (nothing) through a
  // posted call, since the caller is still inside Search or Lookup.
  void Begin();
  void OnContactsList(const XContact::NarvioContactsListCriteria& criteria,
                      const XContact::NarvioContactsListResult& result) override;

 protected:
  void OnFinalRelease() override;

 private:
  // The criteria for value index i; the texts live in the query until the next call.
  XContact::NarvioContactsListCriteria BuildCriteria(int32_t i);
  // False when the client refused the request.
  bool SendRequest();
  void AddContacts(const XContact::NarvioContactsListResult& result);
  void RequestNext();
  void DisposeRequest();

  int32_t next_ = 0;                                    // the next value index
  const std::string id_;                                // the identifier looked up (UTF-8); empty for a search
  XContactImp::Query* query_;                           // counted; null for a lookup
  Narvio* narvio_;                                      // the control holds the source
  XContact::INarvioContactControl* request_ = nullptr;  // the request in flight, disposed of by the query
  std::string search_, phone_;                          // the texts of the last criteria
  const int32_t contactType_ = XContact::kNarvioContact;
};

}  // namespace XContactImp
