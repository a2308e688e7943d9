// CodecProfile: one negotiable instance of a codec (payload type, rates, bitrates, DTX/VBR,
// fmtp parameters, picture size). Copied freely, merged and narrowed during negotiation.
// No lock: its owner (an account, a call) serialises access.
#pragma once

#include <cstdint>

#include "engine/codec/cif_resolution.h"
#include "engine/codec/codec_descriptor.h"
#include "engine/core/object.h"
#include "sip/base/Data.h"

namespace qtx {

class ClonableObject : public virtual Object {
 public:
  virtual int Clone(ClonableObject** out) = 0;

 protected:
  ~ClonableObject() override = default;
};

// Clones obj and answers the clone's interface T (by id) with one reference, or null.
template <typename T>
int CloneAs(ClonableObject* obj, int iid, T** out) {
  *out = nullptr;
  ClonableObject* c = nullptr;
  int r = obj->Clone(&c);
  if (r != 0 || c == nullptr) return r != 0 ? r : -2;
  void* p = nullptr;
  r = c->QueryInterface(iid, &p);
  c->Release();
  if (r != 0) return r;
  *out = static_cast<T*>(p);
  return 0;
}

class CodecProfile : public BaseObject, public virtual ClonableObject {
 public:
  CodecProfile(CodecDescriptor* descriptor, int codec_id);
  CodecProfile(CodecDescriptor* descriptor, int codec_id, int bitrate, bool dtx_on, bool vbr_on);
  CodecProfile(CodecDescriptor* descriptor, int codec_id, int bitrate, bool dtx_on, bool vbr_on,
               int decoder_rate, int encoder_rate, int clock_rate, int audio_rate, int payload_type,
               uint64_t iax2_format, int packet_time, int bitrate_min, int bitrate_max,
               int bitrate_default, bool dtx_capable, bool vbr_capable, const sip::Data& long_name,
               const sip::Data& encoding_params);
  CodecProfile(const CodecProfile& o);
  CodecProfile& operator=(const CodecProfile& o);

  int QueryInterface(int id, void** out) override;
  int Clone(ClonableObject** out) override;

  virtual bool IsAudio() const { return clock_rate_ != 90000; }
  virtual bool IsVideo() const { return clock_rate_ == 90000; }
  virtual int ParseFmtp(const sip::Data& fmtp);
  virtual int GetFmtp(sip::Data& out);
  virtual int CreateAudioEncoder(AudioEncoder** out);
  virtual int CreateAudioDecoder(AudioDecoder** out);
  virtual int CreateVideoEncoder(VideoEncoder** out, VideoHandler* handler);
  virtual int CreateVideoDecoder(VideoDecoder** out, VideoHandler* handler);
  virtual bool IsCompatible(CodecProfile* other);
  virtual int Merge(CodecProfile* other);
  virtual int Negotiate(CodecProfile* other);
  virtual void ResetParameters() {}
  virtual int ProcessParam(const sip::Data& name, const sip::Data& value);

  CodecDescriptor* GetDescriptor() const { return descriptor_.get(); }
  sip::Data GetEncodingName() const;
  int SetBitrate(int bitrate);
  int SetDtx(bool on);
  int SetVbr(bool on);
  void ResetToCodec(int codec_id);
  int ParseFmtpParameters(const sip::Data& fmtp);

  int CodecId() const { return codec_id_; }
  int Bitrate() const { return bitrate_; }
  bool DtxOn() const { return dtx_on_; }
  bool VbrOn() const { return vbr_on_; }
  int DecoderRate() const { return decoder_rate_; }
  int EncoderRate() const { return encoder_rate_; }
  int ClockRate() const { return clock_rate_; }
  int AudioRate() const { return audio_rate_; }
  int PayloadType() const { return payload_type_; }
  void SetPayloadType(int pt) { payload_type_ = pt; }
  uint64_t Iax2Format() const { return iax2_format_; }
  int PacketTime() const { return packet_time_; }
  int BitrateMin() const { return bitrate_min_; }
  int BitrateMax() const { return bitrate_max_; }
  int BitrateDefault() const { return bitrate_default_; }
  bool DtxCapable() const { return dtx_capable_; }
  bool VbrCapable() const { return vbr_capable_; }
  const sip::Data& LongName() const { return long_name_; }
  const sip::Data& EncodingParams() const { return encoding_params_; }
  void SetEncodingParams(const sip::Data& p) { encoding_params_ = p; }
  const CIFResolution& Resolution() const { return resolution_; }
  void SetResolution(const CIFResolution& r) { resolution_ = r; }
  bool VideoFmtpEnabled() const { return video_fmtp_enabled_; }
  void SetVideoFmtpEnabled(bool on) { video_fmtp_enabled_ = on; }

 protected:
  ~CodecProfile() override = default;

  AutoPtr<CodecDescriptor> descriptor_;
  int codec_id_;
  int bitrate_;
  CIFResolution resolution_;
  bool dtx_on_;
  bool vbr_on_;
  int decoder_rate_;
  int encoder_rate_;
  int clock_rate_;
  int audio_rate_;
  int payload_type_;
  uint64_t iax2_format_;
  int packet_time_;
  int bitrate_min_;
  int bitrate_max_;
  int bitrate_default_;
  bool dtx_capable_;
  bool vbr_capable_;
  sip::Data long_name_;
  sip::Data encoding_params_;
  bool video_fmtp_enabled_ = false;

 private:
  void TakeRates(const CodecProfile& other, bool larger);
};

// Another profile seen as the profile kind T (by id), held by *out: -1 for no profile, otherwise
// QueryInterface's result.
template <typename T>
int QueryProfileAs(CodecProfile* other, int iid, AutoPtr<T>* out) {
  if (other == nullptr) return -1;
  void* p = nullptr;
  const int r = other->QueryInterface(iid, &p);
  if (r != 0) return r;
  *out = AutoPtr<T>(static_cast<T*>(p));
  (*out)->Release();  // QueryInterface's own reference; *out keeps one
  return 0;
}

// Reads a decimal integer as the fmtp readers do: leading blanks and a sign allowed, stops at
// the first other character, 0 without digits; saturates instead of overflowing.
int FmtpInteger(const sip::Data& value);

}  // namespace qtx
