// CCallChannel: one media channel of a call (0 audio, 1 video): the codec ids the engine
// reported for the local and the remote side, the media security level and the channel's
// network statistics, as a read-only API object. The call holds two by value; a channel is
// not reference counted. Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/call/CallNetStat.h"
#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"

class CCallChannel : public CPhoneAwareClass, public CAPIObject {
 public:
  CCallChannel(CPhone* phone, int32_t channelType);

  CCallNetStat& GetNetworkStat() { return networkStat_; }
  void SetSecurityLevel(int32_t level) { securityLevel_ = level; }
  int32_t GetSecurityLevel() const { return securityLevel_; }
  int32_t GetChannelType() const { return channelType_; }
  // The names the phone's codec list gives the two ids now; empty when none carries the id.
  std::u16string GetLocalCodecName() const;
  std::u16string GetRemoteCodecName() const;

  // -1 until the engine reports the codec of that side; written by the call.
  int32_t localCodecId = -1;
  int32_t remoteCodecId = -1;

 private:
  std::u16string CodecName(int32_t id) const;

  int32_t channelType_;
  CCallNetStat networkStat_;
  int32_t securityLevel_ = 0;  // ECALL_SECURITY_*
};

// Built once, on the first call; later calls ignore typeKey.
CAPIClass* GetCallChannelClass(uint64_t typeKey);
