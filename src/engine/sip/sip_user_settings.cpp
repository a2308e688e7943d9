// qtx::SipUser per-account settings that have rules of their own: preconditions need reliable
// provisional responses, the SMS centre is parsed or built from the address of record, and
// forcing media security sends an OPTIONS; plus the one-line setters the entries go through.
// Called by the C entries under the SIP call manager's mutex.
#include <exception>

#include "engine/sip/app_dialog_set.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/base/ParseException.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

// RFC 3261 §25.1 user-unreserved: kept as they are in a user part, everything outside the
// unreserved set is %-escaped.
constexpr const char* kUserUnreserved = "&=+$,;?/";

}  // namespace

int SipUser::SetPreconditions(bool enable) {
  // RFC 3312 preconditions travel in reliable provisional answers; without 100rel the calls
  // could never complete the resource reservation.
  if (enable && !m_ReliableProvisional) {
    SCM_LOG(kError, "SetPreconditions: Failed to set UsePreconditions for user=" << GetId()
                                                                                 << ", UseReliableProvisional is turned off");
    return -2;
  }
  SCM_LOG(kDebug, "SetPreconditions: userId= " << GetId() << ", enable= " << (enable ? 1 : 0));
  m_Preconditions = enable;
  return 0;
}

int SipUser::SetSMSCenterUri(const sip::Data& text) {
  try {
    sip::Uri parsed(text);
    SCM_LOG(kDebug, "Parsed as a Uri: " << parsed);
    m_SMSCenterUri = parsed;
    return 0;
  } catch (const sip::ParseException&) {
    // Not a URI: taken as the user part (a number) of the address of record's URI below.
  }
  sip::Uri built = m_Aor.uri();
  // Escaped, so a text with spaces or delimiters still gives a URI that parses again instead
  // of one that breaks the request line of every SMS sent to it.
  built.user() = text.charEncoded(kUserUnreserved);
  SCM_LOG(kDebug, "Constructed Uri: " << built);
  m_SMSCenterUri = built;
  return 0;
}

void SipUser::SetForceMediasec(bool force) {
  m_Mediasec.SetForce(force);
  if (!force || m_State.load() == USER_UNREGISTERED) return;
  if (m_Dum == nullptr || !m_Profile) {
    SCM_LOG(kError, "SetForceMediasec: no stack for OPTIONS, userId= " << GetId());
    return;
  }
  try {
    std::unique_ptr<sip::SipMessage> request = MakeOptionsRequest(*m_Dum, m_Profile, m_Aor);
    SCM_LOG(kDebug, "SetForceMediasec: sending OPTIONS to " << m_Aor.uri() << " for userId= " << GetId());
    m_Dum->send(std::move(request));
  } catch (const std::exception& e) {
    // The flag stays stored: the next REGISTER still carries the agreement headers.
    SCM_LOG(kError, "SetForceMediasec: failed to send OPTIONS for userId= " << GetId() << ": " << e.what());
  }
}

int SipUser::AddHeaderField(const char* name, const char* value, int32_t sipRequests) {
  return m_CustomHeaders->AddHeaderField(name, value, sipRequests);
}

int SipUser::RemoveHeaderField(const char* name) {
  return m_CustomHeaders->RemoveHeaderField(name);
}

int SipUser::SetKpmlEnabled(bool on) {
  m_KpmlEnabled = on;
  return 0;
}

int SipUser::SetFileTransfer(bool on) {
  m_FileTransfer = on;
  return 0;
}

int SipUser::SetChatSessionBehavior(int32_t behavior) {
  m_ChatSessionBehavior = behavior;
  return 0;
}

int SipUser::SetUseSMSCenter(bool on) {
  m_UseSMSCenter = on;
  return 0;
}

std::unique_ptr<sip::SipMessage> MakeOptionsRequest(sip::DialogUsageManager& dum,
                                                    const std::shared_ptr<SipUser::Profile>& profile,
                                                    const sip::NameAddr& target) {
  auto dialogSet = std::make_unique<AppDialogSet>(dum, profile);
  return dum.makeOutOfDialogRequest(target, profile, sip::OPTIONS, std::move(dialogSet));
}

}  // namespace qtx
