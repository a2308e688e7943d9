// CodecProfile: construction from the codec table, merge and narrow rules, the shared fmtp
// reader.
#include "engine/codec/codec_profile.h"

#include <algorithm>
#include <climits>

#include "engine/codec/codec_table.h"

namespace qtx {

CodecProfile::CodecProfile(CodecDescriptor* descriptor, int codec_id)
    : CodecProfile(descriptor, codec_id, GetCodecRow(codec_id).bitrate_default, false, false) {}

CodecProfile::CodecProfile(CodecDescriptor* descriptor, int codec_id, int bitrate, bool dtx_on, bool vbr_on)
    : descriptor_(descriptor), codec_id_(codec_id), bitrate_(bitrate), dtx_on_(dtx_on), vbr_on_(vbr_on) {
  const CodecRow& row = GetCodecRow(codec_id);
  decoder_rate_ = row.decoder_rate;
  encoder_rate_ = row.encoder_rate;
  clock_rate_ = row.clock_rate;
  audio_rate_ = row.audio_rate;
  payload_type_ = row.payload_type;
  iax2_format_ = row.iax2_format;
  packet_time_ = row.packet_time;
  bitrate_min_ = row.bitrate_min;
  bitrate_max_ = row.bitrate_max;
  bitrate_default_ = row.bitrate_default;
  dtx_capable_ = row.dtx_capable != 0;
  vbr_capable_ = row.vbr_capable != 0;
  long_name_ = row.long_name;
}

CodecProfile::CodecProfile(CodecDescriptor* descriptor, int codec_id, int bitrate, bool dtx_on, bool vbr_on,
                           int decoder_rate, int encoder_rate, int clock_rate, int audio_rate,
                           int payload_type, uint64_t iax2_format, int packet_time, int bitrate_min,
                           int bitrate_max, int bitrate_default, bool dtx_capable, bool vbr_capable,
                           const sip::Data& long_name, const sip::Data& encoding_params)
    : descriptor_(descriptor),
      codec_id_(codec_id),
      bitrate_(bitrate),
      dtx_on_(dtx_on),
      vbr_on_(vbr_on),
      decoder_rate_(decoder_rate),
      encoder_rate_(encoder_rate),
      clock_rate_(clock_rate),
      audio_rate_(audio_rate),
      payload_type_(payload_type),
      iax2_format_(iax2_format),
      packet_time_(packet_time),
      bitrate_min_(bitrate_min),
      bitrate_max_(bitrate_max),
      bitrate_default_(bitrate_default),
      dtx_capable_(dtx_capable),
      vbr_capable_(vbr_capable),
      long_name_(long_name),
      encoding_params_(encoding_params) {}

CodecProfile::CodecProfile(const CodecProfile& o)
    : Object(), ClonableObject(), BaseObject(),
      descriptor_(o.descriptor_),
      codec_id_(o.codec_id_),
      bitrate_(o.bitrate_),
      resolution_(o.resolution_),
      dtx_on_(o.dtx_on_),
      vbr_on_(o.vbr_on_),
      decoder_rate_(o.decoder_rate_),
      encoder_rate_(o.encoder_rate_),
      clock_rate_(o.clock_rate_),
      audio_rate_(o.audio_rate_),
      payload_type_(o.payload_type_),
      iax2_format_(o.iax2_format_),
      packet_time_(o.packet_time_),
      bitrate_min_(o.bitrate_min_),
      bitrate_max_(o.bitrate_max_),
      bitrate_default_(o.bitrate_default_),
      dtx_capable_(o.dtx_capable_),
      vbr_capable_(o.vbr_capable_),
      long_name_(o.long_name_),
      encoding_params_(o.encoding_params_),
      video_fmtp_enabled_(o.video_fmtp_enabled_) {}

CodecProfile& CodecProfile::operator=(const CodecProfile& o) {
  if (this == &o) return *this;
  descriptor_ = o.descriptor_;  // AutoPtr takes the new reference before releasing the old
  codec_id_ = o.codec_id_;
  bitrate_ = o.bitrate_;
  resolution_ = o.resolution_;
  dtx_on_ = o.dtx_on_;
  vbr_on_ = o.vbr_on_;
  decoder_rate_ = o.decoder_rate_;
  encoder_rate_ = o.encoder_rate_;
  clock_rate_ = o.clock_rate_;
  audio_rate_ = o.audio_rate_;
  payload_type_ = o.payload_type_;
  iax2_format_ = o.iax2_format_;
  packet_time_ = o.packet_time_;
  bitrate_min_ = o.bitrate_min_;
  bitrate_max_ = o.bitrate_max_;
  bitrate_default_ = o.bitrate_default_;
  dtx_capable_ = o.dtx_capable_;
  vbr_capable_ = o.vbr_capable_;
  long_name_ = o.long_name_;
  encoding_params_ = o.encoding_params_;
  video_fmtp_enabled_ = o.video_fmtp_enabled_;
  return *this;
}

int CodecProfile::QueryInterface(int id, void** out) {
  if (id == kIidCodecProfile && out != nullptr) {
    *out = this;
    AddRef();
    return 0;
  }
  return BaseObject::QueryInterface(id, out);
}

int CodecProfile::Clone(ClonableObject** out) {
  return HandOut<ClonableObject>(static_cast<ClonableObject*>(new CodecProfile(*this)), out);
}

int CodecProfile::ParseFmtp(const sip::Data&) { return 0; }

int CodecProfile::GetFmtp(sip::Data& out) {
  out.clear();
  return 0;
}

int CodecProfile::CreateAudioEncoder(AudioEncoder** out) {
  if (!descriptor_) return -2;
  return descriptor_->CreateAudioEncoder(out);
}

int CodecProfile::CreateAudioDecoder(AudioDecoder** out) {
  if (!descriptor_) return -2;
  return descriptor_->CreateAudioDecoder(out);
}

int CodecProfile::CreateVideoEncoder(VideoEncoder** out, VideoHandler* handler) {
  if (!descriptor_) return -2;
  VideoParams params(resolution_);
  params.bitrate = bitrate_ / 100;
  return descriptor_->CreateVideoEncoder(out, handler, params);
}

int CodecProfile::CreateVideoDecoder(VideoDecoder** out, VideoHandler* handler) {
  if (!descriptor_) return -2;
  return descriptor_->CreateVideoDecoder(out, handler);
}

bool CodecProfile::IsCompatible(CodecProfile*) { return true; }

// Merging takes the larger rates, narrowing the smaller; a profile whose rates changed becomes
// the other side's codec (id, long name, encoding parameters).
void CodecProfile::TakeRates(const CodecProfile& other, bool larger) {
  bool taken = false;
  for (auto [mine, theirs] : {std::pair<int*, int>{&decoder_rate_, other.decoder_rate_},
                              {&encoder_rate_, other.encoder_rate_},
                              {&clock_rate_, other.clock_rate_},
                              {&audio_rate_, other.audio_rate_}}) {
    if (larger ? theirs > *mine : theirs < *mine) {
      *mine = theirs;
      taken = true;
    }
  }
  if (taken) {
    codec_id_ = other.codec_id_;
    long_name_ = other.long_name_;
    encoding_params_ = other.encoding_params_;
  }
}

int CodecProfile::Merge(CodecProfile* other) {
  if (other == nullptr) return -1;
  bitrate_min_ = std::min(bitrate_min_, other->bitrate_min_);
  bitrate_max_ = std::max(bitrate_max_, other->bitrate_max_);
  bitrate_ = std::max(bitrate_, other->bitrate_);
  bitrate_default_ = std::max(bitrate_default_, other->bitrate_default_);
  dtx_on_ = dtx_on_ || other->dtx_on_;
  vbr_on_ = vbr_on_ || other->vbr_on_;
  dtx_capable_ = dtx_capable_ || other->dtx_capable_;
  vbr_capable_ = vbr_capable_ || other->vbr_capable_;
  video_fmtp_enabled_ = video_fmtp_enabled_ || other->video_fmtp_enabled_;
  TakeRates(*other, /*larger=*/true);
  return 0;
}

int CodecProfile::Negotiate(CodecProfile* other) {
  if (other == nullptr) return -1;
  bitrate_min_ = std::min(bitrate_min_, other->bitrate_min_);
  bitrate_max_ = std::min(bitrate_max_, other->bitrate_max_);
  bitrate_ = std::min(bitrate_, other->bitrate_);
  bitrate_default_ = std::min(bitrate_default_, other->bitrate_default_);
  dtx_on_ = other->dtx_on_;
  vbr_on_ = other->vbr_on_;
  dtx_capable_ = other->dtx_capable_;
  vbr_capable_ = other->vbr_capable_;
  video_fmtp_enabled_ = other->video_fmtp_enabled_;
  TakeRates(*other, /*larger=*/false);
  return 0;
}

int CodecProfile::ProcessParam(const sip::Data&, const sip::Data&) { return 0; }

sip::Data CodecProfile::GetEncodingName() const {
  return descriptor_ ? descriptor_->GetEncodingName() : sip::Data();
}

int CodecProfile::SetBitrate(int bitrate) {
  if (bitrate < bitrate_min_ || bitrate > bitrate_max_) return -2;
  bitrate_ = bitrate;
  return 0;
}

int CodecProfile::SetDtx(bool on) {
  if (on && !dtx_capable_) return -2;
  dtx_on_ = on;
  return 0;
}

int CodecProfile::SetVbr(bool on) {
  if (on && !vbr_capable_) return -2;
  vbr_on_ = on;
  return 0;
}

void CodecProfile::ResetToCodec(int codec_id) {
  const CodecRow& row = GetCodecRow(codec_id);
  codec_id_ = codec_id;
  bitrate_ = row.bitrate_default;
  decoder_rate_ = row.decoder_rate;
  encoder_rate_ = row.encoder_rate;
  clock_rate_ = row.clock_rate;
  audio_rate_ = row.audio_rate;
  long_name_ = row.long_name;
  packet_time_ = row.packet_time;
}

int CodecProfile::ParseFmtpParameters(const sip::Data& fmtp) {
  ResetParameters();
  const char* p = fmtp.begin();
  const char* end = fmtp.end();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (p < end) {
    while (p < end && blank(*p)) ++p;
    const char* name_start = p;
    while (p < end && *p != '=' && !blank(*p) && *p != ';') ++p;
    sip::Data name(name_start, static_cast<size_t>(p - name_start));
    sip::Data value;
    if (p < end) {
      if (*p == ';') {
        ++p;
      } else if (*p == '=') {
        ++p;
        while (p < end && blank(*p)) ++p;
        const char* value_start = p;
        while (p < end && !blank(*p) && *p != ';') ++p;
        value = sip::Data(value_start, static_cast<size_t>(p - value_start));
        if (p < end && *p == ';') ++p;
      }
      // at a blank the value stays empty
    }
    if (name.empty() && value.empty() && p >= end) break;  // trailing blanks only
    const int r = ProcessParam(name, value);
    if (r != 0) return r;
  }
  return 0;
}

int FmtpInteger(const sip::Data& value) {
  const char* p = value.begin();
  const char* end = value.end();
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  long long v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) v = static_cast<long long>(INT_MAX) + 1;
    ++p;
  }
  if (negative) v = -v;
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

}  // namespace qtx
