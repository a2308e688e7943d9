// SIP address checks for the host: name-addresses and bare URIs, the parts handed out, the
// cutting of short buffers, the log lines of each path, and the entry's started check.
#include "engine/net/sip_uri_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine_components.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/lifecycle_entries.h"
#include "engine/net/net_entries.h"

namespace {

constexpr const char* kSource = "Dependencies/Library/WRAPPER/source/sip_call_manager";

std::vector<std::string> Texts(const qtx::hooktest::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.Lines()) out.push_back(l.text);
  return out;
}

TEST(ParseSipUri, AddressesAndTheirParts) {
  struct Case {
    const char* text;
    int result;
    const char* scheme;
    const char* user;
    const char* next;  // how the line after "parsing" begins, or null for no further line
  };
  const Case cases[] = {
      {"sip:alice@example.com;transport=tcp", 0, "sip", "alice", "ParseSipUri: parsed as AoR "},
      {"\"Bob Smith\" <sips:bob@example.org:5061>", 0, "sips", "bob", "ParseSipUri: parsed as AoR "},
      {"Carol <sip:carol@192.0.2.1>;tag=1", 0, "sip", "carol", "ParseSipUri: parsed as AoR "},
      {"<sip:dave:secret@example.net>", 0, "sip", "dave", "ParseSipUri: parsed as AoR "},
      {"sip:a%20b@example.com", 0, "sip", "a%20b", "ParseSipUri: parsed as AoR "},  // escapes as the stack keeps them
      {"tel:+15551234", 0, "tel", "+15551234", "ParseSipUri: parsed as AoR "},
      {"sip:alice@[::1]:5060", 0, "sip", "alice", "ParseSipUri: parsed as AoR "},
      // A well-formed URI without a user is refused without an error line.
      {"sip:example.com", -2, "", "", nullptr},
      // A name-address without a user is then tried as a bare URI, which it is not.
      {"\"Registrar\" <sip:example.com>", -2, "", "", "ParseSipUri: Uri parse failed"},
      {"*", -2, "", "", "ParseSipUri: Uri parse failed"},
  };
  for (const Case& c : cases) {
    qtx::hooktest::LogCapture log;
    char scheme[16] = "untouched";
    char user[16] = "untouched";
    EXPECT_EQ(qtx::ParseSipUri(c.text, scheme, sizeof(scheme), user, sizeof(user)), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_STREQ(scheme, c.scheme) << c.text;
      EXPECT_STREQ(user, c.user) << c.text;
    } else {
      EXPECT_STREQ(scheme, "untouched") << c.text;
      EXPECT_STREQ(user, "untouched") << c.text;
    }
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty()) << c.text;
    EXPECT_EQ(lines[0].text, std::string("ParseSipUri: parsing ") + c.text);
    EXPECT_EQ(lines[0].level, qtx::utils::logger::kDebug);
    EXPECT_EQ(lines[0].category, "WRAPPER");
    EXPECT_EQ(lines[0].file, kSource);
    if (c.next == nullptr) {
      EXPECT_EQ(lines.size(), 1u) << c.text;
    } else {
      ASSERT_EQ(lines.size(), 2u) << c.text;
      EXPECT_EQ(lines[1].text.rfind(c.next, 0), 0u) << lines[1].text;
    }
  }
}

TEST(ParseSipUri, TextThatIsNoAddress) {
  for (const char* text : {"", "not an address", "alice@example.com", "sip:", "sip:alice@", "\"unterminated <sip:a@b>", "<sip:a@b"}) {
    qtx::hooktest::LogCapture log;
    char scheme[8] = "x";
    EXPECT_EQ(qtx::ParseSipUri(text, scheme, sizeof(scheme), nullptr, 0), -2) << text;
    EXPECT_STREQ(scheme, "x") << text;
    const auto texts = Texts(log);
    ASSERT_EQ(texts.size(), 3u) << text;
    EXPECT_EQ(texts[1], "ParseSipUri: AOR parse failed");
    EXPECT_EQ(texts[2], "ParseSipUri: Uri parse failed");
    EXPECT_EQ(log.Lines()[1].level, qtx::utils::logger::kError);
  }
  qtx::hooktest::LogCapture log;
  EXPECT_EQ(qtx::ParseSipUri(nullptr, nullptr, 0, nullptr, 0), -1);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(ParseSipUri, BuffersAreCutAndAlwaysTerminated) {
  struct Case {
    const char* text;
    int schemeSize, userSize;
    const char* scheme;
    const char* user;
  };
  const Case cases[] = {
      {"sip:alice@example.com", 8, 3, "sip", "al"},
      {"sips:bob@example.com", 3, 4, "si", "bob"},
      {"sip:alice@example.com", 1, 6, "", "alice"},
      {"sip:alice@example.com", 4, 5, "sip", "alic"},
  };
  for (const Case& c : cases) {
    char scheme[16];
    char user[16];
    std::memset(scheme, 'x', sizeof(scheme));
    std::memset(user, 'x', sizeof(user));
    ASSERT_EQ(qtx::ParseSipUri(c.text, scheme, c.schemeSize, user, c.userSize), 0) << c.text;
    EXPECT_STREQ(scheme, c.scheme);
    EXPECT_STREQ(user, c.user);
    EXPECT_EQ(scheme[c.schemeSize - 1], '\0');
    EXPECT_EQ(user[c.userSize - 1], '\0');
    EXPECT_EQ(scheme[c.schemeSize], 'x') << "wrote past the scheme buffer";
    EXPECT_EQ(user[c.userSize], 'x') << "wrote past the user buffer";
  }

  // A pure syntax check: skipped outputs stay as they were.
  char scheme[4] = "ab";
  char user[4] = "cd";
  EXPECT_EQ(qtx::ParseSipUri("sip:alice@example.com", scheme, 0, user, -5), 0);
  EXPECT_STREQ(scheme, "ab");
  EXPECT_STREQ(user, "cd");
  EXPECT_EQ(qtx::ParseSipUri("sip:alice@example.com", nullptr, 8, nullptr, 8), 0);
}

TEST(ParseSipUri, EntryNeedsAStartedEngine) {
  char scheme[8];
  char user[8];
  {
    qtx::hooktest::LogCapture log;
    EXPECT_EQ(qtxParseSipUri("sip:alice@example.com", scheme, 8, user, 8), -7);
    EXPECT_EQ(qtxParseSipUri(nullptr, scheme, 8, user, 8), -7);
    EXPECT_TRUE(log.Has("ParseSipUri: Not initialized!"));
  }
  qtx::ClearEngineComponents();
  qtx_slot* table = nullptr;
  ASSERT_EQ(qtxCreateCallbackTable(44, &table), 0);
  ASSERT_EQ(qtxInitCallManager(table, 0, 0), 0);
  EXPECT_EQ(qtxParseSipUri("Alice <sip:alice@example.com>", scheme, 8, user, 8), 0);
  EXPECT_STREQ(scheme, "sip");
  EXPECT_STREQ(user, "alice");
  EXPECT_EQ(qtxParseSipUri(nullptr, scheme, 8, user, 8), -1);
  EXPECT_EQ(qtxParseSipUri("sip:example.com", scheme, 8, user, 8), -2);
  EXPECT_EQ(qtxDestroyCallManager(), 0);
  qtxDestroyCallbackTable(table);
}

}  // namespace
