// The LDAP directory source against ldapsearch: one search returning every fixture entry
// (10,000 by default) through the source until its handler has every contact, and the same
// filter and base with ldapsearch, output discarded. One core, one run each, the ratio
// printed (aim: within 2x). Built in the optimised tree, not run by CI.
//   bench_ldap_source [entries]
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xservice/contact_remote/Active.h"
#include "xservice/contact_remote/LdapFixture.h"

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);  // the children (slapd, ldapsearch) inherit it

  std::string ldif = "dn: ou=People,dc=test\nobjectClass: organizationalUnit\nou: People\n\n";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    ldif += "dn: cn=Person " + n + ",ou=People,dc=test\nobjectClass: inetOrgPerson\ncn: Person " + n + "\nsn: Bench" +
            n + "\ngivenName: Person\ntelephoneNumber: 0201" + n + "\nmail: p" + n + "@bench.test\n\n";
  }
  peertest::Slapd slapd(ldif);
  if (!slapd.ok()) {
    std::fprintf(stderr, "slapd did not start:\n%s\n", slapd.log().c_str());
    return 1;
  }
  InstalledContext installed;
  const std::u16string host = ldaptest::U16(slapd.hostPort()), base = u"dc=test";
  XContact::Service* source = nullptr;
  XContact::CreateActive(host.data(), host.size(), nullptr, 0, nullptr, 0, base.data(), base.size(), 0, 0, nullptr, 0,
                         &source);
  XContact::Filter* all = nullptr;
  XContact::CreateAllFilter(false, false, &all);
  auto* handler = new ldaptest::Collector;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  XCommon::Control* control = nullptr;
  source->Find(all, 0, handler, &control);
  ldaptest::Pump(installed.context, *handler);
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();
  const size_t found = handler->contacts.size();
  control->Release();
  all->Release();
  handler->Release();
  source->Release();

  const auto toolStart = Clock::now();
  const std::string cmd =
      "ldapsearch -x -LLL -z 0 -H " + slapd.url() + " -b dc=test '(objectclass=*)' > /dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  const double tool = std::chrono::duration<double>(Clock::now() - toolStart).count();
  std::printf("entries %d, contacts delivered %zu\nsource %.3f s, ldapsearch %.3f s (exit %d), ratio %.2f\n", entries,
              found, ours, tool, rc, tool > 0 ? ours / tool : 0.0);
  return 0;
}
