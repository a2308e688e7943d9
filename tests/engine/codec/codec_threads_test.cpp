// The codec registry and an account's codec list used from several threads at once, as the
// SIP thread, IAX2 threads and host threads do.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/codec/codec_manager.h"
#include "engine/codec/user_codec_list.h"

namespace qtx {
namespace {

TEST(CodecThreads, RegistryAndAccountListsAreSafeAcrossThreads) {
  auto& manager = CodecManager::GetInstance();
  UserCodecList account;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        CodecProfile* p = nullptr;
        const int id = (i % 2) ? 37 : 0;
        if (manager.CreateDefaultProfile(id, &p) != 0 || p == nullptr) ++failures;
        if (p != nullptr) {
          p->SetBitrate(p->BitrateMin());
          p->Release();
        }
        if (manager.CreateProfileByName("telephone-event", 8000 * (1 + t % 4), "0-15", &p) == 0 && p) p->Release();
        int flags = 0;
        manager.GetCodecInfo(16, nullptr, nullptr, nullptr, &flags, nullptr, 0);
        if (t % 3 == 0) {
          account.AddCodec(i % 2 ? 0 : 7);
        } else if (t % 3 == 1) {
          CodecList* copy = account.GetCopy();
          if (copy != nullptr) copy->Release();
        } else if (i % 50 == 0) {
          account.Clear();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace qtx
