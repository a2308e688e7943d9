// A call's two channels and their network statistics through the API: the values of a new
// call, codec names looked up in the phone's codec list on every read, read-only properties,
// the statistics object held by value, and 64-bit figures.
#include <gtest/gtest.h>

#include "CallFixture.h"

namespace calltest {
namespace {

// Reads through GetProperty under the API name, so the published name is tested together with the
// value. A refused name is an EXPECT failure because ASSERT cannot be used in a function that
// returns a value.
CVariant Get(CAPIObject& object, const std::u16string& name) {
  TAPIGetterContext context(nullptr);
  EXPECT_TRUE(object.GetProperty(name, context)) << U16ToUTF8(name);
  return context.result;
}

// The order is the argument order of SetStatistics: StatisticsOfOneChannel pairs entry i with the
// i-th number it passed, so a figure added or moved here needs the same change there.
const char16_t* const kFigures[] = {
    u"totalInputPackets",    u"totalInputBytes",     u"totalInputBytesPayload", u"currentInputBitrate",
    u"averageInputBitrate",  u"totalOutputPackets",  u"totalOutputBytes",       u"totalOutputBytesPayload",
    u"currentOutputBitrate", u"averageOutputBitrate", u"currentInputLossPermil", u"currentInputJitterMs",
};

class CallChannelTest : public CallFixture {};

TEST_F(CallChannelTest, NewCallReportsNothingYet) {
  TRefCountPtr<CCall> call = Incoming();
  for (CCallChannel* channel : {&call->audioChannel, &call->videoChannel}) {
    // A codec ID of -1 means that no codec is known yet, and the name looked up for it is then the
    // empty text.
    EXPECT_EQ(Get(*channel, u"localCodecID").GetLong(), -1);
    EXPECT_EQ(Get(*channel, u"remoteCodecID").GetLong(), -1);
    EXPECT_EQ(Get(*channel, u"localCodecName").GetText(), u"");
    EXPECT_EQ(Get(*channel, u"remoteCodecName").GetText(), u"");
    EXPECT_EQ(Get(*channel, u"securityLevel").GetLong(), ECALL_SECURITY_NONE);
    CCallNetStat& stat = channel->GetNetworkStat();
    EXPECT_EQ(Get(stat, u"qualityLevel").GetLong(), 0);
    for (const char16_t* figure : kFigures) EXPECT_EQ(Get(stat, figure).GetLong(), 0) << U16ToUTF8(figure);
  }
  EXPECT_EQ(call->audioChannel.GetChannelType(), 0);
  EXPECT_EQ(call->videoChannel.GetChannelType(), 1);
  EXPECT_EQ(call->videoChannel.GetNetworkStat().GetChannelType(), 1);
}

TEST_F(CallChannelTest, CodecNamesFollowThePhonesCodecList) {
  TRefCountPtr<CCall> call = Incoming();
  ASSERT_GT(phone.codecs->GetCount(), 0u);
  CCodec& codec = *phone.codecs->GetAt(0);
  codec.name = CPropertyString(u"PCMU");
  // The ID is taken from the codec itself, so the test does not depend on how the list numbers its
  // entries.
  call->audioChannel.localCodecId = codec.GetId();
  call->audioChannel.remoteCodecId = 9999;  // carried by no codec of the list
  EXPECT_EQ(Get(call->audioChannel, u"localCodecName").GetText(), u"PCMU");
  EXPECT_EQ(Get(call->audioChannel, u"remoteCodecName").GetText(), u"");
  EXPECT_EQ(Get(call->audioChannel, u"remoteCodecID").GetLong(), 9999);
  // A later edit of the list shows at the next read.
  codec.name = CPropertyString(u"G711u");
  EXPECT_EQ(call->audioChannel.GetLocalCodecName(), u"G711u");
}

TEST_F(CallChannelTest, PropertiesAreReadOnly) {
  TRefCountPtr<CCall> call = Incoming();
  for (const char16_t* name :
       {u"networkStat", u"securityLevel", u"localCodecID", u"localCodecName", u"remoteCodecID", u"remoteCodecName"}) {
    // The 5 differs from the -1 and 0 a new call holds, so a setter that stored it would show in
    // the reads below even if it reported failure.
    TAPISetterContext context(nullptr, CVariant(5));
    EXPECT_FALSE(call->audioChannel.SetProperty(name, context)) << U16ToUTF8(name);
  }
  CCallNetStat& stat = call->audioChannel.GetNetworkStat();
  for (const char16_t* name : kFigures) {
    TAPISetterContext context(nullptr, CVariant(5));
    EXPECT_FALSE(stat.SetProperty(name, context)) << U16ToUTF8(name);
    EXPECT_EQ(Get(stat, name).GetLong(), 0);
  }
  // The quality level is tried apart because it is not one of kFigures and has a setter of its
  // own.
  TAPISetterContext quality(nullptr, CVariant(5));
  EXPECT_FALSE(stat.SetProperty(u"qualityLevel", quality));
  EXPECT_EQ(call->audioChannel.localCodecId, -1);
}

TEST_F(CallChannelTest, StatisticsOfOneChannel) {
  TRefCountPtr<CCall> call = Incoming();
  // Both reads give the one embedded object, without a reference.
  const CVariant first = Get(call->audioChannel, u"networkStat");
  EXPECT_EQ(first.GetType(), CVariant::SCRIPTOBJECT);
  // The number of an object variant is the object's identity, so equal numbers mean one and the
  // same object and unequal numbers mean that audio and video do not share one.
  EXPECT_EQ(first.GetNumber(), Get(call->audioChannel, u"networkStat").GetNumber());
  EXPECT_EQ(first.GetNumber(), call->audioChannel.GetNetworkStat().GetIdentity());
  EXPECT_NE(first.GetNumber(), Get(call->videoChannel, u"networkStat").GetNumber());

  // This is 8589934599, which needs more than 32 bits: cut to 32 bits it would read as 7, so a
  // narrow field or getter anywhere on the way fails the test.
  const int64_t big = (int64_t{1} << 33) + 7;
  // Apart from the large value the numbers differ from one another, so two swapped figures are
  // noticed, and the -2 shows that a negative loss figure keeps its sign.
  call->audioChannel.GetNetworkStat().SetStatistics(1, big, 3, 4, 5, 6, 7, 8, 9, 10, -2, 35);
  call->audioChannel.GetNetworkStat().SetQualityLevel(4);
  CCallNetStat& audio = call->audioChannel.GetNetworkStat();
  const int64_t expected[] = {1, big, 3, 4, 5, 6, 7, 8, 9, 10, -2, 35};
  for (size_t i = 0; i < std::size(kFigures); ++i) EXPECT_EQ(Get(audio, kFigures[i]).GetLong(), expected[i]);
  EXPECT_EQ(Get(audio, u"qualityLevel").GetLong(), 4);
  // The video channel's statistics keep their values.
  for (const char16_t* figure : kFigures) EXPECT_EQ(Get(call->videoChannel.GetNetworkStat(), figure).GetLong(), 0);
  EXPECT_EQ(Get(call->videoChannel.GetNetworkStat(), u"qualityLevel").GetLong(), 0);
}

}  // namespace
}  // namespace calltest
