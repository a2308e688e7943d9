// Steps the SIP call manager's offer and answer handling share (sip_call_manager_answer.cpp).
// SIP thread, m_Mutex held.
#pragma once

#include <cstdint>

#include "sip/message/SdpContents.h"
#include "sip/message/SipMessage.h"

namespace qtx {

class SipCall;

// Posts CCallRemoteCodecList with every codec the SDP names (nothing for an SDP without media).
void PostRemoteCodecList(SipCall& call, const sip::SdpContents& sdp);
// The first m-line (or the session when there is none) carries that attribute.
bool SdpHasDirection(const sip::SdpContents& sdp, const char* attribute);
// The "answer-after" of the first Call-Info header; -1 without one or when it does not parse.
int32_t CallInfoAnswerAfter(const sip::SipMessage& msg);
// Our video lines at port 0 that name no codec repeat the offer's first video format
// (sip_call_manager_video_sdp.cpp).
void KeepAFormatOnDeclinedVideo(sip::SdpContents* local, const sip::SdpContents& offer);

}  // namespace qtx
