// The codec profiles that carry SDP fmtp parameters: AMR/AMR-WB (octet-align), G.729 (annexb),
// iLBC (mode), Opus (RFC 7587 parameters), Speex (RFC 5574 vbr, mode) and telephone-event
// (RFC 4733 event list). Used like CodecProfile by their owner's thread.
#pragma once

#include <cstdint>

#include "engine/codec/codec_profile.h"

namespace qtx {

class AMRProfile : public CodecProfile {
 public:
  AMRProfile(CodecDescriptor* d, int codec_id);
  AMRProfile(CodecDescriptor* d, int codec_id, int bitrate, bool dtx_on, bool vbr_on, bool octet_align);
  AMRProfile(const AMRProfile& o) = default;

  int QueryInterface(int id, void** out) override;
  int Clone(ClonableObject** out) override;
  int ParseFmtp(const sip::Data& fmtp) override { return ParseFmtpParameters(fmtp); }
  int GetFmtp(sip::Data& out) override;
  void ResetParameters() override;
  int ProcessParam(const sip::Data& name, const sip::Data& value) override;
  int CreateAudioEncoder(AudioEncoder** out) override;
  int CreateAudioDecoder(AudioDecoder** out) override;

  bool GetOctetAlign() const { return octet_align_; }
  int SetOctetAlign(bool on) {
    octet_align_ = on;
    return 0;
  }

 protected:
  ~AMRProfile() override = default;

 private:
  bool octet_align_ = false;
};

class G729Profile : public CodecProfile {
 public:
  G729Profile(CodecDescriptor* d, int codec_id);
  G729Profile(const G729Profile& o) = default;

  int Clone(ClonableObject** out) override;
  int ParseFmtp(const sip::Data& fmtp) override { return ParseFmtpParameters(fmtp); }
  int GetFmtp(sip::Data& out) override;
  void ResetParameters() override;
  int ProcessParam(const sip::Data& name, const sip::Data& value) override;
  int CreateAudioEncoder(AudioEncoder** out) override;

 protected:
  ~G729Profile() override = default;
};

class ILBCProfile : public CodecProfile {
 public:
  ILBCProfile(CodecDescriptor* d, int codec_id);
  ILBCProfile(const ILBCProfile& o) = default;

  int QueryInterface(int id, void** out) override;
  int Clone(ClonableObject** out) override;
  int ParseFmtp(const sip::Data& fmtp) override;
  int GetFmtp(sip::Data& out) override;
  void ResetParameters() override;
  int ProcessParam(const sip::Data& name, const sip::Data& value) override;
  int Merge(CodecProfile* other) override;
  int Negotiate(CodecProfile* other) override;
  int CreateAudioEncoder(AudioEncoder** out) override;

 protected:
  ~ILBCProfile() override = default;
};

class OpusProfile : public CodecProfile {
 public:
  OpusProfile(CodecDescriptor* d, int codec_id);
  OpusProfile(const OpusProfile& o) = default;

  int QueryInterface(int id, void** out) override;
  int Clone(ClonableObject** out) override;
  int ParseFmtp(const sip::Data& fmtp) override;
  int GetFmtp(sip::Data& out) override;
  void ResetParameters() override;
  int ProcessParam(const sip::Data& name, const sip::Data& value) override;
  int Merge(CodecProfile* other) override;
  int Negotiate(CodecProfile* other) override;
  int CreateAudioEncoder(AudioEncoder** out) override;
  int CreateAudioDecoder(AudioDecoder** out) override;

  int GetMaxPlaybackRate() const { return max_playback_rate_; }
  int SetMaxPlaybackRate(int v);
  int GetSpropMaxCaptureRate() const { return sprop_max_capture_rate_; }
  int SetSpropMaxCaptureRate(int v);
  int GetMinPtime() const { return min_ptime_; }
  int SetMinPtime(int v);
  bool GetStereo() const { return stereo_; }
  int SetStereo(bool v) { stereo_ = v; return 0; }
  bool GetSpropStereo() const { return sprop_stereo_; }
  int SetSpropStereo(bool v) { sprop_stereo_ = v; return 0; }
  bool GetUseInbandFec() const { return use_inband_fec_; }
  int SetUseInbandFec(bool v) { use_inband_fec_ = v; return 0; }

 protected:
  ~OpusProfile() override = default;

 private:
  int max_playback_rate_;
  bool stereo_ = false;
  int sprop_max_capture_rate_;
  bool sprop_stereo_ = false;
  bool use_inband_fec_ = true;
  int min_ptime_;
};

class SpeexProfile : public CodecProfile {
 public:
  SpeexProfile(CodecDescriptor* d, int codec_id);
  SpeexProfile(const SpeexProfile& o) = default;

  int Clone(ClonableObject** out) override;
  int ParseFmtp(const sip::Data& fmtp) override { return ParseFmtpParameters(fmtp); }
  int GetFmtp(sip::Data& out) override;
  void ResetParameters() override;
  int ProcessParam(const sip::Data& name, const sip::Data& value) override;
  int CreateAudioEncoder(AudioEncoder** out) override;
  int CreateAudioDecoder(AudioDecoder** out) override;

 protected:
  ~SpeexProfile() override = default;
};

class TelEventProfile : public CodecProfile {
 public:
  TelEventProfile(CodecDescriptor* d, int codec_id);
  TelEventProfile(const TelEventProfile& o) = default;

  int Clone(ClonableObject** out) override;
  bool IsAudio() const override { return false; }
  bool IsVideo() const override { return false; }
  int ParseFmtp(const sip::Data& fmtp) override;
  int GetFmtp(sip::Data& out) override;
  void ResetParameters() override;
  int CreateAudioEncoder(AudioEncoder** out) override;
  int CreateAudioDecoder(AudioDecoder** out) override;

  bool HasEvent(int event) const {
    return event >= 0 && event < 256 && ((events_[event / 64] >> (event % 64)) & 1u) != 0;
  }

 protected:
  ~TelEventProfile() override = default;

 private:
  void SetRange(int from, int to);
  uint64_t events_[4] = {};
};

// Speex mode numbers and qualities by band (0 narrow, 1 wide, 2 ultra-wide).
int SpeexBandOfCodec(int codec_id);
int SpeexBitrateFromMode(int band, int mode);
int SpeexModeFromBitrate(int band, int bitrate);
int SpeexQualityFromBitrate(int band, int bitrate);

}  // namespace qtx
