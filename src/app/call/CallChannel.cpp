/*
 * Backs a call's media channel and publishes it to API clients as read-only properties.
 * Constructing a channel fetches the one property table that all channels share, and the getters
 * then read whichever channel they are handed. Codec names are not stored: they are resolved from
 * the current ids through the phone.
 */
#include "app/call/CallChannel.h"

#include <memory>

#include "app/call/CallPhone.h"
#include "app/options/Codecs.h"

CCallChannel::CCallChannel(CPhone* phone, int32_t channelType)
    : CPhoneAwareClass(phone),
      CAPIObject(GetCallChannelClass(APITypeKey<CCallChannel>())),
      channelType_(channelType),
      networkStat_(channelType) {}

std::u16string CCallChannel::GetLocalCodecName() const { return CodecName(localCodecId); }
std::u16string CCallChannel::GetRemoteCodecName() const { return CodecName(remoteCodecId); }

// Looked up on every read, so that it follows edits of the codec list.
std::u16string CCallChannel::CodecName(int32_t id) const {
  ICallPhone* phone = GetCallPhone(GetPhone());
  // An id still at -1, before the engine has reported that side's codec, gives an empty name here
  // and never reaches the cast to the enum.
  if (phone == nullptr || id < 0) return {};
  return phone->GetGlobalCodecs().GetCodecName(static_cast<CodecEnum_tag>(id));
}

CAPIClass* GetCallChannelClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto owned = std::make_unique<CAPIClass>(typeKey);
    CAPIClass* c = owned.get();
    // The getter is a plain function pointer, so the lambdas below cannot capture and take all
    // their data from the channel passed in.
    const auto get = [c](const char16_t* name, CVariant (*read)(CCallChannel&)) {
      c->AddProperty(name, NewReadOnlyAccessor<CCallChannel>(read));
    };
    // The statistics object lives in the channel: the value holds no reference.
    get(u"networkStat", [](CCallChannel& ch) { return CVariant::ScriptHandle(ch.GetNetworkStat().GetIdentity()); });
    get(u"securityLevel", [](CCallChannel& ch) { return CVariant::FromLong(ch.GetSecurityLevel()); });
    get(u"localCodecID", [](CCallChannel& ch) { return CVariant::FromLong(ch.localCodecId); });
    get(u"localCodecName", [](CCallChannel& ch) { return CVariant(ch.GetLocalCodecName()); });
    get(u"remoteCodecID", [](CCallChannel& ch) { return CVariant::FromLong(ch.remoteCodecId); });
    get(u"remoteCodecName", [](CCallChannel& ch) { return CVariant(ch.GetRemoteCodecName()); });
    AddCommonMethods<CCallChannel>(c);
    return owned;
  }();
  return apiClass.get();
}
