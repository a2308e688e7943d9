// The media security agreement headers (mediasec_agreement.h).
#include "engine/sip/mediasec_agreement.h"

#include "sip/message/HeaderAccess.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

// Built once from text by the stack's parser, so they are written as the stack writes them.
const sip::Token& ClientMechanism() {
  static const sip::Token token = [] {
    sip::Token t(sip::Data("sdes-srtp; mediasec"));
    t.value();  // parsed here, not on first use by a request
    return t;
  }();
  return token;
}

const sip::Token& OptionTag() {
  static const sip::Token token = [] {
    sip::Token t(sip::Data("sec-agree"));
    t.value();
    return t;
  }();
  return token;
}

}  // namespace

void MediasecAgreement::AddVerify(sip::SipMessage& request) const {
  if (m_ServerMechanism.value().empty()) return;
  request.header(sip::h_SecurityVerifies).push_back(m_ServerMechanism);
}

void MediasecAgreement::DecorateRegister(sip::SipMessage& request) {
  if (!IsActive() || m_Requested) return;
  request.header(sip::h_Requires).push_back(OptionTag());
  request.header(sip::h_ProxyRequires).push_back(OptionTag());
  request.header(sip::h_SecurityClients).push_back(ClientMechanism());
  AddVerify(request);
  m_Requested = true;
}

void MediasecAgreement::DecorateRequest(sip::SipMessage& request) const {
  if (!IsActive()) return;
  AddVerify(request);
  request.header(sip::h_ProxyRequires).push_back(OptionTag());
  request.header(sip::h_SecurityClients).push_back(ClientMechanism());
}

void MediasecAgreement::OnResponse(const sip::SipMessage& response, bool countRejections) {
  if (!response.exists(sip::h_SecurityServers)) return;
  const int code = response.getResponseCode();
  if (countRejections && (code == 494 || code == 421)) ++m_Rejections;
  for (const sip::Token& entry : response.header(sip::h_SecurityServers)) {
    if (!entry.value().isEqualNoCase("sdes-srtp")) continue;
    m_ServerMechanism = entry;
    if (!m_Requested) m_Offered = true;
    return;
  }
}

}  // namespace qtx
