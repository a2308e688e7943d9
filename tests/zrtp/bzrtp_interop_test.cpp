// Interoperability with an independent ZRTP implementation (Debian's libbzrtp) over loopback
// UDP: every mode both offer, with us as initiator and as responder; then a second exchange
// with both caches kept is a known peer on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bzrtp_peer.h"
#include "zrtp/codes.h"

namespace zrtp::test {
namespace {

bool Offers(const std::vector<uint32_t>& list, uint32_t code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

std::vector<uint8_t> Bytes(const Buffer64& b) { return std::vector<uint8_t>(b.data, b.data + b.length); }

void ExpectAgree(const BzrtpResult& theirs, const OurResult& us, uint32_t sasType) {
  ASSERT_TRUE(us.finished) << "our error " << us.error;
  ASSERT_TRUE(theirs.finished);
  EXPECT_EQ(us.error, 0u);
  // Our sending key is what the peer decrypts with, and the other way round.
  EXPECT_EQ(Bytes(us.result.localKey), theirs.peerKey);
  EXPECT_EQ(Bytes(us.result.localSalt), theirs.peerSalt);
  EXPECT_EQ(Bytes(us.result.remoteKey), theirs.selfKey);
  EXPECT_EQ(Bytes(us.result.remoteSalt), theirs.selfSalt);
  if (sasType == FourCC("B32 ")) {
    EXPECT_EQ(us.result.sas, theirs.sas);
  } else {
    // We show all four words of the sasvalue; an RFC peer shows the first two.
    const std::string ours = us.result.sas;
    const size_t second = ours.find(' ', ours.find(' ') + 1);
    std::string words = theirs.sas;   // libbzrtp joins its two words with ":"
    std::replace(words.begin(), words.end(), ':', ' ');
    EXPECT_EQ(ours.substr(0, second), words);
  }
  EXPECT_EQ(us.result.hashAlgorithm, theirs.hash);
  EXPECT_EQ(us.result.cipherAlgorithm, theirs.cipher);
  EXPECT_EQ(us.result.keyAgreement, theirs.keyAgreement);
}

TEST(ZrtpInterop, EveryModeBothOfferInBothRoles) {
  const uint32_t ourHashes[] = {FourCC("S256"), FourCC("S384")};
  const uint32_t ourCiphers[] = {FourCC("AES1"), FourCC("AES2"), FourCC("AES3")};
  const uint32_t ourAuths[] = {FourCC("HS32"), FourCC("HS80")};
  const uint32_t ourKas[] = {FourCC("DH2k"), FourCC("DH3k"), FourCC("EC25"), FourCC("EC38")};
  const uint32_t ourSases[] = {FourCC("B32 "), FourCC("B256")};
  const auto hashes = BzrtpPeer::Offered("hash"), ciphers = BzrtpPeer::Offered("cipher"),
             auths = BzrtpPeer::Offered("auth"), kas = BzrtpPeer::Offered("ka"), sases = BzrtpPeer::Offered("sas");
  int run = 0;
  std::string skipped;
  // Each value of a kind once, against the first common value of every other kind.
  auto first = [](const uint32_t* ours, size_t n, const std::vector<uint32_t>& theirs) -> uint32_t {
    for (size_t i = 0; i < n; ++i)
      if (Offers(theirs, ours[i])) return ours[i];
    return 0;
  };
  const uint32_t h0 = first(ourHashes, 2, hashes), c0 = first(ourCiphers, 3, ciphers), a0 = first(ourAuths, 2, auths),
                 k0 = first(ourKas, 4, kas), s0 = first(ourSases, 2, sases);
  ASSERT_TRUE(h0 && c0 && a0 && k0 && s0) << "no common mode with libbzrtp";
  struct Mode {
    uint32_t h, c, a, k, s;
  };
  std::vector<Mode> modes;
  for (uint32_t h : ourHashes) modes.push_back({h, c0, a0, k0, s0});
  for (uint32_t c : ourCiphers) modes.push_back({h0, c, a0, k0, s0});
  for (uint32_t a : ourAuths) modes.push_back({h0, c0, a, k0, s0});
  for (uint32_t k : ourKas) modes.push_back({h0, c0, a0, k, s0});
  for (uint32_t s : ourSases) modes.push_back({h0, c0, a0, k0, s});
  for (const Mode& m : modes) {
    const std::string name = CodeText(m.h) + "/" + CodeText(m.c) + "/" + CodeText(m.a) + "/" + CodeText(m.k) + "/" +
                             CodeText(m.s);
    if (!Offers(hashes, m.h) || !Offers(ciphers, m.c) || !Offers(auths, m.a) || !Offers(kas, m.k) ||
        !Offers(sases, m.s)) {
      skipped += " " + name;
      continue;
    }
    SCOPED_TRACE(name);
    // Commit contention decides the roles (RFC 6189 section 4.2, the greater hvi): exchange
    // until both roles have run, within a bound that a fair draw misses once in 2^24.
    bool asInitiator = false, asResponder = false;
    for (int attempt = 0; attempt < 24 && !(asInitiator && asResponder); ++attempt) {
      BzrtpPeer peer("");
      BzrtpResult theirs;
      OurResult us;
      peer.Exchange(Config(), nullptr, m.h, m.c, m.a, m.k, m.s, &theirs, &us, false);
      ExpectAgree(theirs, us, m.s);
      if (::testing::Test::HasFailure()) return;
      (us.result.initiator ? asInitiator : asResponder) = true;
      ++run;
    }
    EXPECT_TRUE(asInitiator);
    EXPECT_TRUE(asResponder);
  }
  std::printf("libbzrtp: %d exchanges; skipped (not offered by libbzrtp):%s\n", run, skipped.c_str());
  EXPECT_GT(run, 0);
}

TEST(ZrtpInterop, MultistreamOnASecondChannelInBothRoles) {
  bool asInitiator = false, asResponder = false;
  for (int attempt = 0; attempt < 24 && !(asInitiator && asResponder); ++attempt) {
    BzrtpPeer peer("");
    BzrtpResult first, second;
    OurResult us1, us2;
    ASSERT_TRUE(peer.ExchangeMultistream(FourCC("S256"), FourCC("AES1"), FourCC("HS80"), FourCC("B32 "), &first, &us1,
                                         &second, &us2))
        << "our errors " << us1.error << " " << us2.error;
    ExpectAgree(first, us1, FourCC("B32 "));
    ASSERT_TRUE(us2.finished && second.finished);
    EXPECT_EQ(us2.result.keyAgreement, FourCC("Mult"));
    EXPECT_EQ(Bytes(us2.result.localKey), second.peerKey);
    EXPECT_EQ(Bytes(us2.result.remoteKey), second.selfKey);
    EXPECT_EQ(Bytes(us2.result.localSalt), second.peerSalt);
    EXPECT_NE(Bytes(us2.result.localKey), Bytes(us1.result.localKey));
    (us2.result.initiator ? asInitiator : asResponder) = true;
  }
  EXPECT_TRUE(asInitiator);
  EXPECT_TRUE(asResponder);
}

// Both sides commit at once: the one whose hvi (nonce, in multistream mode) is lower
// discards its Commit and answers as the responder. Twenty exchanges with each side
// holding the greater value, every one keyed with one SAS on both sides.
TEST(ZrtpInterop, BothCommitAtOnceInBothOrders) {
  const uint32_t h = FourCC("S256"), c = FourCC("AES1"), a = FourCC("HS80"), s = FourCC("B32 ");
  for (const bool multistream : {false, true}) {
    SCOPED_TRACE(multistream ? "multistream" : "DH3k");
    int greater = 0, lower = 0;
    for (int attempt = 0; attempt < 200 && (greater < 20 || lower < 20); ++attempt) {
      BzrtpPeer peer("");
      peer.HoldCommits();
      BzrtpResult theirs, theirs2;
      OurResult us, us2;
      const bool done = multistream ? peer.ExchangeMultistream(h, c, a, s, &theirs2, &us2, &theirs, &us)
                                    : peer.Exchange(Config(), nullptr, h, c, a, FourCC("DH3k"), s, &theirs, &us, false);
      ASSERT_TRUE(peer.contention().met) << "attempt " << attempt << ": the sides did not both commit";
      const bool oursGreater = peer.contention().oursGreater;
      SCOPED_TRACE(oursGreater ? "our hvi greater" : "our hvi lower");
      ASSERT_TRUE(done) << "attempt " << attempt << ": our error " << us.error;
      ExpectAgree(theirs, us, s);
      EXPECT_EQ(us.result.initiator, oursGreater);
      if (::testing::Test::HasFailure()) return;
      ++(oursGreater ? greater : lower);
    }
    EXPECT_GE(greater, 20);
    EXPECT_GE(lower, 20);
  }
}

TEST(ZrtpInterop, SecondExchangeIsAKnownPeerOnBothSides) {
  const std::string dir = ::testing::TempDir();
  const std::string ours = dir + "interop-zidcache.txt", theirs = dir + "interop-bzrtp.sqlite";
  std::remove(ours.c_str());
  std::remove(theirs.c_str());
  auto cache = std::make_shared<ZIDCache>(sip::Data(ours));
  BzrtpPeer peer(theirs);
  const uint32_t h = FourCC("S256"), c = FourCC("AES1"), a = FourCC("HS80"), k = FourCC("DH3k"), s = FourCC("B32 ");
  BzrtpResult first;
  OurResult us1;
  ASSERT_TRUE(peer.Exchange(Config(), cache, h, c, a, k, s, &first, &us1, true));
  ExpectAgree(first, us1, s);
  EXPECT_FALSE(us1.result.knownPeer);
  EXPECT_FALSE(first.verified);
  BzrtpResult second;
  OurResult us2;
  ASSERT_TRUE(peer.Exchange(Config(), cache, h, c, a, k, s, &second, &us2, false));
  ExpectAgree(second, us2, s);
  EXPECT_TRUE(us2.result.knownPeer);
  EXPECT_FALSE(us2.result.cacheMismatch);
  EXPECT_TRUE(us2.result.peerVerified);
  EXPECT_TRUE(second.verified);
  EXPECT_FALSE(second.cacheMismatch);
}

}  // namespace
}  // namespace zrtp::test
