// Where the peer takes RTCP (RFC 5761 multiplexing, RFC 3605 "rtcp" port): learnt from each of
// the peer's descriptions and handed to the media streams. SIP thread or an engine entry,
// under the SIP call manager's mutex.
#include <charconv>

#include "engine/rtp/rtp_stream.h"
#include "engine/rtp/smart_rtp_session.h"
#include "engine/rtp/video_stream.h"
#include "engine/sip/sdp_keywords.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"

namespace qtx {

int SipCall::RemoteRtcpPortIn(const sip::SdpContents::Session::Medium& medium) {
  if (medium.exists(sdp::kRtcpMux)) return SmartRtpSession::kRtcpMuxed;
  const unsigned long rtp = medium.port();
  int port = rtp < 65535 ? static_cast<int>(rtp) + 1 : 0;
  for (const sip::Data& value : medium.getValues(sdp::kRtcp)) {
    // "rtcp:<port> [IN IP4 <address>]": the port is what differs from RTP port + 1.
    int given = 0;
    const char* end = value.data() + value.size();
    const auto parsed = std::from_chars(value.data(), end, given);
    if (parsed.ec == std::errc() && given > 0 && given <= 65535) port = given;
    break;
  }
  return port;
}

void SipCall::ParseRtcpMux(const sip::SdpContents& sdp, const sip::Data& mediaName) {
  const int32_t kind = MediaKind(mediaName);
  if (kind != kMediaAudio && kind != kMediaVideo) return;
  for (const auto& medium : sdp.session().media()) {
    if (medium.port() == 0 || !medium.name().isEqualNoCase(mediaName)) continue;
    const int port = RemoteRtcpPortIn(medium);
    if (port == m_RemoteRtcpPort[kind]) return;
    SCM_LOG(kDebug, "ParseRtcpMux: " << mediaName << " RTCP "
                                     << (port == SmartRtpSession::kRtcpMuxed ? std::string("on the RTP port")
                                                                             : "to port " + std::to_string(port)));
    m_RemoteRtcpPort[kind] = port;
    if (kind == kMediaAudio && m_AudioStream) m_AudioStream->SetRemoteRtcpPort(port);
    if (kind == kMediaVideo && m_VideoStream) m_VideoStream->SetRemoteRtcpPort(port);
    return;
  }
}

}  // namespace qtx
