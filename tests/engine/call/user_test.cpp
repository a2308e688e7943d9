// The account base and the fallback account: settings and their bounds, the retry interval,
// the codec list with its parent fallback, the resolved server and the local address whose
// changes report network changes.
#include "engine/call/user.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/call/stub_user.h"
#include "engine/call/user_default.h"
#include "engine/codec/codec_table.h"
#include "engine/core/hook_log_capture.h"
#include "engine/net/network_helper.h"
#include "utils/base/object_id_counter.h"

namespace qtx {
namespace {

using RecordingUser = test::StubUser;

// Tests keep accounts on the heap: a mutex is never destroyed as far as ThreadSanitizer can
// tell, so a stack slot that one test's account lock and a later test's log-capture lock
// both used would look like a lock-order cycle.

SocketAddress V4(const char* text, uint16_t port) {
  // A fresh SocketAddress carries no family, and both address setters of the account refuse such a
  // value, so the family has to be set here for the address to count at all.
  SocketAddress a;
  a.v4.sin_family = AF_INET;
  // inet_pton answers 1 for a valid text and 0 for a malformed one. The check is an EXPECT because
  // an ASSERT needs a function that returns void; the text in the message points at the mistyped
  // literal.
  EXPECT_EQ(inet_pton(AF_INET, text, &a.v4.sin_addr), 1) << text;
  a.v4.sin_port = htons(port);
  return a;
}

SocketAddress V6(const char* text, uint16_t port) {
  SocketAddress a;
  a.v6.sin6_family = AF_INET6;
  EXPECT_EQ(inet_pton(AF_INET6, text, &a.v6.sin6_addr), 1) << text;
  a.v6.sin6_port = htons(port);
  return a;
}

// The wildcard of the given family with port 0. Unlike a plain SocketAddress() it has a family, so
// the account accepts it and reads it as "no address", not as an invalid one.
SocketAddress Any(sip::IpVersion version) {
  SocketAddress a;
  NetworkHelper::MakeAnyAddress(version, 0, a);
  return a;
}

// The port is appended without brackets around an IPv6 address, so port 5060 on 2001:db8::1 reads
// "2001:db8::1:5060" and the IPv6 wildcard with port 0 reads ":::0". The expected strings in the
// tables below rely on this form.
std::string Text(const SocketAddress& a) {
  return std::string(NetworkHelper::AddressToString(a).c_str()) + ":" + std::to_string(NetworkHelper::GetPort(a));
}

// Keeps the order of the list, since the tests compare order as well as content. The list must not
// be null; tests that doubt it assert that first.
std::vector<int> Ids(const AutoPtr<CodecList>& list) {
  std::vector<int> ids;
  for (const auto& p : list->Profiles()) ids.push_back(p->CodecId());
  return ids;
}

TEST(User, IdsComeFromTheObjectCounterAndDiffer) {
  auto aOwner = std::make_shared<RecordingUser>();
  RecordingUser& a = *aOwner;
  auto bOwner = std::make_shared<RecordingUser>();
  RecordingUser& b = *bOwner;
  auto dOwner = std::make_shared<UserDefault>();
  UserDefault& d = *dOwner;
  // Drawn from the shared counter after the three accounts exist. That the last account's id is
  // smaller shows the accounts use this same counter; strict less-than, not a difference of one,
  // leaves room for other objects that draw ids.
  const uint64_t next = utils::GetObjectIdCounter().NextId();
  EXPECT_NE(a.GetId(), 0u);
  EXPECT_LT(a.GetId(), b.GetId());
  EXPECT_LT(b.GetId(), d.GetId());
  EXPECT_LT(d.GetId(), next);
}

TEST(User, ConstructionAndDefaults) {
  auto parent = std::make_shared<RecordingUser>();
  // True differs from the default of an account without a parent, so finding it on the child below
  // proves that it came from the parent.
  parent->SetMusicService(true);
  auto uOwner = std::make_shared<RecordingUser>(parent, true, 0x5);
  RecordingUser& u = *uOwner;
  EXPECT_EQ(u.GetProtocol(), PROTO_SIP);
  EXPECT_EQ(u.GetName(), "alice");
  EXPECT_EQ(u.GetPassword(), "secret");
  EXPECT_EQ(u.GetProxy(), "");
  EXPECT_EQ(u.GetRealm(), "example.com");
  EXPECT_EQ(u.GetCallerId(), "Alice");
  EXPECT_EQ(u.GetCallerNumber(), "100");
  EXPECT_EQ(u.GetParent(), parent);
  EXPECT_TRUE(u.IsRemovalPending());
  EXPECT_EQ(u.GetFlags(), 0x5u);
  EXPECT_TRUE(u.GetMusicService());  // taken from the parent
  EXPECT_FALSE(std::make_shared<RecordingUser>()->GetMusicService());  // off without a parent

  EXPECT_EQ(u.GetRegistrationExpiry(), 70);
  EXPECT_EQ(u.GetGrantedExpiry(), 0u);
  EXPECT_EQ(u.GetRetryInterval(), 2);
  EXPECT_EQ(u.GetDtmfBand(), 1);
  EXPECT_EQ(u.GetMixType(), 0);
  EXPECT_EQ(u.GetRtpCollisionState(), Neg);
  EXPECT_EQ(u.GetDtmfAutoplay(), 2);
  EXPECT_FALSE(u.GetVideoFmtpEnabled());
  EXPECT_EQ(u.GetIncomingCallAutoRejectTimeout(), 120000);
  EXPECT_FALSE(u.UseIPv6());
  // Both addresses start as the IPv4 wildcard with port 0, not as an address without a family.
  // They can therefore be printed and compared before anything has been set.
  for (const SocketAddress& a : {u.GetResolvedServer(), u.GetLocalAddress()}) {
    EXPECT_TRUE(a.isV4());
    EXPECT_TRUE(NetworkHelper::IsAnyAddress(a));
    EXPECT_EQ(NetworkHelper::GetPort(a), 0);
  }

  u.SetRemovalPending(false);
  EXPECT_FALSE(u.IsRemovalPending());
}

TEST(User, RegistrationExpiryHasAFloorOf20Seconds) {
  struct Case {
    int64_t in;
    int64_t stored;
  };
  // 19, 20 and 21 bracket the bound: 19 is raised to 20, the other two are stored as given. The
  // smallest int64_t checks that the comparison does not wrap. Raising a value is not an error, so
  // the setter answers 0 in each case.
  const Case cases[] = {{5, 20},  {-1, 20},     {0, 20},       {19, 20},
                        {20, 20}, {21, 21},     {3600, 3600},  {std::numeric_limits<int64_t>::min(), 20}};
  auto uOwner = std::make_shared<RecordingUser>();
  RecordingUser& u = *uOwner;
  for (const auto& c : cases) {
    EXPECT_EQ(u.SetRegistrationExpiry(c.in), 0);
    EXPECT_EQ(u.GetRegistrationExpiry(), c.stored) << c.in;
  }
}

TEST(User, RetryIntervalDoublesUpTo32AndResets) {
  auto uOwner = std::make_shared<RecordingUser>();
  RecordingUser& u = *uOwner;
  std::vector<int64_t> seen;
  // Starting from 2, four calls give 4, 8, 16 and 32. The fifth and sixth show that the interval
  // stays at 32 instead of going on to 64.
  for (int i = 0; i < 6; ++i) {
    u.IncreaseRetryInterval();
    seen.push_back(u.GetRetryInterval());
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{4, 8, 16, 32, 32, 32}));
  u.ResetRetryInterval();
  EXPECT_EQ(u.GetRetryInterval(), 2);
}

TEST(User, SettersStoreAndAnswerZero) {
  auto uOwner = std::make_shared<RecordingUser>();
  RecordingUser& u = *uOwner;
  EXPECT_EQ(u.SetDtmfBand(3), 0);
  EXPECT_EQ(u.SetMixType(2), 0);
  EXPECT_EQ(u.SetMusicService(true), 0);
  EXPECT_EQ(u.SetRtpCollisionState(Some), 0);
  EXPECT_EQ(u.SetDtmfAutoplay(0), 0);
  u.SetGrantedExpiry(3600);
  // The capture has to exist before the setter runs, because the check at the end looks for the
  // line this call writes.
  hooktest::LogCapture log;
  // A negative timeout is stored as it is; there is no floor here as there is for the registration
  // expiry.
  u.SetIncomingCallAutoRejectTimeout(-5);
  EXPECT_EQ(u.GetDtmfBand(), 3);
  EXPECT_EQ(u.GetMixType(), 2);
  EXPECT_TRUE(u.GetMusicService());
  EXPECT_EQ(u.GetRtpCollisionState(), Some);
  EXPECT_EQ(u.GetDtmfAutoplay(), 0);
  EXPECT_EQ(u.GetGrantedExpiry(), 3600u);
  EXPECT_EQ(u.GetIncomingCallAutoRejectTimeout(), -5);
  EXPECT_TRUE(log.Has("SetIncomingCallAutoRejectTimeout: User " + std::to_string(u.GetId()) + ", timeout= -5"));
}

TEST(User, FlagsAreSetAndClearedBitWise) {
  struct Step {
    bool set;
    uint32_t bits;
    uint32_t after;
  };
  // The steps build on each other, starting from flags 0x8: setting 0x1 gives 0x9, setting 0x6
  // gives 0xf, clearing 0x5 leaves 0xa, clearing nothing keeps 0xa and clearing all bits gives 0.
  // Reordering the rows changes the expected values.
  const Step steps[] = {{true, 0x1, 0x9}, {true, 0x6, 0xf}, {false, 0x5, 0xa}, {false, 0x0, 0xa}, {false, ~0u, 0x0}};
  auto uOwner = std::make_shared<RecordingUser>(nullptr, false, 0x8);
  RecordingUser& u = *uOwner;
  for (const auto& s : steps) {
    EXPECT_EQ(s.set ? u.SetFlags(s.bits) : u.ResetFlags(s.bits), 0);
    EXPECT_EQ(u.GetFlags(), s.after) << s.set << " " << s.bits;
  }
}

TEST(User, UseIPv6UnlessForcedToIPv4) {
  struct Case {
    bool ipv6;
    bool force4;
    bool use6;
  };
  // Forcing IPv4 wins over the IPv6 setting, so of the four combinations just IPv6 on with force
  // off answers true. Each round sets both switches, which keeps one row from leaking into the
  // next. The local address stays the IPv4 wildcard throughout; an IPv6 one would also matter, as
  // a later test shows.
  const Case cases[] = {{false, false, false}, {true, false, true}, {true, true, false}, {false, true, false}};
  auto uOwner = std::make_shared<RecordingUser>();
  RecordingUser& u = *uOwner;
  hooktest::LogCapture log;
  for (const auto& c : cases) {
    u.SetIPv6(c.ipv6);
    u.SetForceIPv4(c.force4);
    EXPECT_EQ(u.UseIPv6(), c.use6) << c.ipv6 << c.force4;
  }
  EXPECT_TRUE(log.Has("SetIPv6: 1"));
  EXPECT_TRUE(log.Has("SetIPv6: 0"));
}

class UserCodecs : public ::testing::Test {
 protected:
  // The fallback account serves the process list; no test leaves codecs in it.
  void SetUp() override { UserCodecList::Default().Clear(); }
  // The process list outlives the fixture, so it is emptied on both sides: before a test against
  // codecs from elsewhere, and after it so that later tests in the same process start with an
  // empty fallback.
  void TearDown() override { UserCodecList::Default().Clear(); }
};

TEST_F(UserCodecs, EmptyListFallsBackToACopyOfTheParents) {
  auto parent = std::make_shared<RecordingUser>();
  ASSERT_EQ(parent->AddCodec(kCodecPcmu), 0);
  ASSERT_EQ(parent->AddCodec(kCodecPcma), 0);
  auto childOwner = std::make_shared<RecordingUser>(parent);
  RecordingUser& child = *childOwner;
  // The child has no codec of its own; the answer already takes the parent's list into account.
  EXPECT_TRUE(child.HasCodecs());

  AutoPtr<CodecList> copy = child.GetCodecList();
  ASSERT_TRUE(copy);
  // Two additions give three entries: PCMU brings the telephone-event codec in right behind
  // itself, and PCMA finds it present and adds no second one.
  EXPECT_EQ(Ids(copy), (std::vector<int>{kCodecPcmu, kCodecTelEvent8, kCodecPcma}));
  // Changing and emptying the returned list must leave the parent's alone, which the next check
  // confirms. Callers may therefore edit what GetCodecList gives them.
  ASSERT_EQ(copy->RemoveCodec(kCodecPcmu), 0);
  copy->Clear();
  EXPECT_EQ(Ids(parent->GetCodecList()), (std::vector<int>{kCodecPcmu, kCodecTelEvent8, kCodecPcma}));

  // A list of its own, however short, wins over the parent's.
  ASSERT_EQ(child.AddCodec(kCodecG722), 0);
  // The lists are not merged: with one codec added, the child answers G722 and its telephone-event
  // entry and nothing of the parent's PCMU or PCMA. Clearing the child's list brings the fallback
  // back.
  EXPECT_EQ(Ids(child.GetCodecList()), (std::vector<int>{kCodecG722, kCodecTelEvent8}));
  EXPECT_EQ(child.ClearCodecList(), 0);
  EXPECT_EQ(Ids(child.GetCodecList()), (std::vector<int>{kCodecPcmu, kCodecTelEvent8, kCodecPcma}));
}

// The chain has three links, account to master to fallback account, so the lookup has to pass
// through an empty parent and not stop after one step.
TEST_F(UserCodecs, FallbackChainEndsAtTheDefaultAccountOrAnEmptyList) {
  auto fallback = std::make_shared<UserDefault>();
  auto master = std::make_shared<RecordingUser>(fallback, true);
  auto accountOwner = std::make_shared<RecordingUser>(master);
  RecordingUser& account = *accountOwner;
  EXPECT_FALSE(account.HasCodecs());
  // With nothing configured anywhere the result is an empty list, not a null one, so callers can
  // go through Profiles() without a null check.
  AutoPtr<CodecList> none = account.GetCodecList();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Profiles().empty());

  // What the engine's codec entries put into the process list reaches every account.
  ASSERT_EQ(UserCodecList::Default().AddCodec(kCodecPcma), 0);
  EXPECT_TRUE(account.HasCodecs());
  EXPECT_EQ(Ids(account.GetCodecList()), (std::vector<int>{kCodecPcma, kCodecTelEvent8}));
  // The fallback account has no separate list: what is added through it lands behind the PCMA that
  // was put straight into the process list. Clearing through it empties the process list too,
  // which is why the account two links down then has no codecs.
  ASSERT_EQ(fallback->AddCodec(kCodecPcmu), 0);
  EXPECT_EQ(Ids(account.GetCodecList()), (std::vector<int>{kCodecPcma, kCodecTelEvent8, kCodecPcmu}));
  EXPECT_EQ(fallback->ClearCodecList(), 0);
  EXPECT_FALSE(account.HasCodecs());

  // Without a parent the chain ends at the account itself, again with an empty list and not a null
  // one.
  auto orphanOwner = std::make_shared<RecordingUser>();
  RecordingUser& orphan = *orphanOwner;
  EXPECT_FALSE(orphan.HasCodecs());
  ASSERT_TRUE(orphan.GetCodecList());
  EXPECT_TRUE(orphan.GetCodecList()->Profiles().empty());
}

TEST_F(UserCodecs, AddCodec) {
  auto uOwner = std::make_shared<RecordingUser>();
  RecordingUser& u = *uOwner;
  EXPECT_EQ(u.AddCodec(kCodecH264Pt118), 0);
  // Adding payload type 118 also puts 119 into the list, and in front of it, so one call yields
  // two entries.
  EXPECT_EQ(Ids(u.GetCodecList()), (std::vector<int>{kCodecH264Pt119, kCodecH264Pt118}));
  // An unknown id, whether too large or negative, is answered with -2 and leaves the list as it
  // was.
  EXPECT_EQ(u.AddCodec(999), -2);
  EXPECT_EQ(u.AddCodec(-1), -2);
  EXPECT_EQ(Ids(u.GetCodecList()), (std::vector<int>{kCodecH264Pt119, kCodecH264Pt118}));
}

TEST_F(UserCodecs, VideoFmtpFlagFollowsTheAccount) {
  auto uOwner = std::make_shared<RecordingUser>();
  RecordingUser& u = *uOwner;
  // Added while the flag is still off; the codecs below are added once it is on. Both must end up
  // with the flag, so the setter has to update entries already present and AddCodec has to apply
  // the current setting to new ones.
  ASSERT_EQ(u.AddCodec(kCodecH264Pt127), 0);
  u.SetVideoFmtpEnabled(true);
  EXPECT_TRUE(u.GetVideoFmtpEnabled());
  ASSERT_EQ(u.AddCodec(kCodecH264Pt119), 0);
  ASSERT_EQ(u.AddCodec(kCodecPcmu), 0);
  // PCMU is left out of the result because it is not video, so the two values belong to the two
  // H264 entries in list order.
  auto fmtpOf = [](const AutoPtr<CodecList>& list) {
    std::vector<bool> out;
    for (const auto& p : list->Profiles())
      if (p->IsVideo()) out.push_back(p->VideoFmtpEnabled());
    return out;
  };
  EXPECT_EQ(fmtpOf(u.GetCodecList()), (std::vector<bool>{true, true}));  // added before and after
  u.SetVideoFmtpEnabled(false);
  EXPECT_EQ(fmtpOf(u.GetCodecList()), (std::vector<bool>{false, false}));
}

TEST_F(UserCodecs, SetCodecParametersReachesTheList) {
  auto uOwner = std::make_shared<RecordingUser>();
  RecordingUser& u = *uOwner;
  ASSERT_EQ(u.AddCodec(kCodecOpus48), 0);
  // DTX and VBR get opposite values so that swapping the two arguments on their way to the profile
  // would show.
  EXPECT_EQ(u.SetCodecParameters(kCodecOpus48, 24000, true, false), 0);
  AutoPtr<CodecList> list = u.GetCodecList();
  ASSERT_FALSE(list->Profiles().empty());
  const auto& opus = list->Profiles().front();
  EXPECT_EQ(opus->Bitrate(), 24000);
  EXPECT_TRUE(opus->DtxOn());
  EXPECT_FALSE(opus->VbrOn());
}

// One step of the local-address table: the address handed in, the reports expected and the
// log line that shows which road was taken (empty: none beyond the first line).
struct LocalStep {
  SocketAddress address;
  // One entry for each NetworkChanged call, holding its force flag; an empty vector means that the
  // account reported nothing.
  std::vector<bool> reports;
  // Compared as text with each known line, so the "no line" case must be an empty string; a null
  // pointer would be undefined behaviour in that comparison.
  const char* line;
  const char* stored;  // the local address afterwards
};

// The steps run on one account and each starts from the address the step before left behind, so
// the order of a table is part of its meaning. Reading the reports also clears them, which ties
// each report to its own step.
void RunLocalSteps(RecordingUser& u, const std::vector<LocalStep>& steps) {
  const std::vector<std::string> roads = {"SetLocalAddress: Detected NetworkChange!",
                                          "SetLocalAddress: Force the NetworkChanged procedure, as it seems we "
                                          "do not have connectivity!"};
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    // A new capture for each step keeps lines of earlier steps from satisfying the checks. The old
    // address has to be read before the setter overwrites it.
    hooktest::LogCapture log;
    const std::string before = NetworkHelper::AddressToString(u.GetLocalAddress()).c_str();
    u.SetLocalAddress(s.address);
    EXPECT_EQ(u.TakeChanges(), s.reports) << "step " << i;
    EXPECT_EQ(Text(u.GetLocalAddress()), s.stored) << "step " << i;
    EXPECT_TRUE(log.Has("SetLocalAddress: User " + std::to_string(u.GetId()) + "; oldLocalAddress= " + before +
                        "; newLocalAddress= " + NetworkHelper::AddressToString(s.address).c_str()))
        << "step " << i;
    // Both lines are checked each time: the expected one must be there and the other must be
    // absent. For an empty expectation neither may appear.
    for (const auto& road : roads) EXPECT_EQ(log.Has(road), road == s.line) << "step " << i << ": " << road;
  }
}

TEST(UserAddress, LocalAddressChangesReportNetworkChanges) {
  auto uOwner = std::make_shared<RecordingUser>();
  RecordingUser& u = *uOwner;
  RunLocalSteps(u, {
      {V4("192.0.2.10", 5060), {}, "", "192.0.2.10:5060"},             // first address: no change
      {V4("192.0.2.10", 6000), {}, "", "192.0.2.10:5060"},             // port only: no change
      {V4("192.0.2.11", 5060), {true}, "SetLocalAddress: Detected NetworkChange!", "192.0.2.11:5060"},
      {V6("2001:db8::1", 5060), {true}, "SetLocalAddress: Detected NetworkChange!", "2001:db8::1:5060"},
      {V4("0.0.0.0", 0), {false},
       "SetLocalAddress: Force the NetworkChanged procedure, as it seems we do not have connectivity!", "0.0.0.0:0"},
      {V4("192.0.2.11", 5060), {true}, "SetLocalAddress: Detected NetworkChange!", "192.0.2.11:5060"},
  });
}

TEST(UserAddress, WildcardFirstCountsAsKnownAndIPv6Follows) {
  auto uOwner = std::make_shared<RecordingUser>();
  RecordingUser& u = *uOwner;
  // A usable first address is taken silently, but a wildcard first address is reported without
  // force and counts as the known address, so the usable one after it is a change with force.
  RunLocalSteps(u, {
      {Any(sip::V6), {false},
       "SetLocalAddress: Force the NetworkChanged procedure, as it seems we do not have connectivity!", ":::0"},
      {V6("2001:db8::1", 5060), {true}, "SetLocalAddress: Detected NetworkChange!", "2001:db8::1:5060"},
  });
  // SetIPv6 was not called: an IPv6 local address is enough for the account to use IPv6, and the
  // IPv4 address set next turns it off again.
  EXPECT_TRUE(u.UseIPv6());
  u.SetLocalAddress(V4("192.0.2.1", 0));
  EXPECT_FALSE(u.UseIPv6());
}

TEST(UserAddress, ResetLocalAddressReportsNothingAndTheNextAddressIsAChange) {
  auto uOwner = std::make_shared<RecordingUser>();
  RecordingUser& u = *uOwner;
  u.SetLocalAddress(V4("192.0.2.10", 5060));
  u.ResetLocalAddress();
  EXPECT_TRUE(u.TakeChanges().empty());
  EXPECT_EQ(Text(u.GetLocalAddress()), "0.0.0.0:0");
  // The same address as before the reset, yet it is reported with force. A reset account is thus
  // not like a new one, which would take its first address silently.
  u.SetLocalAddress(V4("192.0.2.10", 5060));
  EXPECT_EQ(u.TakeChanges(), (std::vector<bool>{true}));
}

TEST(UserAddress, AddressWithoutFamilyIsRefusedAndChangesNothing) {
  auto uOwner = std::make_shared<RecordingUser>();
  RecordingUser& u = *uOwner;
  // A known address goes in first, so a family-less one that got through would show up as a report
  // or as a different stored address.
  u.SetLocalAddress(V4("192.0.2.10", 5060));
  hooktest::LogCapture log;
  u.SetLocalAddress(SocketAddress());
  u.SetResolvedServer(SocketAddress());
  EXPECT_TRUE(u.TakeChanges().empty());
  EXPECT_EQ(Text(u.GetLocalAddress()), "192.0.2.10:5060");
  EXPECT_EQ(Text(u.GetResolvedServer()), "0.0.0.0:0");
  const std::string id = std::to_string(u.GetId());
  EXPECT_TRUE(log.Has("SetLocalAddress: User " + id + "; not an IP address, ignored"));
  EXPECT_TRUE(log.Has("SetResolvedServer: User " + id + "; not an IP address, ignored"));
}

TEST(UserAddress, ResolvedServerKeepsItsPortAndSetsTheLocalAddress) {
  auto uOwner = std::make_shared<RecordingUser>();
  RecordingUser& u = *uOwner;
  EXPECT_FALSE(u.HasResolvedServer());
  hooktest::LogCapture log;
  // Setting the server also picks the local address from which the system would reach it. Loopback
  // addresses keep the outcome independent of the machine's network.
  u.SetResolvedServer(V4("127.0.0.1", 5080));
  EXPECT_TRUE(log.Has("SetResolvedServer: User " + std::to_string(u.GetId()) +
                      "; oldResolvedServer= 0.0.0.0; newResolvedServer= 127.0.0.1"));
  EXPECT_EQ(Text(u.GetResolvedServer()), "127.0.0.1:5080");
  EXPECT_EQ(NetworkHelper::AddressToString(u.GetLocalAddress()), "127.0.0.1");
  EXPECT_TRUE(u.TakeChanges().empty());  // the first local address
  EXPECT_TRUE(u.HasResolvedServer());

  // Port 0 means "not given": the address is replaced and 5080 stays. The local address comes out
  // the same as before, so nothing is reported.
  u.SetResolvedServer(V4("127.0.0.2", 0));
  EXPECT_EQ(Text(u.GetResolvedServer()), "127.0.0.2:5080");
  EXPECT_EQ(NetworkHelper::AddressToString(u.GetLocalAddress()), "127.0.0.1");  // Linux answers from 127.0.0.1
  EXPECT_TRUE(u.TakeChanges().empty());

  u.SetResolvedServer(V4("127.0.0.1", 5090));
  EXPECT_EQ(Text(u.GetResolvedServer()), "127.0.0.1:5090");

  // Losing the server: the wildcard is the local address as is, reported without force.
  u.SetResolvedServer(Any(sip::V4));
  EXPECT_EQ(Text(u.GetResolvedServer()), "0.0.0.0:5090");
  EXPECT_TRUE(NetworkHelper::IsAnyAddress(u.GetLocalAddress()));
  EXPECT_EQ(u.TakeChanges(), (std::vector<bool>{false}));
  EXPECT_FALSE(u.HasResolvedServer());
}

TEST(UserDefaultAccount, FieldsAndFixedAnswers) {
  auto dOwner = std::make_shared<UserDefault>();
  UserDefault& d = *dOwner;
  EXPECT_EQ(static_cast<int>(d.GetProtocol()), 255);
  EXPECT_EQ(d.GetName(), "default");
  EXPECT_EQ(d.GetPassword(), "");
  EXPECT_EQ(d.GetProxy(), "localhost");
  EXPECT_EQ(d.GetRealm(), "");
  EXPECT_EQ(d.GetCallerId(), "default");
  EXPECT_EQ(d.GetCallerNumber(), "default");
  EXPECT_EQ(d.GetParent(), nullptr);
  // The fallback account is marked for removal from the start, whereas the base takes this from
  // its constructor argument.
  EXPECT_TRUE(d.IsRemovalPending());
  EXPECT_EQ(d.GetFlags(), 0u);
  EXPECT_FALSE(d.GetMusicService());

  struct Case {
    const char* name;
    int result;
    int expected;
  };
  const Case cases[] = {{"Register", d.Register(1), -2},       {"Unregister", d.Unregister(1), -2},
                        {"ReplaceRegistration", d.ReplaceRegistration(), -2},
                        {"PublishStatus", d.PublishStatus(), 0}, {"CancelPublication", d.CancelPublication(), 0}};
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;

  // Both out pointers are emptied, not just left alone.
  std::shared_ptr<Call> call(static_cast<Call*>(nullptr), [](Call*) {});
  // The pointer holds null but was made with a deleter, so it owns a control block and its count
  // is 1. Comparing it with nullptr would succeed before and after the call; the count dropping to
  // 0 is what proves that CreateCall really reset it.
  ASSERT_EQ(call.use_count(), 1);
  EXPECT_EQ(d.CreateCall(call, 1), -2);
  EXPECT_EQ(call.use_count(), 0);
  std::shared_ptr<void> hook = std::make_shared<int>(7);
  EXPECT_EQ(d.AddContact(hook), -2);
  EXPECT_EQ(hook, nullptr);

  // The operations without a result change nothing.
  d.SetLocalAddress(V4("192.0.2.10", 5060));
  d.NetworkChanged(true);
  d.HandleNetworkChangeFailure();
  d.ResolveServer(true);
  d.Shutdown();
  d.Destroy();
  EXPECT_EQ(Text(d.GetLocalAddress()), "192.0.2.10:5060");
  EXPECT_EQ(Text(d.GetResolvedServer()), "0.0.0.0:0");
  // A wildcard local address goes to the fallback account's NetworkChanged, which does nothing.
  d.SetLocalAddress(Any(sip::V4));
  // The account base stores the wildcard itself; that the fallback account ignores the report does
  // not keep the address from changing.
  EXPECT_TRUE(NetworkHelper::IsAnyAddress(d.GetLocalAddress()));
}

// Settings, flags, codec lists and addresses used from several threads at once, as the C
// entries, the protocol threads and the DNS callbacks do; child and parent locks together.
TEST_F(UserCodecs, ConcurrentUse) {
  auto parent = std::make_shared<RecordingUser>();
  auto child = std::make_shared<RecordingUser>(parent);
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  // Writes the parent's list and empties it in every tenth round, so the reader below meets it
  // filled and empty.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      parent->AddCodec(kCodecPcmu);
      if (i % 10 == 0) parent->ClearCodecList();
    }
  });
  // The child has no codecs of its own, so its reads go on to the parent's list. What they find
  // depends on timing; the one thing that holds in each round is a list that is not null.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      AutoPtr<CodecList> l = child->GetCodecList();
      EXPECT_TRUE(l);
      child->HasCodecs();
    }
  });
  // Runs the setters against the getters of the last thread. The final values are not checked; the
  // value lies in crashes or in data races a thread sanitizer reports.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      child->SetFlags(1u << (i % 8));
      child->ResetFlags(1u << ((i + 3) % 8));
      child->SetRegistrationExpiry(i);
      child->SetDtmfBand(i);
      child->SetVideoFmtpEnabled(i % 2 == 0);
    }
  });
  // The one thread that sets the local address, which makes the number of reports exact: round 0
  // is the silent first address and the other 199 alternate between two addresses, each reported
  // once.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) child->SetLocalAddress(V4(i % 2 ? "192.0.2.1" : "192.0.2.2", 5060));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      child->GetLocalAddress();
      child->GetResolvedServer();
      child->GetFlags();
      child->UseIPv6();
    }
  });
  // All threads must have ended before the reports are counted, and before the accounts they
  // capture by reference go out of scope.
  for (auto& t : threads) t.join();
  // The first address is taken silently; every later one differs from the one before it.
  EXPECT_EQ(child->TakeChanges().size(), static_cast<size_t>(kRounds - 1));
}

}  // namespace
}  // namespace qtx
