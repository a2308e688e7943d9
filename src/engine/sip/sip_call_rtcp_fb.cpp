// RTCP feedback (RFC 4585 AVPF, RFC 5104) and RTP profile negotiation of a SIP call: the
// call's own "rtcp-fb" lines, and the peer's media lines narrowing the feedback permissions
// and choosing plain, feedback or both profiles per media kind. SIP thread or an engine
// entry, under the SIP call manager's mutex.
#include <cctype>
#include <string>
#include <string_view>

#include "engine/sip/sdp_keywords.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"

namespace qtx {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

bool SameNoCase(std::string_view a, const sip::Data& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b.data()[i]))) {
      return false;
    }
  }
  return true;
}

// The feedback bit an "rtcp-fb" value announces (RFC 4585 §4.2: "*" or a payload type, the
// type, an optional parameter); false with the reason when the value does not parse.
bool ParseFeedback(std::string_view value, uint32_t& bit, std::string& error) {
  bit = 0;
  size_t pos = 0;
  if (pos < value.size() && value[pos] == '*') {
    ++pos;
  } else {
    const size_t start = pos;
    while (pos < value.size() && std::isdigit(static_cast<unsigned char>(value[pos])) != 0) ++pos;
    if (pos == start) {
      error = "expected '*' or a payload type";
      return false;
    }
  }
  auto token = [&]() {
    while (pos < value.size() && IsSpace(value[pos])) ++pos;
    const size_t start = pos;
    while (pos < value.size() && !IsSpace(value[pos])) ++pos;
    return value.substr(start, pos - start);
  };
  if (pos < value.size() && !IsSpace(value[pos])) {
    error = "expected white space after the payload type";
    return false;
  }
  const std::string_view type = token();
  if (type.empty()) {
    error = "expected a feedback type";
    return false;
  }
  const std::string_view parameter = token();
  if (SameNoCase(type, sdp::kFbNack) && SameNoCase(parameter, sdp::kFbPli)) bit = SipCall::kFeedbackNackPli;
  if (SameNoCase(type, sdp::kFbCcm) && SameNoCase(parameter, sdp::kFbFir)) bit = SipCall::kFeedbackCcmFir;
  return true;
}

}  // namespace

int32_t SipCall::MediaKind(const sip::Data& mediaName) {
  if (mediaName.isEqualNoCase(sdp::kAudio)) return kMediaAudio;
  if (mediaName.isEqualNoCase(sdp::kVideo)) return kMediaVideo;
  return 2;
}

uint32_t SipCall::GetRtpProfileType(int32_t media) const {
  return (media == kMediaAudio || media == kMediaVideo) ? m_RtpProfileType[media] : 0;
}

void SipCall::AddRtcpFeedbackAttributes(sip::SdpContents::Session::Medium& medium, uint32_t permissions) {
  static const sip::Data kNackPli("* nack pli");
  static const sip::Data kCcmFir("* ccm fir");
  if ((permissions & kFeedbackNackPli) != 0) medium.addAttribute(sdp::kRtcpFb, kNackPli);
  if ((permissions & kFeedbackCcmFir) != 0) medium.addAttribute(sdp::kRtcpFb, kCcmFir);
}

int SipCall::ParseRTCPFbSdp(const sip::SdpContents& sdp, const sip::Data& mediaName) {
  const int32_t kind = MediaKind(mediaName);
  uint32_t remoteMask = 0;
  bool plainSeen = false;
  bool feedbackSeen = false;
  for (const auto& medium : sdp.session().media()) {
    if (medium.port() == 0 || !medium.name().isEqualNoCase(mediaName)) continue;
    const sip::Data& protocol = medium.protocol();
    if (protocol.isEqualNoCase(sdp::kAvpf) || protocol.isEqualNoCase(sdp::kSavpf)) {
      feedbackSeen = true;
      for (const sip::Data& value : medium.getValues(sdp::kRtcpFb)) {
        uint32_t bit = 0;
        std::string error;
        if (!ParseFeedback(std::string_view(value.data(), value.size()), bit, error)) {
          SCM_LOG(kError, "ParseRTCPFbSdp: Failed parsing rtcp-fb attribute: " << value << ": " << error);
          continue;
        }
        remoteMask |= bit;
      }
    } else if (protocol.isEqualNoCase(sdp::kAvp) || protocol.isEqualNoCase(sdp::kSavp)) {
      plainSeen = true;
    }
  }
  if (!plainSeen && !feedbackSeen) {
    SCM_LOG(kDebug, "ParseRTCPFbSdp: No " << mediaName << " media - ignoring.");
    return 0;
  }
  if (kind != kMediaAudio && kind != kMediaVideo) return 0;
  std::shared_ptr<SipUser> account = GetSipUser();
  const uint32_t local = account ? static_cast<uint32_t>(account->m_RTCPFBPermissions) : 0;
  if (local != remoteMask) {
    m_RtcpFbPermissions[kind] = local & remoteMask;
    if (kind == kMediaVideo && m_VideoStream) m_VideoStream->SetRtcpFeedback(m_RtcpFbPermissions[kind]);
  }
  const uint32_t mode = plainSeen && feedbackSeen ? 7u : feedbackSeen ? 2u : 1u;
  m_RtpProfileType[kind] = mode;
  // The answer follows the peer's profile choice when it departs from the account's.
  const uint32_t accountType = account ? static_cast<uint32_t>(account->m_RTPProfileType) : 1u;
  if (mode != accountType) SDPGen(sip::Data(), sip::Data());
  return 0;
}

}  // namespace qtx
