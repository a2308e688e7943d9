// For dialog tests that care about a few INVITE-session callbacks: every one of them is
// empty here, so a test overrides only what it watches. Also the SDP offer the tests send.
#pragma once

#include <memory>
#include <string>

#include "sip/dum/InviteSessionHandler.h"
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

class QuietInviteHandler : public InviteSessionHandler {
 public:
  void onNewSession(ClientInviteSessionHandle, OfferAnswerType, const SipMessage&) override {}
  void onNewSession(ServerInviteSessionHandle, OfferAnswerType, const SipMessage&) override {}
  void onFailure(ClientInviteSessionHandle, const SipMessage&) override {}
  void onEarlyMedia(ClientInviteSessionHandle, const SipMessage&, const SdpContents&) override {}
  void onProvisional(ClientInviteSessionHandle, const SipMessage&) override {}
  void onConnected(ClientInviteSessionHandle, const SipMessage&) override {}
  void onConnected(InviteSessionHandle, const SipMessage&) override {}
  void onTerminated(InviteSessionHandle, TerminatedReason, const SipMessage*) override {}
  void onRedirected(ClientInviteSessionHandle, const SipMessage&) override {}
  void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents&) override {}
  void onOffer(InviteSessionHandle, const SipMessage&, const SdpContents&) override {}
  void onOfferRequired(InviteSessionHandle, const SipMessage&) override {}
  void onOfferRejected(InviteSessionHandle, const SipMessage*) override {}
  void onInfo(InviteSessionHandle, const SipMessage&) override {}
  void onInfoSuccess(InviteSessionHandle, const SipMessage&) override {}
  void onInfoFailure(InviteSessionHandle, const SipMessage&) override {}
  void onRefer(InviteSessionHandle, ServerSubscriptionHandle, const SipMessage&) override {}
  void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle, const SipMessage&) override {}
  void onReferRejected(InviteSessionHandle, const SipMessage&) override {}
};

}  // namespace sip::test
