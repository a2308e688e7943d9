// Transfer of a SIP call (sip_call.h): blind transfer by 302 (an unanswered incoming call) or
// REFER, transfer with consultation by REFER with Replaces (RFC 3891), the transfer that
// waits for the hold's answer, and the transferee's state changes. The REFER, its
// subscription and the Replaces parameter are the stack's. SIP thread or an engine entry,
// under the manager's mutex.
#include <exception>
#include <vector>

#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/sip_user_part.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/Uri.h"

namespace qtx {

namespace {

// scheme ":" realm of the account, with the given user part and display name.
bool AccountAddress(const std::shared_ptr<SipUser>& account, const sip::Data& user, const sip::Data& display,
                    sip::NameAddr& out) {
  if (!account) return false;
  try {
    sip::Uri uri(account->m_Scheme + ":" + account->GetRealm());
    uri.user() = user;
    out = sip::NameAddr(display, uri);
    return true;
  } catch (const std::exception& e) {
    SCM_LOG(kError, "Transfer: account address: " << e.what());
    return false;
  }
}

}  // namespace

int SipCall::UnattendedTransfer(const char* target) {
  // A target of blanks alone names nobody: refused before the call is held for it, or the
  // hold would wait for a REFER that never goes out.
  if (target == nullptr || sip::Data(target).trimmed().empty()) {
    SCM_LOG(kError, "UnattendedCallTransfer: Invalid transferTo for callId= 0x" << std::hex << GetCallId());
    return -1;
  }
  SCM_LOG(kInfo, "UnattendedTransfer: 0x" << std::hex << GetCallId() << std::dec << " -> " << target);
  sip::NameAddr referTo;
  if (!AccountAddress(GetSipUser(), EscapeUserPart(target), sip::Data::Empty, referTo)) return -2;

  if (m_State == State::IncomingStart || m_State == State::IncomingRinging) {
    sip::ServerInviteSession* session = GetServerInviteSession();
    if (session == nullptr) {
      SCM_LOG(kError, "UnattendedTransfer: Stale Server Invite Session");
      return -2;
    }
    try {
      session->redirect(std::vector<sip::NameAddr>{referTo}, 302);
    } catch (const std::exception& e) {
      SCM_LOG(kError, "UnattendedTransfer: Redirect failed: " << e.what());
      return -2;
    }
    PostEvent(new CCallTransferSucceeded(GetCallId()));
    return 0;
  }

  if (m_State != State::Hold && !m_MusicOnHold) {
    if (!GetMusicService()) {
      // The REFER follows the hold's answer (ContinuePendingTransfer).
      SetPendingUnattendedTransfer(target, referTo);
      return Hold();
    }
    MusicHold();
  }
  sip::InviteSession* session = GetInviteSession();
  if (session == nullptr) {
    SCM_LOG(kError, "UnattendedTransfer: Stale Invite Session");
    return -2;
  }
  if (m_State != State::Hold && m_State != State::Connected) return -2;
  try {
    session->refer(referTo, true);
  } catch (const std::exception& e) {
    SCM_LOG(kError, "UnattendedTransfer: Refer failed: " << e.what());
    return -2;
  }
  KeepRefer(referTo, nullptr);
  SetState(State::Transfer);
  // The REFER went out: that is the transfer's start, whoever asked for it.
  return 0;
}

int SipCall::AttendedTransfer(const std::shared_ptr<Call>& target) {
  SCM_LOG(kInfo, "AttendedTransfer 0x" << std::hex << GetCallId() << " -> 0x" << (target ? target->GetCallId() : 0));
  auto other = std::dynamic_pointer_cast<SipCall>(target);
  if (!m_MusicOnHold && m_State != State::Hold) {
    if (!GetMusicService()) {
      SetPendingAttendedTransfer(target);
      if (Hold() == 0) return 0;  // the REFER follows the hold's answer
      ClearPendingTransfer();
    } else {
      MusicHold();
    }
  }
  const sip::InviteSessionHandle mine = GetInviteSessionHandle();
  const sip::InviteSessionHandle theirs = other ? other->GetInviteSessionHandle() : sip::InviteSessionHandle::NotValid();
  if (!other || !mine.isValid() || !theirs.isValid()) {
    SCM_LOG(kError, "AttendedTransfer: Invite session handles not valid");
    return -2;
  }
  sip::NameAddr referTo;
  if (!AccountAddress(other->GetSipUser(), EscapeUserPart(other->GetRemoteUser(), true), other->GetRemoteName(), referTo)) {
    return -2;
  }
  SetState(State::Transfer);
  if (m_AudioStream && !m_MusicOnHold &&
      (m_PreviousState == State::EarlyMedia || m_PreviousState == State::Connected)) {
    m_AudioStream->Stop();
  }
  try {
    mine->refer(referTo, theirs, true);
  } catch (const std::exception& e) {
    SCM_LOG(kError, "AttendedTransfer: Refer failed: " << e.what());
    return -2;
  }
  KeepRefer(referTo, other);
  return 0;
}

void SipCall::KeepRefer(const sip::NameAddr& referTo, const std::shared_ptr<SipCall>& replaced) {
  m_ReferTo = referTo;
  m_ReferReplaces = replaced != nullptr;
  m_ReferReplaced = replaced;
  m_ReferRetried = false;
  m_ReferSubscription = sip::ClientSubscriptionHandle();
}

bool SipCall::TakeReferRetry() {
  if (m_ReferRetried) return false;
  m_ReferRetried = true;
  return true;
}

int SipCall::ResendRefer() {
  if (m_State != State::Transfer) return -2;
  sip::InviteSession* session = GetInviteSession();
  if (session == nullptr) {
    SCM_LOG(kError, "ResendRefer: Stale Invite Session");
    return -2;
  }
  try {
    if (!m_ReferReplaces) {
      session->refer(m_ReferTo, true);
      return 0;
    }
    auto replaced = std::dynamic_pointer_cast<SipCall>(m_ReferReplaced.lock());
    const sip::InviteSessionHandle theirs = replaced ? replaced->GetInviteSessionHandle() : sip::InviteSessionHandle::NotValid();
    if (!theirs.isValid()) {
      SCM_LOG(kError, "ResendRefer: the replaced call's session is gone");
      return -2;
    }
    session->refer(m_ReferTo, theirs, true);
    return 0;
  } catch (const std::exception& e) {
    SCM_LOG(kError, "ResendRefer: Refer failed: " << e.what());
    return -2;
  }
}

void SipCall::SetPendingUnattendedTransfer(const sip::Data& target, const sip::NameAddr& referTo) {
  m_PendingTransferKind = Unattended;
  m_PendingTransferTarget = target;
  m_PendingTransferAddress = referTo;
}

void SipCall::SetPendingAttendedTransfer(const std::shared_ptr<Call>& target) {
  m_PendingTransferKind = Attended;
  m_PendingAttendedTarget = target;
}

void SipCall::ClearPendingTransfer() {
  m_PendingTransferKind = None;
  m_PendingAttendedTarget.reset();
  m_PendingTransferTarget.clear();
  m_PendingTransferAddress.displayName().clear();
  m_PendingTransferAddress.uri().user().clear();
}

void SipCall::ContinuePendingTransfer() {
  switch (m_PendingTransferKind) {
    case Unattended:
      // In state Hold this sends the one REFER of the transfer.
      if (!m_PendingTransferTarget.empty() && !m_PendingTransferAddress.uri().user().empty()) {
        UnattendedTransfer(m_PendingTransferTarget.c_str());
      }
      break;
    case Attended:
      if (std::shared_ptr<Call> target = m_PendingAttendedTarget.lock()) AttendedTransfer(target);
      break;
    case None:
      break;
  }
  ClearPendingTransfer();
}

sip::InviteSessionHandle SipCall::GetInviteSessionHandle() const {
  if (m_ClientSession.isValid()) return m_ClientSession->getSessionHandle();
  if (m_ServerSession.isValid()) return m_ServerSession->getSessionHandle();
  return sip::InviteSessionHandle::NotValid();
}

int SipCall::SetIncomingTransfer() {
  if (m_State != State::IncomingHold && m_State != State::Connected) return -2;
  SetState(State::IncomingTransfer);
  return 0;
}

void SipCall::SetReplacedCall(const std::shared_ptr<Call>& replaced) {
  m_ReplacedCall = replaced;
  SetState(State::IncomingReplace);
}

}  // namespace qtx
