// The LDAP directory source (an Active Directory or any LDAP v3 server) as a read-only
// contact source. It holds no connection: every search or lookup opens its own on the
// source's worker thread, optionally starts TLS, binds (anonymously, simply or with SASL),
// runs one search and turns each entry into a contact through the attribute mapping. The
// application's LDAP contact service creates it with XContact::CreateActive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "xservice/contact/Service.h"
#include "xservice/contact_remote/Mapping.h"

namespace XContactImp {

class Active : public Service {
 public:
  // Option bits: the low four are the authentication kind (none = 0).
  enum Flags : uint32_t {
    kSimpleBind = 1,
    kSaslPlain = 2,
    kSaslLogin = 4,
    kSaslDigestMd5 = 8,
    kStartTLS = 16,
    kNoCertificateCheck = 32,
  };
  class Query;
  // How long a query waits for the directory at each step (the connection, StartTLS, the
  // bind, the search's result) before it ends with a time-out: a directory that accepts
  // and never answers must not hold its searches, and whoever waits for every source's
  // end, for ever. The search itself still asks the server for no time limit.
  static constexpr std::chrono::milliseconds kDefaultWait{15000};

  Active(int32_t serviceFlags, uint32_t ldapFlags, std::string host, std::string user, std::string password,
         std::string base, MappingImp<XStringImpA> mapping, std::chrono::milliseconds wait = kDefaultWait);
  ~Active() override;

  XError Search(XContactImp::Query* query, int32_t limit, XContact::Handler* handler,
                XCommon::Control** rpControl) override;
  XError Lookup(const char16_t* id, uint32_t length, XContact::Handler* handler, XCommon::Control** rpControl) override;

  // The search filter of a query; empty for a query that asks the directory for nothing.
  std::string BuildFilter(const XContactImp::Query& query) const;
  // What every entry listed has: a name or a number attribute of the mapping.
  std::string ContactFilter() const;
  // A value written for a filter (RFC 4515): "\" "(" ")" "*" and NUL as "\" and two hex
  // digits, everything else as UTF-8. Empty when the text does not convert.
  static std::string EscapeFilterValue(const std::u16string& value);
  // The service error code for a non-zero LDAP result.
  static int32_t ErrorCodeOf(int ldapResult);
  // The server URL of a host text: unchanged with an "ldap://" or "ldaps://" scheme.
  static std::string ServerURL(const std::string& host);

 private:
  void Run(Query* query);     // worker thread
  int Execute(Query* query);  // worker thread: 0 or an LDAP result code
  // Bounds every wait of the connection by wait_; false after logging why.
  bool LimitWaits(void* ld);
  // The result of a step that waited for the directory: LDAP_TIMEOUT, logged with the
  // directory's host, when it ended by the bound; otherwise result as it is.
  int AfterWait(int result, const char* step, std::chrono::steady_clock::time_point started) const;
  // The bind the flags and the user name ask for; *saslStarted once it started the SASL library.
  int Bind(void* ld, const std::string& url, bool* saslStarted);
  void WarnClearText(const char* how);  // once per source

  const uint32_t flags_;
  const std::string host_;
  const std::string user_;  // bind DN, or the SASL authentication name; empty = anonymous
  const std::string password_;
  const std::string base_;  // base DN of every search
  const MappingImp<XStringImpA> mapping_;
  const std::chrono::milliseconds wait_;  // see kDefaultWait
  std::atomic<bool> warned_{false};
};

// One running search (from a query) or lookup (of one entry's DN) of the directory source.
class Active::Query : public Control {
 public:
  Query(Active* source, XContactImp::Query* query, std::string filter, std::string dn, XContact::Handler* handler,
        int32_t limit);
  ~Query() override;
  void Run();

  XContactImp::Query* const query;  // counted; null for a lookup
  const std::string filter;
  const std::string dn;     // a lookup's entry, searched with scope base; empty for a search
  const int32_t sizeLimit;  // the search's limit, -1 for none

 private:
  Active* active_;  // the control holds the source
};

}  // namespace XContactImp

namespace XContact {
// The directory source: 0 and its Service interface (the caller's reference) in *rpService;
// -7 without a service-layer context, -1 when *rpService is not empty. No entries (count 0)
// selects the default attribute mapping. Texts are UTF-16.
XError CreateActive(const char16_t* host, uint32_t hostLength, const char16_t* user, uint32_t userLength,
                    const char16_t* password, uint32_t passwordLength, const char16_t* base, uint32_t baseLength,
                    int32_t serviceFlags, uint32_t ldapFlags, const MappingEntry* entries, uint32_t count,
                    Service** rpService);
}  // namespace XContact
