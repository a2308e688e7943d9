// The session description of a DESCRIBE answer: parsed with the SIP stack's SDP parser, it
// picks, for one media type at a time, the medium the RTSP call plays and the account codec
// in which it arrives (the account's codec order wins within a medium, the SDP order among
// media). Owned by the RTSP call while it handles the answer, on the client's thread.
#pragma once

#include <memory>

#include "engine/codec/codec_list.h"
#include "engine/codec/codec_profile.h"
#include "sip/base/Data.h"
#include "sip/message/SdpContents.h"

namespace qtx {

class RtspSdp {
 public:
  // The medium chosen for one media type.
  struct Medium {
    int mediaType = 0;              // 0 audio, 1 video
    sip::Data mediaName;            // as written in the SDP
    AutoPtr<CodecProfile> profile;  // a copy of the account's matching profile
    int payloadType = -1;           // the matching format's number as the SDP gives it
    sip::Data control;              // the medium's first "control" value, or empty
    sip::Data range;                // the medium's first "range" value, or empty
  };

  explicit RtspSdp(const sip::Data& body) : body_(body) {}

  // Throws the SDP parser's exception (a sip::BaseException) on malformed text.
  void Parse();
  // The medium of that type to play, or null when none fits. The list is only read.
  std::unique_ptr<Medium> GetMedium(int mediaType, const CodecList* codecs) const;

  const sip::SdpContents& Description() const { return description_; }

 private:
  sip::Data body_;
  sip::SdpContents description_;
};

}  // namespace qtx
