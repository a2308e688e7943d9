// The shared ZID cache of the SIP call manager through the engine entry: refused before start,
// loaded from the named file once running, dropped for a null or empty path while a holder
// keeps the former cache alive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "engine/api/host_table_fixture.h"
#include "engine/core/hook_log_capture.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/zrtp_entries.h"
#include "utils/base/byte_encoding.h"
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

}  // namespace
