#include "app/call/CallNetStat.h"

#include <memory>

CCallNetStat::CCallNetStat(int32_t channelType)
    : CAPIObject(GetCallNetStatClass(APITypeKey<CCallNetStat>())), channelType_(channelType) {}

void CCallNetStat::SetStatistics(int64_t totalInputPackets, int64_t totalInputBytes, int64_t totalInputBytesPayload,
                                 int64_t currentInputBitrate, int64_t averageInputBitrate, int64_t totalOutputPackets,
                                 int64_t totalOutputBytes, int64_t totalOutputBytesPayload,
                                 int64_t currentOutputBitrate, int64_t averageOutputBitrate,
                                 int32_t currentInputLossPermil, int32_t currentInputJitterMs) {
  totalInputPackets_ = totalInputPackets;
  totalInputBytes_ = totalInputBytes;
  totalInputBytesPayload_ = totalInputBytesPayload;
  currentInputBitrate_ = currentInputBitrate;
  averageInputBitrate_ = averageInputBitrate;
  totalOutputPackets_ = totalOutputPackets;
  totalOutputBytes_ = totalOutputBytes;
  totalOutputBytesPayload_ = totalOutputBytesPayload;
  currentOutputBitrate_ = currentOutputBitrate;
  averageOutputBitrate_ = averageOutputBitrate;
  currentInputLossPermil_ = currentInputLossPermil;  // widened with the sign
  currentInputJitterMs_ = currentInputJitterMs;
}

CAPIClass* GetCallNetStatClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto owned = std::make_unique<CAPIClass>(typeKey);
    CAPIClass* c = owned.get();
    c->AddProperty(u"qualityLevel",
                   NewReadOnlyAccessor<CCallNetStat>([](CCallNetStat& s) { return CVariant::FromLong(s.GetQualityLevel()); }));
    const auto figure = [c](const char16_t* name, int64_t CCallNetStat::*member) {
      c->AddProperty(name, new CAccessorBasic<CCallNetStat, int64_t>(member, eAccessReadOnly));
    };
    figure(u"totalInputPackets", &CCallNetStat::totalInputPackets_);
    figure(u"totalInputBytes", &CCallNetStat::totalInputBytes_);
    figure(u"totalInputBytesPayload", &CCallNetStat::totalInputBytesPayload_);
    figure(u"currentInputBitrate", &CCallNetStat::currentInputBitrate_);
    figure(u"averageInputBitrate", &CCallNetStat::averageInputBitrate_);
    figure(u"totalOutputPackets", &CCallNetStat::totalOutputPackets_);
    figure(u"totalOutputBytes", &CCallNetStat::totalOutputBytes_);
    figure(u"totalOutputBytesPayload", &CCallNetStat::totalOutputBytesPayload_);
    figure(u"currentOutputBitrate", &CCallNetStat::currentOutputBitrate_);
    figure(u"averageOutputBitrate", &CCallNetStat::averageOutputBitrate_);
    figure(u"currentInputLossPermil", &CCallNetStat::currentInputLossPermil_);
    figure(u"currentInputJitterMs", &CCallNetStat::currentInputJitterMs_);
    AddCommonMethods<CCallNetStat>(c);
    return owned;
  }();
  return apiClass.get();
}
