// Refusal of requests the transaction layer cannot take; see RequestScreen.h.
#include "sip/stack/RequestScreen.h"

#include "sip/base/Log.h"
#include "sip/base/ThreadRandom.h"
#include "sip/stack/Transport.h"

namespace sip {

namespace {

Data randomTag() {
  static const char* digits = "0123456789abcdef";
  Data out;
  for (int i = 0; i < 8; ++i) out += digits[threadRandom64() & 0xf];
  return out;
}

}  // namespace

RequestRefusal screenRequest(const SipMessage& request) {
  // The version token compares without regard to case (RFC 3261 §7.1).
  if (!request.header(h_RequestLine).getSipVersion().isEqualNoCase("SIP/2.0")) {
    return {505, "Version Not Supported"};
  }
  if (!request.exists(h_Vias) || request.header(h_Vias).empty() || !request.header(h_Vias).front().isWellFormed()) {
    return {400, "Malformed Via header"};
  }
  return {};
}

std::unique_ptr<SipMessage> makeRefusal(const SipMessage& request, const RequestRefusal& refusal) {
  auto response = std::make_unique<SipMessage>();
  response->makeResponse(refusal.code, refusal.reason);
  for (const Data& via : request.getRawValues(Headers::Via)) response->addHeader(Headers::Via, "Via", via);
  for (const Data& v : request.getRawValues(Headers::From)) response->addHeader(Headers::From, "From", v);
  for (const Data& v : request.getRawValues(Headers::To)) response->addHeader(Headers::To, "To", v);
  for (const Data& v : request.getRawValues(Headers::CallID)) response->addHeader(Headers::CallID, "Call-ID", v);
  for (const Data& v : request.getRawValues(Headers::CSeq)) response->addHeader(Headers::CSeq, "CSeq", v);
  if (response->header(h_To).isWellFormed() && !response->header(h_To).exists(p_tag)) {
    response->header(h_To).setParam(p_tag, randomTag());
  }
  response->setFromExternal(false);
  return response;
}

bool refuseUnreadableRequest(Transport& transport, const SipMessage& request) {
  if (!request.isRequest()) return false;
  const RequestRefusal refusal = screenRequest(request);
  if (refusal.code == 0) return false;
  if (request.method() == ACK) {
    SIP_INFO_LOG(Subsystem::TRANSACTION, "dropping ACK: " << refusal.reason);
    return true;
  }
  SIP_INFO_LOG(Subsystem::TRANSACTION, "refusing request from " << request.getSource() << ": " << refusal.code << " "
                                                                  << refusal.reason);
  transport.send(request.getSource(), makeRefusal(request, refusal)->getEncoded(), Data::Empty);
  return true;
}

}  // namespace sip
