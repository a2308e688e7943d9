// H.264 profile: fmtp reading and writing, the profile compatibility rules of RFC 6184
// section 8.1 as the engine applies them, parameter sets from a probe encoding.
#include "engine/codec/h264_profile.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <wels/codec_api.h>

#include "engine/codec/codec_h264.h"
#include "engine/codec/codec_table.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int H264Profile::H264EncodeParameterSetsHelper::m_ParamNmbr = 0;

bool ProfileLevelId::Parse(const sip::Data& text, ProfileLevelId* out) {
  *out = ProfileLevelId();
  if (text.size() < 6) return false;  // never read past a short value
  int v[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = HexDigit(text[static_cast<size_t>(2 * i)]);
    const int lo = HexDigit(text[static_cast<size_t>(2 * i + 1)]);
    if (hi < 0 || lo < 0) return false;
    v[i] = hi * 16 + lo;
  }
  *out = ProfileLevelId(v[0], v[1], v[2]);
  return true;
}

sip::Data ProfileLevelId::ToString() const {
  char buf[8];
  std::snprintf(buf, sizeof(buf), "%02X%02X%02X", profile_idc & 0xFF, profile_iop & 0xFF, level_idc & 0xFF);
  return sip::Data(buf);
}

std::ostream& operator<<(std::ostream& os, const ProfileLevelId& id) { return os << id.ToString().str(); }

bool ProfileLevelId::IsCompatible(const ProfileLevelId& remote) const {
  const int r = remote.profile_idc;
  const int f = remote.profile_iop;
  const int l = profile_iop;
  auto in = [r](std::initializer_list<int> set) {
    for (int v : set) if (v == r) return true;
    return false;
  };
  switch (profile_idc) {
    case 66:
      return (l & 0x40) ? (r == 66 || (f & 0xC0) != 0) : (r == 66 || (f & 0x80) != 0);
    case 77:
      return r == 77 || (f & 0x40) != 0;
    case 88:
      return in({66, 88}) || (f & 0xA0) != 0;
    case 100:
      if (l & 0x08) return (in({66, 77, 100}) || (f & 0xC8) != 0) && ((l & 0x04) != 0 || (f & 0x04) == 0);
      return in({77, 100}) || (f & 0x40) != 0;
    case 110:
      return (l & 0x10) ? (in({100, 110}) || (f & 0x10) != 0) : (in({77, 100, 110}) || (f & 0x40) != 0);
    case 122:
      return (l & 0x10) ? (in({100, 110, 122}) || (f & 0x10) != 0) : (in({77, 100, 110, 122}) || (f & 0x40) != 0);
    case 244:
      return (l & 0x10) ? (in({100, 110, 122, 44, 244}) || (f & 0x10) != 0)
                        : (in({77, 100, 110, 122, 44, 244}) || (f & 0x40) != 0);
    case 44:
      return r == 44;
    default:
      return false;
  }
}

H264Profile::H264Profile(CodecDescriptor* d, int codec_id)
    : CodecProfile(d, codec_id), packetization_mode_(codec_id == kCodecH264Pt119 ? 1 : 0) {}

ProfileLevelId H264Profile::Level() const {
  if (!decoder_level_) return profile_level_id_;
  static const ProfileLevelId decoder = [] {
    SDecoderCapability cap;
    std::memset(&cap, 0, sizeof(cap));
    if (WelsGetDecoderCapability(&cap) == 0) return ProfileLevelId(cap.iProfileIdc, cap.iProfileIop, cap.iLevelIdc);
    return ProfileLevelId(66, 0xE0, 32);
  }();
  return decoder;
}

int H264Profile::QueryInterface(int id, void** out) {
  if (id == kIidH264Profile && out != nullptr) {
    *out = this;
    AddRef();
    return 0;
  }
  return CodecProfile::QueryInterface(id, out);
}

int H264Profile::Clone(ClonableObject** out) {
  return HandOut<ClonableObject>(static_cast<ClonableObject*>(new H264Profile(*this)), out);
}

void H264Profile::ResetParameters() {
  profile_level_id_ = ProfileLevelId();
  decoder_level_ = false;
  packetization_mode_ = 1;
  sps_.clear();
  pps_.clear();
}

int H264Profile::ParseFmtp(const sip::Data& fmtp) {
  ResetParameters();
  const char* p = fmtp.begin();
  const char* end = fmtp.end();
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p >= end) break;
    const char* name_start = p;
    while (p < end && *p != '=') ++p;
    sip::Data name(name_start, static_cast<size_t>(p - name_start));
    sip::Data value;
    if (p < end) {
      ++p;
      const char* value_start = p;
      while (p < end && *p != ';') ++p;
      value = sip::Data(value_start, static_cast<size_t>(p - value_start));
      if (p < end) ++p;
    }
    if (name.isEqualNoCase("profile-level-id")) {
      ProfileLevelId id;
      if (!ProfileLevelId::Parse(value, &id)) {
        QTX_LOG("WRAPPER", utils::logger::kError, "H264Profile: Failed parsing fmtp=" << fmtp.str());
        return -2;
      }
    }
    const int r = ProcessParam(name, value);
    if (r != 0) return r;
  }
  return 0;
}

int H264Profile::ProcessParam(const sip::Data& name, const sip::Data& value) {
  if (name.isEqualNoCase("profile-level-id")) {
    video_fmtp_enabled_ = true;
    ProfileLevelId::Parse(value, &profile_level_id_);
    decoder_level_ = false;
  } else if (name.isEqualNoCase("packetization-mode")) {
    packetization_mode_ = FmtpInteger(value);
  } else if (name.isEqualNoCase("sprop-parameter-sets")) {
    const size_t comma = value.find(',');
    sps_ = value.substr(0, comma).base64decode();
    if (comma == sip::Data::npos) {
      QTX_LOG("WRAPPER", utils::logger::kError, "H264Profile: Failed parsing ParameterSets=" << value.str());
    } else {
      const size_t next = value.find(',', comma + 1);
      pps_ = value.substr(comma + 1, next == sip::Data::npos ? sip::Data::npos : next - comma - 1).base64decode();
    }
  } else {
    QTX_LOG("WRAPPER", utils::logger::kError,
            "H264Profile: ProcessParam: Received unknown param=" << name.str() << ", with value=" << value.str());
  }
  return 0;
}

void H264Profile::H264EncodeParameterSetsHelper::OnRTPPacket(const uint8_t* payload, unsigned length, bool) {
  const int n = m_ParamNmbr++;
  if (n > 1) return;
  if (n == 1) text_ += ",";
  text_ += sip::Data(reinterpret_cast<const char*>(payload), length).base64encode();
}

sip::Data H264Profile::ProbeParameterSets() {
  H264EncodeParameterSetsHelper helper;
  VideoParams params(resolution_);
  params.bitrate = bitrate_ / 100;
  // A profile without a picture size probes at CIF; the parameter sets describe the stream.
  if (params.resolution.Width() <= 0 || params.resolution.Height() <= 0) params.resolution = CIFResolution("CIF", 1);
  AutoPtr<CodecH264::Encoder> encoder(new CodecH264::Encoder(&helper, params, false, 0));
  encoder->Packetizer().SetHandler(&helper);
  const int w = params.resolution.Width();
  const int h = params.resolution.Height();
  // A fresh frame is zeroed: one blank picture of the profile's size.
  VideoFrame frame(w, h, VideoFrame::kI420, nullptr, 0);
  if (frame.Data() == nullptr) return sip::Data();
  encoder->Encode(frame);
  return helper.Text();
}

int H264Profile::GetFmtp(sip::Data& out) {
  if (!video_fmtp_enabled_) return 0;
  const sip::Data sets = ProbeParameterSets();
  out = sip::Data("profile-level-id=") + Level().ToString() + "; packetization-mode=" +
        sip::Data(packetization_mode_) + "; sprop-parameter-sets=" + sets;
  return 0;
}

int H264Profile::CreateVideoEncoder(VideoEncoder** out, VideoHandler* handler) {
  VideoParams params(resolution_);
  params.bitrate = bitrate_ / 100;
  return HandOut<VideoEncoder>(new CodecH264::Encoder(handler, params, codec_id_ == kCodecH264Pt127, packetization_mode_),
                               out);
}

int H264Profile::CreateVideoDecoder(VideoDecoder** out, VideoHandler* handler) {
  AutoPtr<CodecH264::Decoder> decoder(new CodecH264::Decoder(handler, codec_id_ == kCodecH264Pt127, packetization_mode_));
  if (video_fmtp_enabled_ && !sps_.empty() && !pps_.empty()) {
    decoder->Decode(false, 0, 0, reinterpret_cast<const uint8_t*>(sps_.data()), static_cast<int>(sps_.size()));
    decoder->Decode(true, 1, 1, reinterpret_cast<const uint8_t*>(pps_.data()), static_cast<int>(pps_.size()));
  }
  return HandOut<VideoDecoder>(static_cast<VideoDecoder*>(decoder.get()), out);
}

bool H264Profile::IsCompatible(CodecProfile* other) {
  if (other == nullptr) return false;
  AutoPtr<H264Profile> remote;
  if (QueryProfileAs(other, kIidH264Profile, &remote) != 0) return true;
  if (!video_fmtp_enabled_ || Level().IsZero() || remote->Level().IsZero()) return true;
  if (packetization_mode_ != remote->packetization_mode_) return false;
  return Level().IsCompatible(remote->Level());
}

// Merging and narrowing both take the other side's parameter sets after the common fields.
int H264Profile::CombineWith(CodecProfile* other, bool narrow) {
  AutoPtr<H264Profile> o;
  int r = QueryProfileAs(other, kIidH264Profile, &o);
  if (r != 0) return r;
  r = narrow ? CodecProfile::Negotiate(other) : CodecProfile::Merge(other);
  if (r != 0) return r;
  if (o.get() != this) {
    sps_ = o->sps_;
    pps_ = o->pps_;
  }
  return 0;
}

int H264Profile::Merge(CodecProfile* other) { return CombineWith(other, false); }

int H264Profile::Negotiate(CodecProfile* other) { return CombineWith(other, true); }

}  // namespace qtx
