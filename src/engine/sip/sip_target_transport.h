// A SUBSCRIBE to an address that names its transport goes over that transport: the target's
// "transport" parameter is copied onto the request URI and the first Contact. Any thread.
#pragma once

#include "sip/message/SipMessage.h"
#include "sip/message/Uri.h"

namespace qtx {

inline void CopyTargetTransport(const sip::Uri& target, sip::SipMessage& request) {
  if (!target.exists(sip::p_transport)) return;
  const sip::Data transport = target.param(sip::p_transport);
  request.header(sip::h_RequestLine).uri().setParam(sip::p_transport, transport);
  if (request.exists(sip::h_Contacts) && !request.header(sip::h_Contacts).empty()) {
    request.header(sip::h_Contacts).front().uri().setParam(sip::p_transport, transport);
  }
}

}  // namespace qtx
