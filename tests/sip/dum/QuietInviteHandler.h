// For dialog tests that care about a few INVITE-session callbacks: every one of them is
// empty here (InviteSessionHandlerBase), so a test overrides only what it watches. Also the SDP offer the tests send.
#pragma once

#include <memory>
#include <string>

#include "sip/dum/InviteSessionHandlerBase.h"
#include "sip/message/SdpContents.h"
#include "sip/message/SipMessage.h"

namespace sip::test {

inline const std::string kTestSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// kTestSdp as the parsed body the dialog layer takes.
inline SdpContents makeTestSdp() {
  const std::string text = "ACK sip:x@y SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKs\r\nTo: <sip:x@y>\r\n"
                           "From: <sip:a@b>;tag=1\r\nCall-ID: s\r\nCSeq: 1 ACK\r\nContent-Type: application/sdp\r\n"
                           "Content-Length: " + std::to_string(kTestSdp.size()) + "\r\n\r\n" + kTestSdp;
  auto msg = SipMessage::parse(text.data(), text.size(), false);
  return *dynamic_cast<SdpContents*>(msg->getContents());
}

// The stack's own handler base with every callback empty.
class QuietInviteHandler : public InviteSessionHandlerBase {
 public:
  using InviteSessionHandlerBase::InviteSessionHandlerBase;
};

}  // namespace sip::test
