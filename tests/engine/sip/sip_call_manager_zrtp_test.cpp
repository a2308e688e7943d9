// The SIP call manager's ZRTP settings through the engine entries: the shared ZID cache
// (refused before start, loaded from the named file once running, dropped for a null or
// empty path while a holder keeps the former cache alive), the per-account and engine-wide
// algorithm lists by the host's indexes, the cache expiry and the ZRTP switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/host_table_fixture.h"
#include "engine/core/hook_log_capture.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/sip_user_entries.h"
#include "engine/sip/zrtp_entries.h"
#include "utils/base/byte_encoding.h"
#include "zrtp/codes.h"
#include "zrtp/zid_cache.h"

namespace {

using ZrtpCacheEntry = enginetest::HostTableTest;

std::string CachePath(const char* name) {
  const char* dir = std::getenv("TEST_TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

TEST_F(ZrtpCacheEntry, RefusedBeforeStart) {
  qtx::hooktest::LogCapture log;
  EXPECT_EQ(qtxSetGlobalZrtpCache("/nowhere/zidcache.txt"), -7);
  EXPECT_EQ(qtxSetGlobalZrtpCache(nullptr), -7);
  EXPECT_TRUE(log.Has("SetGlobalZrtpCache: Not initialized!"));
}

TEST_F(ZrtpCacheEntry, PathLoadsTheSharedCacheAndNullOrEmptyDropsIt) {
  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetGlobalZrtpCache(), nullptr);

  const std::string path = CachePath("zidcache-entry.txt");
  const std::string local = "ENTRYZID0001";
  {
    std::ofstream out(path, std::ios::binary);
    out << qtx::utils::Base64Encode(local) << "\r\n";
  }
  struct Case {
    const char* path;
    bool holds;
    std::string log;
  } cases[] = {
      {path.c_str(), true, "SetGlobalZrtpCache: Using global ZID cache from " + path},
      {nullptr, false, "SetGlobalZrtpCache: Disabling global ZID cache"},
      {path.c_str(), true, "SetGlobalZrtpCache: Using global ZID cache from " + path},
      {"", false, "SetGlobalZrtpCache: Disabling global ZID cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    qtx::hooktest::LogCapture log;
    std::shared_ptr<zrtp::ZIDCache> former = manager->GetGlobalZrtpCache();
    EXPECT_EQ(qtxSetGlobalZrtpCache(c.path), 0);
    EXPECT_TRUE(log.Has(c.log));
    std::shared_ptr<zrtp::ZIDCache> cache = manager->GetGlobalZrtpCache();
    ASSERT_EQ(cache != nullptr, c.holds);
    if (c.holds) {
      EXPECT_NE(cache, former);  // a new cache, read from the file
      EXPECT_EQ(0, std::memcmp(cache->localZid().data(), local.data(), 12));
    }
    // A holder of the former cache (a running call) still has a working cache.
    if (former) {
      EXPECT_EQ(0, std::memcmp(former->localZid().data(), local.data(), 12));
    }
  }
  std::remove(path.c_str());
}

// ---- algorithm lists, cache expiry and the ZRTP switch ----

using ZrtpSettings = enginetest::HostTableTest;

std::vector<std::string> Names(const zrtp::AlgorithmList& list) {
  std::vector<std::string> out;
  for (uint32_t code : list) out.push_back(zrtp::CodeText(code));
  return out;
}

// Reads a configuration under the manager's mutex.
template <typename Fn>
auto ReadConfig(qtx_id user, Fn read) {
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  std::lock_guard lock(manager->Mutex());
  zrtp::Config* config = manager->GetZrtpConfig(user);
  EXPECT_NE(config, nullptr);
  return read(*config);
}

TEST_F(ZrtpSettings, BeforeStartAndUnknownAccounts) {
  EXPECT_EQ(qtxAddUserZrtpHash(5, 0), -7);
  EXPECT_EQ(qtxSetUserZrtpEnabled(5, 1), -7);
  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  EXPECT_EQ(qtxAddUserZrtpHash(987654321, 0), -2);
  EXPECT_EQ(qtxClearUserZrtpCipherList(987654321), -2);
  EXPECT_EQ(qtxSetUserZrtpCacheExpiry(987654321, 10), -2);
  EXPECT_EQ(qtxSetUserZrtpEnabled(987654321, 1), -1);
}

// Each index as the host's table maps it; the algorithms the ZRTP layer does not run and
// indexes outside the table are refused and leave the list alone.
TEST_F(ZrtpSettings, IndexesMappedAndRefused) {
  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  const auto id = static_cast<qtx_id>(qtxAddUser(0, "alice", "secret", "", "example.com", "", ""));
  struct Case {
    const char* list;
    qtx_result (*add)(qtx_id, int);
    int index;
    qtx_result result;
  } cases[] = {
      {"hash", qtxAddUserZrtpHash, 0, 0},         {"hash", qtxAddUserZrtpHash, 1, 0},
      {"hash", qtxAddUserZrtpHash, 2, -2},        {"hash", qtxAddUserZrtpHash, 3, -2},
      {"hash", qtxAddUserZrtpHash, 4, -2},        {"hash", qtxAddUserZrtpHash, -1, -2},
      {"cipher", qtxAddUserZrtpCipher, 2, 0},     {"cipher", qtxAddUserZrtpCipher, 3, -2},
      {"cipher", qtxAddUserZrtpCipher, 6, -2},    {"auth", qtxAddUserZrtpAuth, 1, 0},
      {"auth", qtxAddUserZrtpAuth, 2, -2},        {"key", qtxAddUserZrtpKeyAgreement, 3, 0},
      {"key", qtxAddUserZrtpKeyAgreement, 4, -2}, {"sas", qtxAddUserZrtpSasEncoding, 0, 0},
      {"sas", qtxAddUserZrtpSasEncoding, 2, -2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.add(id, c.index), c.result) << c.list << " " << c.index;
  EXPECT_EQ(ReadConfig(id, [](zrtp::Config& c) { return Names(c.hashAlgorithms); }),
            (std::vector<std::string>{"S256", "S384"}));
  EXPECT_EQ(ReadConfig(id, [](zrtp::Config& c) { return Names(c.cipherAlgorithms); }),
            (std::vector<std::string>{"AES3"}));
  EXPECT_EQ(ReadConfig(id, [](zrtp::Config& c) { return Names(c.authTags); }), (std::vector<std::string>{"HS80"}));
  EXPECT_EQ(ReadConfig(id, [](zrtp::Config& c) { return Names(c.keyAgreements); }),
            (std::vector<std::string>{"EC38"}));
  EXPECT_EQ(ReadConfig(id, [](zrtp::Config& c) { return Names(c.sasTypes); }), (std::vector<std::string>{"B32 "}));

  // Adding one again moves it to the end; a clear empties the list.
  ASSERT_EQ(qtxAddUserZrtpHash(id, 0), 0);
  EXPECT_EQ(ReadConfig(id, [](zrtp::Config& c) { return Names(c.hashAlgorithms); }),
            (std::vector<std::string>{"S384", "S256"}));
  ASSERT_EQ(qtxClearUserZrtpHashList(id), 0);
  EXPECT_EQ(ReadConfig(id, [](zrtp::Config& c) { return c.hashAlgorithms.Size(); }), 0u);
  // The engine-wide configuration is apart from the account's.
  ASSERT_EQ(qtxAddUserZrtpSasEncoding(qtx::kNoId, 1), 0);
  EXPECT_EQ(ReadConfig(qtx::kNoId, [](zrtp::Config& c) { return Names(c.sasTypes); }),
            (std::vector<std::string>{"B256"}));
  EXPECT_EQ(ReadConfig(id, [](zrtp::Config& c) { return Names(c.sasTypes); }), (std::vector<std::string>{"B32 "}));
}

TEST_F(ZrtpSettings, CacheExpiryAndSwitch) {
  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  const auto id = static_cast<qtx_id>(qtxAddUser(0, "alice", "secret", "", "example.com", "", ""));
  EXPECT_EQ(ReadConfig(id, [](zrtp::Config& c) { return static_cast<int32_t>(c.cacheExpiry); }), -1);
  ASSERT_EQ(qtxSetUserZrtpCacheExpiry(id, 3600), 0);
  EXPECT_EQ(ReadConfig(id, [](zrtp::Config& c) { return c.cacheExpiry; }), 3600u);
  ASSERT_EQ(qtxSetUserZrtpEnabled(id, 1), 0);
  ASSERT_EQ(qtxSetUserZrtpEnabled(qtx::kNoId, 1), 0);
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  std::lock_guard lock(manager->Mutex());
  EXPECT_TRUE(manager->GetSipUser(id)->m_ZrtpEnabled);
}

}  // namespace
