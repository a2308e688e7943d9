// The identity texts every SDP offer of the engine carries: the session name ("s="), the
// origin's user name ("o="), the URI ("u=") and the e-mail address ("e="). Set by the host's
// entries and read by whoever builds an offer; owned by the SIP call manager, whose m_Mutex
// every caller holds (host threads and the SIP thread alike).
#pragma once

#include "sip/base/Data.h"

namespace qtx {

class SdpIdentity {
 public:
  // Null stores the empty text.
  void SetSessionName(const char* text) { m_SessionName = Text(text); }
  void SetOriginUsername(const char* text) { m_OriginUsername = Text(text); }
  void SetUrl(const char* text) { m_Url = Text(text); }
  void SetEmail(const char* text) { m_Email = Text(text); }

  const sip::Data& SessionName() const { return m_SessionName; }
  const sip::Data& OriginUsername() const { return m_OriginUsername; }
  const sip::Data& Url() const { return m_Url; }
  const sip::Data& Email() const { return m_Email; }

 private:
  static sip::Data Text(const char* text) { return text != nullptr ? sip::Data(text) : sip::Data(); }

  sip::Data m_SessionName = "V";
  sip::Data m_OriginUsername = "V";
  sip::Data m_Url;    // empty: no "u=" line
  sip::Data m_Email;  // empty: no "e=" line
};

}  // namespace qtx
