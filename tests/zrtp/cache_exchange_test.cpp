// Retained secrets across exchanges: a first exchange with an unknown peer, the SAS decision,
// later exchanges matched through each of the four identifier tests, expired secrets, the
// file's mode, and two exchanges sharing one cache on two threads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <string>
#include <thread>

#include "sip/base/Lock.h"
#include "zrtp_pair.h"

namespace zrtp::test {
namespace {

class ZrtpCache : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = ::testing::TempDir();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    pathA_ = dir + "zid-a-" + name + ".txt";
    pathB_ = dir + "zid-b-" + name + ".txt";
    std::remove(pathA_.c_str());
    std::remove(pathB_.c_str());
    cacheA_ = std::make_shared<ZIDCache>(sip::Data(pathA_));
    cacheB_ = std::make_shared<ZIDCache>(sip::Data(pathB_));
  }

  // One complete exchange between the two caches' owners.
  std::unique_ptr<Pair> Exchange() {
    auto pair = std::make_unique<Pair>();
    pair->a().cache = cacheA_;
    pair->b().cache = cacheB_;
    pair->Create();
    pair->StartBoth();
    pair->Run();
    EXPECT_TRUE(pair->BothFinished());
    EXPECT_EQ(pair->a().result.sas, pair->b().result.sas);
    return pair;
  }

  ZIDRecord& RecordOf(ZIDCache& cache, const ZIDCache& peer) { return cache.getRecord(peer.localZid()); }

  void Rotate(ZIDCache& cache, const ZIDCache& peer) {
    Buffer64 secret;
    Crypto::randomBytes(secret.data, 32);
    secret.length = 32;
    RecordOf(cache, peer).setRS1(secret, 0xFFFFFFFFu);
  }

  std::string pathA_, pathB_;
  std::shared_ptr<ZIDCache> cacheA_, cacheB_;
};

TEST_F(ZrtpCache, FirstExchangeThenKnownPeer) {
  auto first = Exchange();
  for (Side* s : {&first->a(), &first->b()}) {
    EXPECT_FALSE(s->result.knownPeer);
    EXPECT_TRUE(s->result.cacheMismatch);
    EXPECT_FALSE(s->result.peerVerified);
    EXPECT_FALSE(s->result.sasVerified);
  }
  EXPECT_FALSE(cacheA_->contains(cacheB_->localZid()));
  first->a().endpoint->confirmSAS();
  first->b().endpoint->confirmSAS();
  // The confirmation reaches the result taken at completion.
  ZRTPResult confirmed;
  ASSERT_TRUE(first->a().endpoint->getResult(&confirmed));
  EXPECT_TRUE(confirmed.sasVerified);
  ASSERT_TRUE(cacheA_->contains(cacheB_->localZid()));
  ASSERT_TRUE(cacheB_->contains(cacheA_->localZid()));
  struct stat st{};
  ASSERT_EQ(::stat(pathA_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Each of the four identifier tests in turn: RS1 = RS1, then one side rotated (RS1 against
  // RS2 on one side, RS2 against RS1 on the other), then both rotated (RS2 = RS2).
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) Rotate(*cacheA_, *cacheB_);
    if (round == 2) {
      Rotate(*cacheA_, *cacheB_);
      Rotate(*cacheB_, *cacheA_);
      // Make both RS2 the secret they share: A's was rotated twice, so give it B's RS1.
      RecordOf(*cacheA_, *cacheB_).rs2 = RecordOf(*cacheB_, *cacheA_).rs2;
    }
    const Buffer64 before = RecordOf(*cacheA_, *cacheB_).rs1;
    auto next = Exchange();
    for (Side* s : {&next->a(), &next->b()}) {
      EXPECT_TRUE(s->result.knownPeer);
      EXPECT_FALSE(s->result.cacheMismatch);
      EXPECT_TRUE(s->result.peerVerified);
      EXPECT_TRUE(s->result.sasVerified);  // confirmed in the first exchange
    }
    // A verified known peer updates the cache by itself.
    EXPECT_NE(std::memcmp(RecordOf(*cacheA_, *cacheB_).rs1.data, before.data, 32), 0);
    EXPECT_EQ(std::memcmp(RecordOf(*cacheA_, *cacheB_).rs1.data, RecordOf(*cacheB_, *cacheA_).rs1.data, 32), 0);
  }
  // Rejecting the SAS forgets the peer, in memory and in the file.
  auto last = Exchange();
  last->a().endpoint->rejectSAS();
  ZRTPResult rejected;
  ASSERT_TRUE(last->a().endpoint->getResult(&rejected));
  EXPECT_FALSE(rejected.sasVerified);
  EXPECT_FALSE(cacheA_->contains(cacheB_->localZid()));
  ZIDCache reread{sip::Data(pathA_)};
  EXPECT_FALSE(reread.contains(cacheB_->localZid()));
}

TEST_F(ZrtpCache, ExpiredSecretCountsAsAbsent) {
  auto first = Exchange();
  first->a().endpoint->confirmSAS();
  first->b().endpoint->confirmSAS();
  // A's RS1 expired an hour ago and its RS2 is the random one of a new record.
  RecordOf(*cacheA_, *cacheB_).rs1Expiry =
      boost::posix_time::microsec_clock::local_time() - boost::posix_time::hours(1);
  auto next = Exchange();
  EXPECT_TRUE(next->a().result.knownPeer);
  EXPECT_TRUE(next->a().result.cacheMismatch);
  EXPECT_FALSE(next->a().result.sasVerified);  // known, but no secret matched: verify again
  EXPECT_TRUE(next->b().result.cacheMismatch);
  EXPECT_FALSE(next->b().result.peerVerified);
}

TEST_F(ZrtpCache, ZeroExpiryDeletesTheRecord) {
  auto first = Exchange();
  first->a().endpoint->confirmSAS();
  first->b().endpoint->confirmSAS();
  auto pair = std::make_unique<Pair>();
  pair->a().cache = cacheA_;
  pair->b().cache = cacheB_;
  pair->b().config.cacheExpiry = 0;
  pair->Create();
  pair->StartBoth();
  pair->Run();
  ASSERT_TRUE(pair->BothFinished());
  pair->a().endpoint->confirmSAS();
  EXPECT_FALSE(cacheA_->contains(cacheB_->localZid()));
}

// Exchanges on two threads share A's cache, each with a peer of its own (run under
// ThreadSanitizer too).
TEST_F(ZrtpCache, TwoExchangesShareOneCacheAcrossThreads) {
  auto run = [this](std::shared_ptr<ZIDCache> peerCache, bool* ok) {
    for (int i = 0; i < 3; ++i) {
      Pair pair;
      pair.a().cache = cacheA_;
      pair.b().cache = peerCache;
      pair.Create();
      pair.StartBoth();
      pair.Run();
      pair.a().endpoint->confirmSAS();
      pair.b().endpoint->confirmSAS();
      *ok = *ok && pair.BothFinished() && pair.a().result.sas == pair.b().result.sas &&
            pair.a().result.knownPeer == (i > 0) && !pair.a().result.cacheMismatch == (i > 0);
    }
  };
  auto other = std::make_shared<ZIDCache>(sip::Data(pathB_ + ".other"));
  bool ok1 = true, ok2 = true;
  std::thread t1(run, cacheB_, &ok1), t2(run, other, &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  sip::Lock lock(cacheA_->mutex());
  EXPECT_TRUE(cacheA_->contains(cacheB_->localZid()));
  EXPECT_TRUE(cacheA_->contains(other->localZid()));
}

}  // namespace
}  // namespace zrtp::test
