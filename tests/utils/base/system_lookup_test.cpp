// Host name, user name and address lookups.
#include "utils/base/system_lookup.h"

#include <gtest/gtest.h>

#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qtx::utils {
namespace {

TEST(SystemLookupTest, HostNameIsCutAtTheFirstDot) {
  // In a UTS namespace of its own, a child process can give itself a dotted name.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWUTS) != 0) _exit(77);
    const char name[] = "box.example.org";
    if (sethostname(name, sizeof name - 1) != 0) _exit(77);
    _exit(GetHostName() == "box" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no UTS namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SystemLookupTest, HostAndUserNameMatchTheSystem) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  std::string expected(name);
  expected = expected.substr(0, expected.find('.'));
  EXPECT_EQ(GetHostName(), expected);
  const passwd* entry = getpwuid(getuid());
  EXPECT_EQ(GetUserName(), entry ? entry->pw_name : "");
}

TEST(SystemLookupTest, ResolveAddress) {
  EXPECT_EQ(ResolveAddress("", "80", 0, AF_INET), nullptr);
  EXPECT_EQ(ResolveAddress("127.0.0.1", "", 0, AF_INET), nullptr);
  EXPECT_EQ(ResolveAddress("127.0.0.1", "no-such-service-here", 0, AF_INET), nullptr);
  for (int transport : {kTransportUdp, 1, 2}) {
    addrinfo* list = ResolveAddress("127.0.0.1", "5060", transport, AF_INET);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ai_family, AF_INET);
    EXPECT_EQ(list->ai_socktype, transport == kTransportUdp ? SOCK_DGRAM : SOCK_STREAM);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_port), 5060);
    freeaddrinfo(list);
  }
  addrinfo* v6 = ResolveAddress("::1", "5061", 0, AF_INET6);
  ASSERT_NE(v6, nullptr);
  EXPECT_EQ(v6->ai_family, AF_INET6);
  freeaddrinfo(v6);
}

}  // namespace
}  // namespace qtx::utils
