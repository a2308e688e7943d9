// Media security agreement of one SIP account (RFC 3329 security agreement with the 3GPP
// "mediasec" parameter, TS 24.229): "sdes-srtp;mediasec" in Security-Client, "sec-agree"
// required, and the registrar's Security-Server offer echoed in Security-Verify. The account
// decorates its REGISTERs and feeds it their failure responses; outgoing INVITEs of the
// account are decorated too. Owned by the account; its thread rules are the account's.
#pragma once

#include <cstdint>

#include "sip/message/Token.h"

namespace sip {
class SipMessage;
}

namespace qtx {

class MediasecAgreement {
 public:
  // Once while active: sec-agree in Require and Proxy-Require, the client mechanism in
  // Security-Client and the recorded offer in Security-Verify.
  void DecorateRegister(sip::SipMessage& request);
  // While active, every time: Security-Verify, Proxy-Require and Security-Client; no Require.
  void DecorateRequest(sip::SipMessage& request) const;
  // Records the first "sdes-srtp" entry of Security-Server; counts a 494 or 421 carrying the
  // header when countRejections is set. Nothing without Security-Server.
  void OnResponse(const sip::SipMessage& response, bool countRejections);
  // A server offered the mechanism and fewer than two rejections carried it.
  bool ShouldRetry() const { return m_Offered && m_Rejections < 2; }
  bool IsActive() const { return m_Force || m_Offered; }

  void SetForce(bool force) { m_Force = force; }
  bool GetForce() const { return m_Force; }
  const sip::Token& GetServerMechanism() const { return m_ServerMechanism; }
  int32_t GetRejections() const { return m_Rejections; }

 private:
  void AddVerify(sip::SipMessage& request) const;

  bool m_Force = false;       // the account's force-mediasec setting
  bool m_Requested = false;   // a REGISTER carried the headers
  bool m_Offered = false;     // the server offered sdes-srtp before that
  sip::Token m_ServerMechanism;  // the Security-Server entry offering sdes-srtp
  int32_t m_Rejections = 0;   // counted 494/421 answers with Security-Server
};

}  // namespace qtx
