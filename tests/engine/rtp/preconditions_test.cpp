// RFC 3312 precondition sets: the peer's attributes decoded into this side's point of view,
// the attributes written back, change tracking and the met test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rtp/preconditions.h"

namespace {

using qtx::CPreconditions;
using Medium = CPreconditions::Medium;
using P = CPreconditions;

Medium AudioLine(const std::vector<std::pair<std::string, std::string>>& attributes) {
  Medium m("audio", 4000, 0, "RTP/AVP");
  for (const auto& [key, value] : attributes) m.addAttribute(key.c_str(), value.c_str());
  return m;
}

// "name:value" of every attribute, in order.
std::vector<std::string> Attributes(const Medium& m) {
  std::vector<std::string> out;
  for (const auto& [key, value] : m.attributes().all()) {
    out.push_back(std::string(key.data(), key.size()) + ":" + std::string(value.data(), value.size()));
  }
  return out;
}

TEST(Preconditions, TextTablesAndParsers) {
  EXPECT_STREQ(P::AttributeName(0), "curr");
  EXPECT_STREQ(P::AttributeName(2), "conf");
  EXPECT_STREQ(P::AttributeName(3), "");
  EXPECT_STREQ(P::StatusTypeName(1), "local");
  EXPECT_STREQ(P::StrengthName(4), "unknown");
  EXPECT_STREQ(P::StrengthName(5), "");
  EXPECT_STREQ(P::DirectionName(3), "sendrecv");
  EXPECT_STREQ(P::DirectionName(-1), "");

  struct Case {
    const char* text;
    int32_t kind, statusType, strength, direction;
  };
  const Case cases[] = {
      {"curr", 0, 3, 5, 4},      {"DES", 1, 3, 5, 4},        {"conf", 2, 3, 5, 4},
      {"e2e", 3, 0, 5, 4},       {"E2E", 3, 0, 5, 4},        {"local", 3, 2, 5, 4},  // the peer's local: our remote
      {"remote", 3, 1, 5, 4},    {"none", 3, 3, 0, 0},       {"optional", 3, 3, 1, 4},
      {"Mandatory", 3, 3, 2, 4}, {"failure", 3, 3, 3, 4},    {"unknown", 3, 3, 4, 4},
      {"send", 3, 3, 5, 2},      {"recv", 3, 3, 5, 1},       {"SendRecv", 3, 3, 5, 3},
      {"sendrecv2", 3, 3, 5, 4}, {"sen", 3, 3, 5, 4},        {"", 3, 3, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(P::ParseKind(c.text), c.kind);
    EXPECT_EQ(P::ParseStatusType(c.text), c.statusType);
    EXPECT_EQ(P::ParseStrength(c.text), c.strength);
    EXPECT_EQ(P::ParseDirection(c.text), c.direction);
  }
}

TEST(Preconditions, StatusWritesByDirectionAndRange) {
  P::CPreconditionType type("qos");
  EXPECT_EQ(type.GetStatus(P::kDesired, P::kLocal, P::kSend), -1);  // nothing yet
  EXPECT_EQ(type.SetStatus(P::kDesired, P::kLocal, P::kSend, P::kMandatory), 0);
  EXPECT_EQ(type.GetStatus(P::kDesired, P::kLocal, P::kSend), P::kMandatory);
  EXPECT_EQ(type.GetStatus(P::kDesired, P::kLocal, P::kRecv), 0);
  EXPECT_EQ(type.GetStatus(P::kDesired, P::kLocal, P::kDirNone), 0);
  EXPECT_EQ(type.SetStatus(P::kDesired, P::kLocal, P::kRecv, P::kOptional), 0);
  EXPECT_EQ(type.GetStatus(P::kDesired, P::kLocal, P::kSendRecv), P::kOptional);  // reads the receive value
  EXPECT_EQ(type.SetStatus(P::kDesired, P::kLocal, P::kDirNone, 7), 0);            // none clears both
  EXPECT_EQ(type.GetStatus(P::kDesired, P::kLocal, P::kSend), 0);
  EXPECT_EQ(type.GetStatus(P::kDesired, P::kLocal, P::kRecv), 0);

  EXPECT_EQ(type.SetStatus(3, P::kLocal, P::kSend, 1), -2);
  EXPECT_EQ(type.SetStatus(P::kCurrent, 3, P::kSend, 1), -2);
  EXPECT_EQ(type.GetStatus(P::kCurrent, 0, P::kSend), -1);  // the kind was made, not the record
  EXPECT_EQ(type.SetStatus(P::kCurrent, P::kEndToEnd, 4, 1), -2);
  EXPECT_EQ(type.GetStatus(P::kCurrent, P::kEndToEnd, P::kSend), 0);  // record left in place
  EXPECT_EQ(type.GetStatus(P::kCurrent, P::kEndToEnd, 4), -1);
  EXPECT_EQ(type.ClearStatus(3), -2);
  EXPECT_EQ(type.ClearStatus(P::kCurrent), 0);
  EXPECT_EQ(type.GetStatus(P::kCurrent, P::kEndToEnd, P::kSend), -1);

  P set("qos");
  EXPECT_EQ(set.SetCurrent(P::kLocal, P::kSend, "sec"), -2);  // no such type
  int32_t strength = -1;
  EXPECT_EQ(set.GetDesiredStrength(P::kLocal, P::kSend, strength, "qos"), -2);
  EXPECT_EQ(set.SetDesired(P::kMandatory, P::kLocal, P::kSend, "qos"), 0);
  EXPECT_EQ(set.GetDesiredStrength(P::kLocal, P::kSend, strength, "qos"), 0);
  EXPECT_EQ(strength, P::kMandatory);
  EXPECT_EQ(set.GetDesiredStrength(P::kRemote, P::kSend, strength, "qos"), -2);
  EXPECT_EQ(set.GetDesiredStrength(P::kLocal, 4, strength, "qos"), -2);
  int32_t mask = -1;
  EXPECT_EQ(set.GetDesiredSegments(mask, "sec"), -2);
  EXPECT_EQ(set.GetDesiredSegments(mask, "qos"), 0);
  EXPECT_EQ(mask, 2);
  set.SetDesired(P::kOptional, P::kEndToEnd, P::kSend, "qos");
  set.GetDesiredSegments(mask, "qos");
  EXPECT_EQ(mask, 3);
}

TEST(Preconditions, ChangedOnlyByDifferentValues) {
  P set("qos");
  EXPECT_FALSE(set.IsChanged());
  set.SetDesired(P::kMandatory, P::kLocal, P::kSendRecv, "qos");
  EXPECT_TRUE(set.IsChanged());
  Medium m = AudioLine({});
  set.Encode(m);
  EXPECT_FALSE(set.IsChanged());  // encoding clears it
  set.SetDesired(P::kMandatory, P::kLocal, P::kSendRecv, "qos");
  EXPECT_FALSE(set.IsChanged());  // the same value again
  set.SetDesired(P::kOptional, P::kLocal, P::kSend, "qos");
  EXPECT_TRUE(set.IsChanged());
  set.SetChanged(false);
  EXPECT_FALSE(set.IsChanged());
  set.SetChanged(true);
  EXPECT_TRUE(set.IsChanged());
}

// The worked example: local desired mandatory both ways and reserved both ways; end to end
// desired optional for sending and none for receiving, nothing reserved.
TEST(Preconditions, EncodeWorkedExample) {
  P set("qos");
  set.SetDesired(P::kMandatory, P::kLocal, P::kSendRecv, "qos");
  set.SetCurrent(P::kLocal, P::kSendRecv, "qos");
  set.SetDesired(P::kOptional, P::kEndToEnd, P::kSend, "qos");
  set.SetDesired(P::kNone, P::kEndToEnd, P::kRecv, "qos");
  set.SetStatus(P::kCurrent, P::kEndToEnd, P::kDirNone, 0, "qos");
  Medium m = AudioLine({});
  EXPECT_EQ(set.Encode(m), 0);
  EXPECT_EQ(Attributes(m), (std::vector<std::string>{
                               "curr:qos e2e none",
                               "curr:qos local sendrecv",
                               "des:qos optional e2e send",
                               "des:qos none e2e recv",
                               "des:qos mandatory local sendrecv",
                           }));
}

TEST(Preconditions, EncodeCurrentAndConfirmationDirections) {
  struct Case {
    int32_t recv, send;
    const char* current;  // null: nothing written
    const char* confirm;
  };
  const Case cases[] = {
      {1, 1, "curr:qos remote sendrecv", "conf:qos remote sendrecv"},
      {1, 0, "curr:qos remote recv", "conf:qos remote recv"},
      {0, 1, "curr:qos remote send", "conf:qos remote send"},
      {0, 0, "curr:qos remote none", nullptr},
  };
  for (const Case& c : cases) {
    P set("qos");
    set.SetStatus(P::kCurrent, P::kRemote, P::kRecv, c.recv, "qos");
    set.SetStatus(P::kCurrent, P::kRemote, P::kSend, c.send, "qos");
    set.SetStatus(P::kConfirm, P::kRemote, P::kRecv, c.recv, "qos");
    set.SetStatus(P::kConfirm, P::kRemote, P::kSend, c.send, "qos");
    Medium m = AudioLine({});
    set.Encode(m);
    std::vector<std::string> want{c.current};
    if (c.confirm != nullptr) want.push_back(c.confirm);
    EXPECT_EQ(Attributes(m), want);
  }
}

TEST(Preconditions, DecodeTurnsThePeersView) {
  P set("qos");
  set.SetDesired(P::kOptional, P::kEndToEnd, P::kSendRecv, "qos");  // cleared by the decode
  Medium m = AudioLine({{"des", "qos mandatory local sendrecv"}, {"curr", "qos e2e send"},
                        {"des", "qos optional remote send"}, {"conf", "qos  E2E  Recv extra"}});
  ASSERT_EQ(set.Decode(m), 0);
  EXPECT_FALSE(set.IsChanged());
  EXPECT_FALSE(set.HasUnknownMandatory());
  int32_t strength = -1;
  // The peer's local segment is our remote one, both directions mandatory.
  ASSERT_EQ(set.GetDesiredStrength(P::kRemote, P::kSend, strength, "qos"), 0);
  EXPECT_EQ(strength, P::kMandatory);
  ASSERT_EQ(set.GetDesiredStrength(P::kRemote, P::kRecv, strength, "qos"), 0);
  EXPECT_EQ(strength, P::kMandatory);
  // The peer's remote send is our local receive.
  ASSERT_EQ(set.GetDesiredStrength(P::kLocal, P::kRecv, strength, "qos"), 0);
  EXPECT_EQ(strength, P::kOptional);
  ASSERT_EQ(set.GetDesiredStrength(P::kLocal, P::kSend, strength, "qos"), 0);
  EXPECT_EQ(strength, P::kNone);
  EXPECT_EQ(set.GetDesiredStrength(P::kEndToEnd, P::kSend, strength, "qos"), -2);  // old status gone
  int32_t mask = 0;
  set.GetDesiredSegments(mask, "qos");
  EXPECT_EQ(mask, 2);
  // The peer's current status as it reported it (what it sends we receive); its
  // confirmation request only marks the segment, with values 0, and writes nothing.
  Medium out = AudioLine({});
  set.Encode(out);
  EXPECT_EQ(Attributes(out), (std::vector<std::string>{
                                 "curr:qos e2e recv",
                                 "des:qos none local send",
                                 "des:qos optional local recv",
                                 "des:qos mandatory remote sendrecv",
                             }));
}

TEST(Preconditions, DecodeRefusesBadValues) {
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"des", "qos mandatory local sendrecv2"},
      {"curr", "qos middle sendrecv"},
      {"curr", "qos e2e"},
      {"des", "qos mandatory local"},
      {"des", "qos mandatoryy local sendrecv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    P set("qos");
    Medium m = AudioLine({{"curr", "qos local send"}, {c.name, c.value}});
    EXPECT_EQ(set.Decode(m), -2);
  }
  // A bad line stops the decode; what came before stays.
  P set("qos");
  Medium m = AudioLine({{"curr", "qos local send"}, {"curr", "qos e2e bogus"}, {"des", "qos optional e2e send"}});
  EXPECT_EQ(set.Decode(m), -2);
  int32_t mask = -1;
  set.GetDesiredSegments(mask, "qos");
  EXPECT_EQ(mask, 0);
  Medium out = AudioLine({});
  set.Encode(out);
  // The bad line's segment record was made before its direction was refused.
  EXPECT_EQ(Attributes(out), (std::vector<std::string>{"curr:qos e2e none", "curr:qos remote recv"}));
}

TEST(Preconditions, UnknownMandatoryTypes) {
  struct Case {
    const char* value;
    bool unknown;
    int32_t segment;  // where this side stores it
  };
  const Case cases[] = {
      {"sec mandatory e2e sendrecv", true, P::kEndToEnd},
      {"sec mandatory local sendrecv", true, P::kRemote},
      {"sec mandatory remote sendrecv", false, P::kLocal},
      {"sec optional e2e sendrecv", false, P::kEndToEnd},
      {"qos mandatory e2e sendrecv", false, P::kEndToEnd},  // a type the set knows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    P set("qos");
    ASSERT_EQ(set.Decode(AudioLine({{"des", c.value}})), 0);
    EXPECT_EQ(set.HasUnknownMandatory(), c.unknown);
    EXPECT_TRUE(set.HasType("sec") || std::string(c.value).rfind("qos", 0) == 0);
    if (c.unknown) {
      int32_t strength = -1;
      set.GetDesiredStrength(c.segment, P::kSend, strength, "sec");
      EXPECT_EQ(strength, P::kUnknown);
      EXPECT_FALSE(set.AreMet());
      // The flag stays for the set's life.
      ASSERT_EQ(set.Decode(AudioLine({{"des", "qos optional e2e sendrecv"}})), 0);
      EXPECT_TRUE(set.HasUnknownMandatory());
    }
  }
  // An optional line naming the new type first does not hide a mandatory one after it.
  P set("qos");
  ASSERT_EQ(set.Decode(AudioLine({{"des", "sec optional e2e send"}, {"des", "sec mandatory e2e recv"}})), 0);
  EXPECT_TRUE(set.HasUnknownMandatory());
}

TEST(Preconditions, MetTable) {
  struct Case {
    const char* what;
    int32_t desiredSend, desiredRecv;
    int32_t currentSend, currentRecv;  // -1: no current status at all
    bool met;
  };
  const Case cases[] = {
      {"mandatory both, reserved both", 2, 2, 1, 1, true},
      {"mandatory send not reserved", 2, 0, 0, 1, false},
      {"mandatory recv not reserved", 0, 2, 1, 0, false},
      {"optional not reserved", 1, 1, 0, 0, true},
      {"mandatory, no current status", 2, 2, -1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    P set("qos");
    set.SetDesired(c.desiredSend, P::kLocal, P::kSend, "qos");
    set.SetDesired(c.desiredRecv, P::kLocal, P::kRecv, "qos");
    if (c.currentSend >= 0) {
      set.SetStatus(P::kCurrent, P::kLocal, P::kSend, c.currentSend, "qos");
      set.SetStatus(P::kCurrent, P::kLocal, P::kRecv, c.currentRecv, "qos");
    }
    EXPECT_EQ(set.AreMet(), c.met);
  }
  // A current status for another segment does not meet the local one, nor fail it.
  P other("qos");
  other.SetDesired(P::kMandatory, P::kLocal, P::kSendRecv, "qos");
  other.SetStatus(P::kCurrent, P::kRemote, P::kDirNone, 0, "qos");
  EXPECT_TRUE(other.AreMet());
  // The peer reports its own mandatory segment reserved: met once ours is reserved too.
  P peer("qos");
  ASSERT_EQ(peer.Decode(AudioLine({{"curr", "qos local sendrecv"}, {"curr", "qos remote none"},
                                   {"des", "qos mandatory local sendrecv"}, {"des", "qos mandatory remote sendrecv"}})),
            0);
  EXPECT_FALSE(peer.AreMet());
  peer.SetCurrent(P::kLocal, P::kSendRecv, "qos");
  EXPECT_TRUE(peer.AreMet());
  // One met type is enough.
  P two("qos");
  two.AddType("sec");
  two.SetDesired(P::kMandatory, P::kLocal, P::kSendRecv, "sec");
  two.SetStatus(P::kCurrent, P::kLocal, P::kDirNone, 0, "sec");
  EXPECT_TRUE(two.AreMet());
}

TEST(Preconditions, CopiesShareTypes) {
  P a("qos");
  P b("other");
  b = a;
  EXPECT_TRUE(b.HasType("qos"));
  EXPECT_FALSE(b.HasType("other"));
  a.SetDesired(P::kMandatory, P::kLocal, P::kSendRecv, "qos");
  int32_t strength = -1;
  ASSERT_EQ(b.GetDesiredStrength(P::kLocal, P::kSend, strength, "qos"), 0);
  EXPECT_EQ(strength, P::kMandatory);

  // Copying a type copies only the records the source has.
  P::CPreconditionType source("qos"), target("qos");
  source.SetStatus(P::kDesired, P::kLocal, P::kSendRecv, P::kOptional);
  target.SetStatus(P::kDesired, P::kRemote, P::kSendRecv, P::kMandatory);
  target.SetStatus(P::kCurrent, P::kLocal, P::kSendRecv, 1);
  target = source;
  EXPECT_EQ(target.GetStatus(P::kDesired, P::kLocal, P::kSend), P::kOptional);
  EXPECT_EQ(target.GetStatus(P::kDesired, P::kRemote, P::kSend), P::kMandatory);
  EXPECT_EQ(target.GetStatus(P::kCurrent, P::kLocal, P::kSend), 1);
}

}  // namespace
