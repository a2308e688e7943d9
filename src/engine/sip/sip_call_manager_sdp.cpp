// SDP media negotiation of the SIP call manager (sip_call_manager.h): the peer's media
// address of one kind, the codec and telephone-event choice, the SDES crypto pairing and the
// peer's codec list for the host. SIP thread or m_Mutex held; nothing here is sent.
#include <map>
#include <string>

#include "engine/codec/codec_list.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_profile.h"
#include "engine/net/nat64_detector.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sdp_keywords.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"

namespace qtx {
namespace {

using Medium = sip::SdpContents::Session::Medium;

bool IsPlainProfile(const sip::Data& protocol) {
  return protocol.isEqualNoCase(sdp::kAvp) || protocol.isEqualNoCase(sdp::kSavp);
}

bool IsFeedbackProfile(const sip::Data& protocol) {
  return protocol.isEqualNoCase(sdp::kAvpf) || protocol.isEqualNoCase(sdp::kSavpf);
}

// "g729a" and "g729b" are G.729 under another name.
sip::Data CodecName(const sip::Data& name) {
  if (name.isEqualNoCase("g729a") || name.isEqualNoCase("g729b")) return "G729";
  return name;
}

CodecProfile* CreateProfile(const sip::SdpContents::Session::Codec& codec) {
  CodecProfile* profile = nullptr;
  if (CodecManager::GetInstance().CreateProfileByName(CodecName(codec.getName()), static_cast<int>(codec.getRate()),
                                                      codec.parameters(), &profile) != 0) {
    return nullptr;
  }
  if (profile != nullptr) profile->SetPayloadType(codec.payloadType());
  return profile;
}

bool HasCrypto(const Medium& medium) { return medium.exists(sdp::kCrypto); }

}  // namespace

bool SipCallManager::TranslateRemoteMedia(SocketAddress& address) {
  NAT64Detector& nat64 = NAT64Detector::GetInstance();
  if (!nat64.ShouldTranslate(address) || nat64.TranslateIPv4Address(address) != 0) return false;
  SCM_LOG(kDebug, "TranslateRemoteMedia: NAT64 media address= " << NetworkHelper::AddressToString(address).c_str());
  return true;
}

int SipCallManager::GetRemoteMediaAddress(const sip::SdpContents& sdp, SocketAddress& address, const sip::Data& media,
                                          uint32_t profileMask) {
  const bool allowIPv6 = m_IPv6Initialized.load() && NetworkHelper::haveInterface(sip::V6);
  const sip::SdpContents::Session& session = sdp.session();
  SocketAddress sessionAddress;
  bool sessionParsed = false;
  if (session.hasConnection()) {
    sessionParsed = NetworkHelper::ParseAddress(session.connection().getAddress(), sessionAddress, allowIPv6);
  }
  const Medium* accepted = nullptr;
  for (const Medium& medium : session.media()) {
    if (medium.port() == 0 || !medium.name().isEqualNoCase(media)) continue;
    const bool feedbackOk = (profileMask & 10) == 2;
    if ((profileMask & 5) == 1) {
      if (IsPlainProfile(medium.protocol()) || (feedbackOk && IsFeedbackProfile(medium.protocol()))) {
        accepted = &medium;
        break;
      }
    } else if (feedbackOk && IsFeedbackProfile(medium.protocol())) {
      accepted = &medium;
      break;
    }
  }
  if (accepted == nullptr) return -2;
  SocketAddress found;
  bool parsed = false;
  for (const auto& connection : accepted->getMediumConnections()) {
    if (NetworkHelper::ParseAddress(connection.getAddress(), found, allowIPv6)) {
      parsed = true;
      break;
    }
  }
  if (!parsed && sessionParsed) {
    found = sessionAddress;
    parsed = true;
  }
  if (!parsed) return 0;
  NetworkHelper::SetPort(static_cast<uint16_t>(accepted->port()), found);
  address = found;
  return 0;
}

CodecProfile* SipCallManager::MatchMediaCodec(CodecList* list, const sip::SdpContents* local,
                                              const sip::SdpContents& remote, int32_t& payloadType,
                                              int32_t& telEventPayloadType, Medium* localMedium, Medium* remoteMedium,
                                              const sip::Data& media) {
  payloadType = SipCall::kNoPayloadType;
  telEventPayloadType = SipCall::kNoPayloadType;
  if (list == nullptr || local == nullptr) return nullptr;
  std::map<int, int> telEvents;  // clock rate -> payload type
  for (const Medium& theirs : remote.session().media()) {
    if (!theirs.name().isEqualNoCase(media) || theirs.port() == 0) continue;
    for (const Medium& ours : local->session().media()) {
      if (!ours.name().isEqualNoCase(theirs.name()) || ours.port() == 0 ||
          !ours.protocol().isEqualNoCase(theirs.protocol())) {
        continue;
      }
      payloadType = SipCall::kNoPayloadType;
      for (const auto& codec : theirs.codecs()) {
        if (!codec.getName().isEqualNoCase("telephone-event")) continue;
        if (codec.payloadType() < 128) telEvents.emplace(static_cast<int>(codec.getRate()), codec.payloadType());
        break;
      }
      for (const auto& codec : theirs.codecs()) {
        if (codec.getName().isEqualNoCase("telephone-event")) continue;
        AutoPtr<CodecProfile> offered;
        {
          CodecProfile* created = CreateProfile(codec);
          if (created == nullptr) continue;
          offered = created;
          created->Release();  // the AutoPtr keeps the one reference
        }
        const sip::Data name = offered->GetEncodingName();
        for (const auto& ourCodec : ours.codecs()) {
          if (!ourCodec.getName().isEqualNoCase(name) ||
              static_cast<int>(ourCodec.getRate()) != offered->ClockRate()) {
            continue;
          }
          for (const AutoPtr<CodecProfile>& entry : list->Profiles()) {
            if (!entry->GetEncodingName().isEqualNoCase(name) || entry->ClockRate() != offered->ClockRate() ||
                !entry->IsCompatible(offered.get())) {
              continue;
            }
            entry->Negotiate(offered.get());
            CodecProfile* copy = nullptr;
            if (CloneAs<CodecProfile>(entry.get(), kIidCodecProfile, &copy) != 0 || copy == nullptr) return nullptr;
            if (codec.payloadType() < 128) payloadType = codec.payloadType();
            list->AddProfile(copy, true);
            if (localMedium != nullptr) *localMedium = ours;
            if (remoteMedium != nullptr) *remoteMedium = theirs;
            if (!telEvents.empty()) {
              auto rate = telEvents.find(copy->ClockRate());
              telEventPayloadType = rate != telEvents.end() ? rate->second : telEvents.begin()->second;
            }
            return copy;
          }
        }
      }
    }
  }
  return nullptr;
}

bool SipCallManager::ParseSdesNegotiation(const Medium& local, const Medium& answer, SdpCryptoAttr& localAttr,
                                          SdpCryptoAttr& answerAttr) {
  if (!HasCrypto(local) || !HasCrypto(answer)) {
    SCM_LOG(kError, "ParseSdesNegotiation: answer does not contain any crypto lines");
    return false;
  }
  for (const sip::Data& text : answer.getValues(sdp::kCrypto)) {
    SdpCryptoAttr theirs;
    if (!theirs.Parse(text.str())) {
      SCM_LOG(kWarning, "ParseSdesNegotiation: skipping invalid crypto line in answer");
      continue;
    }
    for (const sip::Data& ourText : local.getValues(sdp::kCrypto)) {
      SdpCryptoAttr ours;
      if (!ours.Parse(ourText.str())) continue;
      if (ours.suite == theirs.suite) {
        localAttr = ours;
        answerAttr = theirs;
        return true;
      }
    }
  }
  SCM_LOG(kError, "ParseSdesNegotiation: no matching crypto suite found");
  return false;
}

bool SipCallManager::MatchSdesOffer(const Medium& offer, const Medium& local, SdpCryptoAttr& offerAttr,
                                    SdpCryptoAttr& localAttr) {
  if (!HasCrypto(offer) || !HasCrypto(local)) return false;
  for (const sip::Data& text : offer.getValues(sdp::kCrypto)) {
    SdpCryptoAttr theirs;
    if (!theirs.Parse(text.str())) continue;
    for (const sip::Data& ourText : local.getValues(sdp::kCrypto)) {
      SdpCryptoAttr ours;
      if (!ours.Parse(ourText.str())) continue;
      if (ours.suite == theirs.suite) {
        offerAttr = theirs;
        localAttr = ours;
        return true;
      }
    }
  }
  return false;
}

int SipCallManager::BuildRemoteCodecList(const sip::SdpContents& sdp, CodecList** out) {
  *out = nullptr;
  if (sdp.session().media().empty()) return -2;
  auto* list = new CodecList();
  list->AddRef();
  for (const Medium& medium : sdp.session().media()) {
    for (const auto& codec : medium.codecs()) {
      CodecProfile* profile = CreateProfile(codec);
      if (profile == nullptr) continue;
      list->AddProfile(profile, false);
      profile->Release();
    }
  }
  *out = list;
  return 0;
}

}  // namespace qtx
