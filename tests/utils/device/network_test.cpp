// Host-and-port splitting: the results and the log lines for conversion problems.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/base/logger.h"
#include "utils/device/network.h"

namespace qtx::utils {
namespace {

struct SplitCase {
  std::string text;
  std::string exclusion;
  bool hasPort;
  std::string host;
  int port;
  std::string log;  // expected level-2 line, empty for none
};

const SplitCase kSplitCases[] = {
    {"pbx:5060", "", true, "pbx", 5060, ""},
    {"pbx", "", false, "pbx", 0, ""},
    {"a:b:5061", "", true, "a:b", 5061, ""},
    {"pbx:5060x", "", true, "pbx", 5060, ""},
    {"pbx: 5060", "", true, "pbx", 5060, ""},
    {"pbx:65535", "", true, "pbx", 65535, ""},
    {"pbx:0", "", false, "pbx:0", 0,
     "SplitHostAndPort: stoi: invalid conversion of 0 Negative port number"},
    {"pbx:-5", "", false, "pbx:-5", 0,
     "SplitHostAndPort: stoi: invalid conversion of -5 Negative port number"},
    {"pbx:abc", "", false, "pbx:abc", 0, "SplitHostAndPort: stoi: invalid conversion of abc stoi"},
    {"pbx:", "", false, "pbx:", 0, "SplitHostAndPort: stoi: invalid conversion of  stoi"},
    {"pbx:99999999999", "", false, "pbx:99999999999", 0, "SplitHostAndPort: stoi: out of range: stoi"},
    // A port above 65535 would wrap to another port in a socket address.
    {"pbx:70000", "", false, "pbx:70000", 0,
     "SplitHostAndPort: stoi: out of range: Port number above 65535"},
    {"sip:alice", "sip", false, "sip:alice", 0, ""},
    {"sip:5060", "sips", true, "sip", 5060, ""},
    {"[2001:db8::1]:5061", "", true, "[2001:db8::1]", 5061, ""},
    {"[2001:db8::1]", "", false, "[2001:db8::1]", 0, ""},
};

TEST(SplitHostAndPort, Table) {
  std::vector<std::string> lines;
  logger::SetLogHandler([&](logger::Level level, const char*, const char*, int, const char* text) {
    if (level == logger::kError) lines.push_back(text);
  });
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.text + " / " + c.exclusion);
    lines.clear();
    HostAndPort r = SplitHostAndPort(c.text, c.exclusion);
    EXPECT_EQ(c.hasPort, r.hasPort);
    EXPECT_EQ(c.host, r.host);
    EXPECT_EQ(c.port, r.port);
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(std::vector<std::string>{c.log}, lines);
    }
  }
  logger::SetLogHandler(nullptr);
}

}  // namespace
}  // namespace qtx::utils
