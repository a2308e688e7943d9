// H264Profile: the H.264 codec profile with the RFC 6184 fmtp parameters profile-level-id,
// packetization-mode and sprop-parameter-sets; the parameter sets of an offer come from a
// probe encoding. Used by its owner's thread; GetFmtp of two profiles must not run at once.
#pragma once

#include <ostream>

#include "engine/codec/codec_profile.h"
#include "engine/codec/h264_bytestream.h"

namespace qtx {

struct ProfileLevelId {
  int profile_idc = 0;
  int profile_iop = 0;  // constraint flags: set0 0x80 .. set5 0x04
  int level_idc = 0;

  ProfileLevelId() = default;
  ProfileLevelId(int p, int iop, int l) : profile_idc(p), profile_iop(iop), level_idc(l) {}
  // Six hexadecimal digits; false (and all zero) when the text is not that.
  static bool Parse(const sip::Data& text, ProfileLevelId* out);

  bool operator==(const ProfileLevelId& o) const {
    return profile_idc == o.profile_idc && profile_iop == o.profile_iop && level_idc == o.level_idc;
  }
  bool operator!=(const ProfileLevelId& o) const { return !(*this == o); }
  bool IsZero() const { return profile_idc == 0 && profile_iop == 0 && level_idc == 0; }
  sip::Data ToString() const;
  // Whether a local profile with these values can answer a remote one (level not compared).
  bool IsCompatible(const ProfileLevelId& remote) const;
};

std::ostream& operator<<(std::ostream& os, const ProfileLevelId& id);

class H264Profile : public CodecProfile {
 public:
  H264Profile(CodecDescriptor* d, int codec_id);
  H264Profile(const H264Profile& o) = default;

  int QueryInterface(int id, void** out) override;
  int Clone(ClonableObject** out) override;
  int ParseFmtp(const sip::Data& fmtp) override;
  int GetFmtp(sip::Data& out) override;
  int CreateVideoEncoder(VideoEncoder** out, VideoHandler* handler) override;
  int CreateVideoDecoder(VideoDecoder** out, VideoHandler* handler) override;
  bool IsCompatible(CodecProfile* other) override;
  int Merge(CodecProfile* other) override;
  int Negotiate(CodecProfile* other) override;
  void ResetParameters() override;
  int ProcessParam(const sip::Data& name, const sip::Data& value) override;

  ProfileLevelId GetProfileLevelId() const { return Level(); }
  int GetPacketizationMode() const { return packetization_mode_; }
  const sip::Data& Sps() const { return sps_; }
  const sip::Data& Pps() const { return pps_; }

  // Collects the parameter sets of a probe encoding.
  class H264EncodeParameterSetsHelper : public H264AnnexBToRTP::H264RTPHandler, public VideoHandler {
   public:
    H264EncodeParameterSetsHelper() { m_ParamNmbr = 0; }
    void OnRTPPacket(const uint8_t* payload, unsigned length, bool marker) override;
    void SendPacket(const uint8_t*, int, bool) override {}
    void IncrementTimestamp(int) override {}
    void ProcessI420Frame(int, int, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int) override {}
    void ProcessRAWFrame(int, int, const uint8_t*, int) override {}
    const sip::Data& Text() const { return text_; }
    static int m_ParamNmbr;  // payloads received by the running probe

   private:
    sip::Data text_;
  };

 protected:
  ~H264Profile() override = default;

 private:
  sip::Data ProbeParameterSets();
  int CombineWith(CodecProfile* other, bool narrow);

  // The decoder's own profile and level until parameters set one: read from OpenH264 only
  // then, so that registering the codec at the start does not load the library.
  ProfileLevelId Level() const;

  ProfileLevelId profile_level_id_;
  bool decoder_level_ = true;  // profile_level_id_ not set yet: Level() is the decoder's
  int packetization_mode_;
  sip::Data sps_;
  sip::Data pps_;
};

}  // namespace qtx
