// What the directory rows share: the fixture directory, a handler that keeps what a search
// delivers, and the trust file the LDAP library reads. libldap reads $LDAPTLS_CACERT once,
// at its first use in the process, so the variable names one file from the start and the
// rows write into it the CA they want trusted (each connection makes a fresh TLS context,
// which reads the file again).
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "peer/slapd.h"
#include "xservice/TestContext.h"
#include "xservice/common/RefCount.h"
#include "xservice/common/Text.h"
#include "xservice/contact/XContact.h"

namespace ldaptest {

inline const std::string& TrustFile() {
  static const std::string path = [] {
    std::string dir = peertest::MakeTempFolder("vorlan-ldaptrust");
    if (dir.empty()) dir = "/nonexistent";
    const std::string file = dir + "/trust.pem";
    ::setenv("LDAPTLS_CACERT", file.c_str(), 1);
    static const std::string remove = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(remove, ec);
    });
    return file;
  }();
  return path;
}

// Trusts exactly the CA in file from the next connection on.
inline void Trust(const std::string& caFile) {
  std::filesystem::copy_file(caFile, TrustFile(), std::filesystem::copy_options::overwrite_existing);
}

inline std::string U8(XContact::XString s) { return XCommonImp::ToUTF8(s.data, s.length); }
inline std::u16string U16(const std::string& s) { return XCommonImp::FromUTF8(s.data(), s.size()); }

// Keeps every contact a search delivers (one reference each) and what the source reported.
class Collector : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Handler> {
 public:
  ~Collector() override { Clear(); }
  void OnSearchComplete(XContact::Service*) override { complete = true; }
  void OnContactInserted(XContact::Contact* c, XContact::Service*) override {
    XContact::XString id;
    c->GetId(&id);
    c->AddRef();
    auto [it, inserted] = contacts.emplace(U8(id), c);
    if (!inserted) {
      it->second->Release();
      it->second = c;
    }
  }
  void OnContactUpdated(XContact::Contact*, XContact::Service*) override {}
  void OnContactRemoved(XContact::Contact*, XContact::Service*) override {}
  void OnContactDeleted(XContact::Contact*, XContact::Service*) override {}
  void OnStatusChanged(XContact::Service*, int32_t s) override { status = s; }
  void OnError(XContact::Service*, int32_t e) override { error = e; }
  void Clear() {
    for (auto& [id, c] : contacts) c->Release();
    contacts.clear();
    complete = false;
    error = 0;
  }
  std::set<std::string> Ids() const {
    std::set<std::string> ids;
    for (const auto& [id, c] : contacts) ids.insert(id);
    return ids;
  }
  bool Done() const { return complete || error != 0; }

  std::map<std::string, XContact::Contact*> contacts;
  bool complete = false;
  int32_t error = 0;
  int32_t status = -1;
};

// Runs the test's application thread until the handler has its answer (bounded).
inline bool Pump(TestContext& context, const Collector& c) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!c.Done()) {
    context.RunDeferred();
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  context.RunDeferred();  // the success report posted after the delivery
  return true;
}

// The number of threads of this process.
inline int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

// Waits (bounded) until the process has at most count threads: a released source ends its
// worker on that thread itself, and a test must not end while one still runs, or OpenSSL's
// exit-time clean-up races the worker's own and the leak check counts the worker's state.
inline bool WaitForThreads(int count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ThreadCount() > count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The fixture directory under dc=test.
inline const char* FixtureLdif() {
  return R"(dn: ou=Sales,dc=test
objectClass: organizationalUnit
ou: Sales

dn: ou=People,dc=test
objectClass: organizationalUnit
ou: People

dn: cn=Smith\, John,ou=Sales,dc=test
objectClass: inetOrgPerson
cn: Smith, John
sn: Smith
givenName: John
TELEPHONENUMBER: 0201234567
mobile: 07700900123
homePhone: 0209876543

dn: cn=a(b,ou=People,dc=test
objectClass: inetOrgPerson
cn: a(b
sn: a(b
givenName: Paren
telephoneNumber: 0111111111

dn: cn=Jones,ou=Sales,dc=test
objectClass: inetOrgPerson
cn: Jones
sn: Jones
givenName: Ann
telephoneNumber: 0405550000

dn: cn=Jones,ou=People,dc=test
objectClass: inetOrgPerson
cn: Jones
sn: Jones
givenName: Bert
telephoneNumber: 0405550000

dn: cn=Full,ou=People,dc=test
objectClass: inetOrgPerson
objectClass: vorlanPerson
cn: Full
sn: Fuller
givenName: Fay
initials: F
displayName: Fay Fuller
company: Acme
department: Sales
title: Engineer
facsimileTelephoneNumber: 0601
mail: fay@acme.test
mobile: 0602
homePhone: 0603
telephoneNumber: 0604
pager: 0605
ipPhone: 0606
postalCode: 12345
l: Springfield
st: IL
co: Freedonia

dn: cn=Empty,ou=People,dc=test
objectClass: organizationalRole
cn: Empty

dn:: Y249TcO8bGxlcixvdT1QZW9wbGUsZGM9dGVzdA==
objectClass: inetOrgPerson
cn:: TcO8bGxlcg==
sn:: TcO8bGxlcg==
givenName:: SsO8cmdlbg==
telephoneNumber: 0501234567

dn: cn=binder,ou=People,dc=test
objectClass: inetOrgPerson
cn: binder
sn: Binder
userPassword: bindpw

)";
}

inline const char* kSmith = "cn=Smith\\2C John,ou=Sales,dc=test";
inline const char* kMuller = "cn=M\xC3\xBCller,ou=People,dc=test";

}  // namespace ldaptest
