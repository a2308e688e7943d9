// SDP keyword texts the SIP call code writes and compares: direction attributes, RTP
// profiles, the RTCP feedback attribute with its types and parameters, media names. Built
// once; read from any thread.
#pragma once

#include "sip/base/Data.h"

namespace qtx::sdp {

// Direction attributes, indexed by the call's media direction (0 to 3).
inline const sip::Data kInactive("inactive");
inline const sip::Data kSendOnly("sendonly");
inline const sip::Data kRecvOnly("recvonly");
inline const sip::Data kSendRecv("sendrecv");
inline const sip::Data* const kDirections[] = {&kInactive, &kSendOnly, &kRecvOnly, &kSendRecv};

inline const sip::Data kAvp("RTP/AVP");
inline const sip::Data kAvpf("RTP/AVPF");
inline const sip::Data kSavp("RTP/SAVP");
inline const sip::Data kSavpf("RTP/SAVPF");

inline const sip::Data kRtcpFb("rtcp-fb");
inline const sip::Data kFbNack("nack");
inline const sip::Data kFbRpsi("rpsi");
inline const sip::Data kFbSli("sli");
inline const sip::Data kFbPli("pli");
inline const sip::Data kFbApp("app");
inline const sip::Data kFbCcm("ccm");
inline const sip::Data kFbTmbr("tmbr");
inline const sip::Data kFbFir("fir");
inline const sip::Data kFbVbcm("vbcm");
inline const sip::Data kFbTstr("tstr");

inline const sip::Data kAudio("audio");
inline const sip::Data kVideo("video");

inline const sip::Data kRtcpMux("rtcp-mux");
inline const sip::Data kRtcp("rtcp");
inline const sip::Data kCrypto("crypto");

}  // namespace qtx::sdp
