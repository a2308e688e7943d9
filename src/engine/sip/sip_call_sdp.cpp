// SDP generation of a SIP call (sip_call.h): the local description rebuilt from the call's
// media state, the direction rewrite of hold and unhold, and the origin version that rises by
// exactly one from each description handed to the stack to the next (RFC 3264 §8). SIP
// thread or an engine entry, under the SIP call manager's mutex.
#include <charconv>
#include <chrono>
#include <string>
#include <vector>

#include "engine/codec/codec_list.h"
#include "engine/codec/codec_table.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sdp_keywords.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "platform/camera/CameraPresence.h"

namespace qtx {

namespace {

using Medium = sip::SdpContents::Session::Medium;
using Codec = sip::SdpContents::Session::Codec;

constexpr int kDtmfBandRtpEvents = 1;
// Attributes of a media line other than its crypto lines, at most: direction, "rtcp-mux",
// two feedback lines and the precondition lines of one stream.
constexpr size_t kFixedAttributes = 10;
// Media lines of a description at most: a plain and a feedback line of audio and of video.
constexpr size_t kMaxLines = 4;

// The video line's direction: without a camera it promises no pictures, sendrecv becoming
// recvonly and sendonly inactive (RFC 3264 §5.1), while the peer's are still taken. Read at
// every description, so a camera that appeared makes the next offer sendrecv.
int32_t VideoDirection(int32_t direction) {
  return ::platform::IsCameraPresent() ? direction : direction & SipCall::kDirRecvOnly;
}

uint64_t MonotonicMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// One codec as it goes into the media lines of its kind.
struct LineCodec {
  Codec codec;
  bool video = false;
};

// What SDPGen rebuilds from, kept by the thread from one description to the next: their
// texts' storage is reused, so a description made again allocates nothing.
struct GenScratch {
  // The codecs of the list, in order; the first `used` are this description's (the rest
  // keep their storage for a longer list).
  std::vector<LineCodec> codecs;
  size_t used = 0;
  // Long attribute texts (crypto lines) of the description being rewritten.
  std::vector<sip::Data> spare;

  LineCodec& next() {
    if (used == codecs.size()) codecs.emplace_back();
    return codecs[used++];
  }
};

// "SDPGen: Processing payload id <pt> as <name>/<rate> fmtp="<fmtp>" (<codec>)", built without
// a string stream and in a buffer the thread keeps: one line per codec of every description
// made, on the call set-up path.
void LogPayload(const CodecProfile& profile, const sip::Data& encodingName, const sip::Data& fmtp) {
  if (!utils::logger::WouldLog(utils::logger::kDebug)) return;
  thread_local std::string line;
  line.clear();
  char digits[24];
  line += "SDPGen: Processing payload id ";
  line.append(digits, std::to_chars(digits, digits + sizeof digits, profile.PayloadType()).ptr);
  line += " as ";
  line.append(encodingName.data(), encodingName.size());
  line += '/';
  line.append(digits, std::to_chars(digits, digits + sizeof digits, profile.ClockRate()).ptr);
  line += " fmtp=\"";
  line.append(fmtp.data(), fmtp.size());
  line += "\" (";
  line += GetCodecRow(profile.CodecId()).display_name;
  line += ')';
  utils::logger::Log(utils::logger::kDebug, "WRAPPER", __FILE__, __LINE__, line.c_str());
}

}  // namespace

void SipCall::SDPGen(const sip::Data& sessionName, const sip::Data& originUsername) {
  const uint64_t now = MonotonicMs();
  std::shared_ptr<SipUser> account = GetSipUser();
  const int dtmfBand = account ? account->GetDtmfBand() : kDtmfBandRtpEvents;
  const bool preconditions = account && account->m_Preconditions;

  sip::Data name = sessionName;
  sip::Data user = originUsername;
  uint64_t version = now;
  if (m_LocalSdp) {
    const sip::SdpContents::Session& old = m_LocalSdp->session();
    version = NextSdpVersion();
    if (name.empty()) name = old.name();
    if (user.empty()) user = old.origin().user();
  }

  // The description is rebuilt in place: its media lines, codec and attribute lists keep
  // their storage, and the long attribute texts (crypto lines) lend theirs to the new
  // ones, most offers repeating them. A description built afresh each time cost some
  // thirty allocations.
  thread_local GenScratch scratch;
  std::vector<sip::Data>& spare = scratch.spare;
  spare.clear();
  if (!m_LocalSdp) m_LocalSdp = std::make_unique<sip::SdpContents>();
  sip::SdpContents::Session& session = m_LocalSdp->session();
  for (Medium& medium : session.media()) medium.moveLongAttributeValuesTo(spare);

  // The media lines in order: kind, port and whether the profile carries feedback.
  struct Line {
    bool video;
    unsigned long port;
    bool feedback;
  };
  Line lines[kMaxLines];
  size_t lineCount = 0;
  uint16_t audioPort = NetworkHelper::GetPort(m_PublicAudioAddr);
  if (audioPort == 0) audioPort = NetworkHelper::GetPort(m_LocalAudioAddr);
  uint16_t videoPort = NetworkHelper::GetPort(m_PublicVideoAddr);
  if (videoPort == 0) videoPort = NetworkHelper::GetPort(m_LocalVideoAddr);
  auto addKind = [&](bool video, uint16_t port) {
    const uint32_t type = m_RtpProfileType[video ? kMediaVideo : kMediaAudio];
    const bool feedback = (type & kProfileFeedback) != 0;
    if ((type & kProfilePlain) != 0) lines[lineCount++] = Line{video, (type & kProfilePlainOff) != 0 ? 0u : port, false};
    if (feedback) lines[lineCount++] = Line{video, (type & kProfileFeedbackOff) != 0 ? 0u : port, true};
  };
  addKind(false, audioPort);
  if (m_VideoWanted) addKind(true, videoPort);

  session.rewrite(lineCount);
  session.version() = 0;
  session.origin().getSessionId() = 0;
  session.origin().setVersion(version);
  session.origin().user() = user;
  SetSdpConnectionAddress(*m_LocalSdp);
  session.name() = name;
  session.addTime(sip::SdpContents::Session::Time(0, 0));

  // The codecs once, in list order: each goes into both lines of its kind.
  scratch.used = 0;
  size_t videoCodecs = 0;
  if (AutoPtr<CodecList>& list = GetCodecList()) {
    for (const auto& profile : list->Profiles()) {
      const bool telephoneEvent = IsTelephoneEventId(profile->CodecId());
      const bool video = !telephoneEvent && profile->IsVideo();
      // No video line holds them; an H.264 profile's parameters cost an encoder each.
      if (video && !m_VideoWanted) continue;
      if (video && m_VideoResolution.GetType() != CIFResolution::UNKNOWN) {
        if (&profile->Resolution() != &m_VideoResolution) profile->SetResolution(m_VideoResolution);
        profile->SetBitrate(m_VideoBitrate);
      }
      LineCodec& slot = scratch.next();
      Codec& codec = slot.codec;
      codec.set(profile->GetEncodingName(), profile->PayloadType(), static_cast<unsigned long>(profile->ClockRate()));
      profile->GetFmtp(codec.parameters());
      LogPayload(*profile, codec.getName(), codec.parameters());
      if (telephoneEvent && dtmfBand != kDtmfBandRtpEvents) {
        SCM_LOG(kDebug, "SDPGen: ignoring telephone-event because dtmf band= " << dtmfBand);
        --scratch.used;
        continue;
      }
      if (!profile->EncodingParams().empty()) codec.encodingParameters() = profile->EncodingParams();
      slot.video = video;
      if (video) ++videoCodecs;
    }
  }

  const int32_t callDirection = m_MediaDirection >= 0 && m_MediaDirection <= 3 ? m_MediaDirection : kDirSendRecv;
  const sip::Data& direction = *sdp::kDirections[callDirection];
  const sip::Data& videoDirection = *sdp::kDirections[m_VideoWanted ? VideoDirection(callDirection) : callDirection];
  // One media line of a kind and profile, in the attribute order direction, "rtcp-mux",
  // preconditions, crypto, RTCP feedback; written over the line held in its place.
  auto writeLine = [&](Medium& medium, const Line& line) {
    const bool video = line.video;
    SrtpParams& srtp = video ? m_VideoSrtp : m_AudioSrtp;
    const sip::Data& protocol = srtp.mode != 0 ? (line.feedback ? sdp::kSavpf : sdp::kSavp)
                                               : (line.feedback ? sdp::kAvpf : sdp::kAvp);
    medium.rewrite(video ? sdp::kVideo : sdp::kAudio, line.port, protocol);
    Medium::CodecContainer& lineCodecs = medium.codecs();
    lineCodecs.resize(video ? videoCodecs : scratch.used - videoCodecs);
    size_t n = 0;
    for (size_t i = 0; i < scratch.used; ++i) {
      if (scratch.codecs[i].video == video) lineCodecs[n++] = scratch.codecs[i].codec;
    }
    // Room for every attribute at once (direction, "rtcp-mux", the crypto and feedback lines,
    // a few precondition lines): growing one by one moves the long crypto texts each time.
    medium.reserveAttributes(kFixedAttributes + (srtp.mode == 1 ? CryptoValues(srtp).size() : 0));
    medium.addAttribute(video ? videoDirection : direction);
    // Not to a peer whose description went without it: an answer may only agree to it (RFC
    // 5761 §5.1.1), and that peer reads RTCP on port + 1.
    if (m_RemoteRtcpPort[video ? kMediaVideo : kMediaAudio] <= 0) medium.addAttribute(sdp::kRtcpMux);
    if (preconditions) {
      if (!video && m_AudioStream) m_AudioStream->Preconditions().Encode(medium);
      if (video && m_VideoStream) m_VideoStream->Preconditions().Encode(medium);
    }
    // The crypto lines, made once per key and peer attribute.
    if (srtp.mode == 1) {
      for (const sip::Data& value : CryptoValues(srtp)) {
        sip::Data text;
        if (!spare.empty()) {
          text = std::move(spare.back());
          spare.pop_back();
        }
        text.assign(value.data(), value.size());
        medium.addAttribute(sdp::kCrypto, std::move(text));
      }
    }
    if (line.feedback) AddRtcpFeedbackAttributes(medium, m_RtcpFbPermissions[video ? kMediaVideo : kMediaAudio]);
    medium.setWriteAllRtpmap(!m_ShortCodecNegotiation);
  };
  size_t index = 0;
  for (Medium& medium : session.media()) writeLine(medium, lines[index++]);
  spare.clear();

  m_LocalSdpGenerated = true;
}

void SipCall::SetDirection(int32_t direction) {
  if (!m_LocalSdp) return;
  if (direction < kDirInactive || direction > kDirSendRecv) {
    SCM_LOG(kError, "SetDirection: invalid direction= " << direction);
    return;
  }
  m_MediaDirection = direction;
  int32_t videoDirection = -1;  // asked once, at the first video line
  for (Medium& medium : m_LocalSdp->session().media()) {
    medium.clearAttributes({sdp::kSendRecv, sdp::kRecvOnly, sdp::kSendOnly, sdp::kInactive});
    if (medium.name() != sdp::kVideo) {
      medium.addAttribute(*sdp::kDirections[direction]);
      continue;
    }
    if (videoDirection < 0) videoDirection = VideoDirection(direction);
    medium.addAttribute(*sdp::kDirections[videoDirection]);
  }
}

int SipCall::PrepareHoldOffer() {
  if (!m_LocalSdp) return -2;
  SetDirection(kDirInactive);
  if (m_LocalAudioAddr.isV4() && !m_ForceRFC3264) {
    // RFC 2543 hold, for peers that predate RFC 3264's direction attributes.
    m_LocalSdp->session().connection() = sip::SdpContents::Session::Connection(sip::SdpContents::IP4, "0.0.0.0");
  }
  RaiseSdpVersion();
  return 0;
}

int SipCall::PrepareUnholdOffer() {
  if (!m_LocalSdp) return -2;
  SetDirection(kDirSendRecv);
  if (m_LocalAudioAddr.isV4() && !m_ForceRFC3264) SetSdpConnectionAddress(*m_LocalSdp);
  RaiseSdpVersion();
  return 0;
}

uint64_t SipCall::NextSdpVersion() const {
  if (m_SdpSent) return m_LastSentSdpVersion + 1;
  return m_LocalSdp ? m_LocalSdp->session().origin().getVersion() + 1 : MonotonicMs();
}

void SipCall::RaiseSdpVersion() {
  if (!m_LocalSdp) return;
  sip::SdpContents::Session::Origin& origin = m_LocalSdp->session().origin();
  // Rebuilding or rewriting a description that has not gone out keeps it one above the last
  // sent: the peer must see every version exactly one newer than the one before.
  if (m_SdpSent) {
    origin.setVersion(m_LastSentSdpVersion + 1);
  } else {
    origin.setVersion(origin.getVersion() + 1);
  }
}

const sip::SdpContents* SipCall::LocalSdpForSending() {
  if (!m_LocalSdp) return nullptr;
  m_LastSentSdpVersion = m_LocalSdp->session().origin().getVersion();
  m_SdpSent = true;
  return m_LocalSdp.get();
}

}  // namespace qtx
