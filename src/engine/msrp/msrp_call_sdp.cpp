// The SDP of an MSRP call's INVITE dialog turned into progress of the call: the answer to the
// call's own INVITE, the offer of an incoming INVITE (chat or file transfer, and the account's
// rules for chats) and the offer of a re-INVITE in an established chat. Called only from the
// INVITE-session callbacks (msrp_call_invite.cpp), on the SIP thread under the MSRP manager's
// lock; they turn a failure into the end of the call or a 488.
#include <exception>
#include <memory>

#include "engine/call/user.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_call_events.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/core/appl_event_queue.h"
#include "engine/sip/sip_user.h"
#include "msrp/msrp_stack.h"
#include "sip/base/BaseException.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

constexpr uint64_t kUnknownTotal = ~uint64_t{0};  // the stack's "size not known" and open range end
constexpr int64_t kUnknownContact = -1;

// What the account does with an incoming chat (qtxSetUserChatSessionBehavior).
enum ChatSessionBehavior : int32_t {
  kKnownOnly = 1,          // known contacts accepted, everything else refused
  kLegacy = 2,             // known contacts accepted as contact messages, the rest asked
  kAlwaysAsk = 3,          // every chat offered to the application
};

}  // namespace

// RFC 4579 section 3.1: a focus marks its Contact with "isfocus". A Contact that does not
// parse is no focus: the peer's mistake must not end the call here.
bool MsrpCall::HasFocusContact(const sip::SipMessage& message) {
  try {
    if (!message.exists(sip::h_Contacts) || message.header(sip::h_Contacts).empty()) return false;
    return message.header(sip::h_Contacts).front().exists(sip::p_isfocus);
  } catch (const sip::BaseException& e) {
    MSRPM_LOG(kDebug, "Contact not readable: " << e.getMessage());
    return false;
  }
}

int MsrpCall::OutgoingProcessInitialAnswer(const sip::SipMessage& message, const sip::SdpContents& sdp) {
  MSRPM_LOG(kDebug, "OutgoingProcessInitialAnswer " << static_cast<const void*>(this));
  if (m_State != outgoing_invite && m_State != outgoing_file_invite) {
    MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
    return -2;
  }
  const auto& media = sdp.session().media();
  if (media.empty()) {
    MSRPM_LOG(kDebug, "No media in SDP");
    return -2;
  }
  // An answer keeps the order of the offer, which had one line: only the first one counts.
  const sip::SdpContents::Session::Medium& medium = media.front();
  if (medium.name() != "message") {
    MSRPM_LOG(kDebug, "Invalid medium name: " << medium.name());
    return -2;
  }
  m_RemoteAcceptTypes.LoadFromSdpMedium(medium);
  m_RemoteComposingSupported = m_RemoteAcceptTypes.IsComposingSupported();
  if (SetRemotePath(medium) != 0) return -2;
  if (UpdateToPath() != 0) {
    MSRPM_LOG(kDebug, "Failed to update to-path");
    return -2;
  }

  msrp::CMsrpStack& stack = m_Manager->Stack();
  if (m_State == outgoing_file_invite) {
    const int32_t direction = m_FileTransfer.GetDirection();
    if (direction != MsrpFileMedium::kOffererSends && direction != MsrpFileMedium::kOffererReceives) {
      MSRPM_LOG(kDebug, "Invalid file direction " << direction);
      return -2;
    }
    if (m_FileTransfer.Begin() != 0) {
      MSRPM_LOG(kDebug, "Failed to begin transfer");
      return -2;
    }
    Transition(direction == MsrpFileMedium::kOffererReceives ? receive_file : send_file);
    m_FileTransfer.NotifyAccepted();
    // RFC 4975 section 5.4: the active side opens the connection and binds it with a SEND.
    stack.SendMessage(m_SessionId, sip::Data(), 0, 0, 0, nullptr);
    if (direction == MsrpFileMedium::kOffererReceives) return 0;
    const MsrpFileMedium::FileSelector& selector = m_FileMedium.selector;
    const MsrpFileMedium::FileRange& range = m_FileMedium.range;
    const uint64_t total = selector.hasSize ? selector.size : kUnknownTotal;
    const uint64_t first = range.empty ? 0 : range.start;
    const uint64_t last = range.empty ? 0 : (range.hasStop ? range.stop : kUnknownTotal);
    // The whole file is one MSRP message whose bytes the call hands out chunk by chunk.
    stack.SendMessage(m_SessionId, selector.type, total, first, last, static_cast<msrp::MsrpMessageHandler*>(this));
    return 0;
  }

  const bool conference = HasFocusContact(message) && m_RemoteAcceptTypes.IsCpimAccepted();
  const bool required = (m_RequiredFeatures & kRequireConference) != 0;
  if (conference) {
    MSRPM_LOG(kDebug, "Remote party is a chat conference switch");
    MSRPM_LOG(kDebug, "Switch URI: " << message.header(sip::h_Contacts).front().uri().toString());
    m_Conference = true;
    if (!required) {
      MSRPM_LOG(kDebug, "Remote party is a conference switch, but conferencing was not required");
      return -2;
    }
  } else if (required) {
    MSRPM_LOG(kDebug, "Remote party is not a chat conference switch, but conferencing was required");
    return -2;
  }
  NotifyChatSessionAccepted();
  stack.SendMessage(m_SessionId, sip::Data(), 0, 0, 0, nullptr);
  Transition(established);
  // Messages the application sent while the INVITE was out go now.
  ProcessOutputQueueAndComposing();
  return 0;
}

int MsrpCall::IncomingProcessInitialOffer() {
  MSRPM_LOG(kDebug, "IncomingProcessInitialOffer " << static_cast<const void*>(this));
  if (m_RemoteOffer == nullptr) {
    MSRPM_LOG(kDebug, "Offer not yet provided");
    return -2;
  }
  if (!m_ServerInviteSession.isValid()) {
    MSRPM_LOG(kDebug, "ServerInviteSessionHandle is invalid");
    return -2;
  }
  const std::shared_ptr<SipUser> user = GetSipUser();
  if (user == nullptr) {
    MSRPM_LOG(kDebug, "Stale SipUser!");
    return -2;
  }

  // A file medium wins over a chat medium in the same offer.
  const sip::SdpContents::Session::Medium* medium = nullptr;
  if (SelectFileMedium(*m_RemoteOffer, medium) == 0 && medium != nullptr) {
    MSRPM_LOG(kDebug, "File transfer request detected");
    m_RemoteAcceptTypes.LoadFromSdpMedium(*medium);
    m_RemoteComposingSupported = m_RemoteAcceptTypes.IsComposingSupported();
    if (!user->m_FileTransfer) {
      MSRPM_LOG(kDebug, "User has file transfers disabled");
      return -2;
    }
    if (m_FileMedium.LoadFromMedium(*medium) != 0) {
      MSRPM_LOG(kDebug, "Failed to parse file offer");
      return -2;
    }
    Transition(incoming_file_transfer);
  } else {
    medium = nullptr;
    if (SelectChatMedium(*m_RemoteOffer, true, medium) != 0 || medium == nullptr) {
      MSRPM_LOG(kDebug, "Failed to select a suitable remote medium entry from the remote SDP");
      return -2;
    }
    MSRPM_LOG(kDebug, "Chat request detected");
    m_RemoteAcceptTypes.LoadFromSdpMedium(*medium);
    m_RemoteComposingSupported = m_RemoteAcceptTypes.IsComposingSupported();
    // A focus relays every participant inside CPIM (RFC 4975 section 7.1.1); without it the
    // messages of the conference could not be told apart.
    if (m_Conference && !m_RemoteAcceptTypes.IsCpimAccepted()) {
      MSRPM_LOG(kDebug, "Target has isfocus in their Contact header field, but do not support CPIM. Rejecting "
                            << m_Target);
      return -2;
    }
    const bool unknown = m_ContactId == kUnknownContact;
    switch (user->m_ChatSessionBehavior) {
      case kKnownOnly:
        if (unknown) {
          MSRPM_LOG(kDebug, "Auto-rejecting chat session request from an unknown contact " << m_Target);
          return -2;
        }
        if (m_Conference) {
          MSRPM_LOG(kDebug, "Auto-rejecting chat conference invite from " << m_Target);
          return -2;
        }
        MSRPM_LOG(kDebug, "Auto-accepting chat request from " << m_Target);
        Transition(incoming_session_create);
        break;
      case kLegacy:
        if (m_Conference) {
          MSRPM_LOG(kDebug, "Preparing chat request for a chat conference invite from " << m_Target);
          Transition(incoming_chat_request);
        } else if (unknown) {
          MSRPM_LOG(kDebug, "Preparing chat request from unknown chat contact " << m_Target);
          Transition(incoming_chat_request);
        } else {
          MSRPM_LOG(kDebug, "Auto-accepting chat in legacy request from " << m_Target);
          m_Flags |= eChatSessionContactMessages | eChatSessionAutoAccepted;
          Transition(incoming_session_create);
        }
        break;
      case kAlwaysAsk:
        MSRPM_LOG(kDebug, "Preparing chat request, conference= " << (m_Conference ? 1 : 0) << ", from= " << m_Target);
        Transition(incoming_chat_request);
        break;
      default:
        MSRPM_LOG(kDebug, "Invalid chat session behavior: " << user->m_ChatSessionBehavior);
        return -2;
    }
  }

  if (SetRemotePath(*medium) != 0) {
    MSRPM_LOG(kDebug, "Failed to set remote path");
    return -2;
  }

  const uint64_t userId = user->GetId();
  switch (m_State) {
    case incoming_chat_request:
      MSRPM_LOG(kDebug, "Notifying onChatSessionRequest user= " << Hex(userId) << " chat= " << Hex(m_Id)
                                                                << " contact= " << Hex(m_ContactId)
                                                                << " target= " << m_Target);
      ApplEventQueue::GetInstance().Notify(new CChatSessionRequest(userId, m_Id, m_ContactId, m_Target.uri().user(),
                                                                   m_Target.displayName(), m_Target.uri().toString(),
                                                                   m_Conference ? 1 : 0));
      return 0;
    case incoming_session_create:
      MSRPM_LOG(kDebug, "Automatically accepting chat request");
      m_Manager->SetChat(m_Id, m_ContactId);
      if (CreateSession() != 0) {
        MSRPM_LOG(kDebug, "Failed to CreateSession");
        return -2;
      }
      return 0;
    case incoming_file_transfer:
      m_FileTransfer.InitFromMedium(userId, static_cast<uint64_t>(m_ContactId), m_Target, m_FileMedium);
      m_Manager->SetFileTransfer(m_Id, m_FileTransfer.GetId());
      // The answer offers the peer its own types: whatever it sends as the file is taken.
      m_LocalAcceptTypes = m_RemoteAcceptTypes;
      m_FileTransfer.NotifyRequest();
      return 0;
    default:
      MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
      return -2;
  }
}

int MsrpCall::ProcessReinvite(const sip::SdpContents& sdp) {
  MSRPM_LOG(kDebug, "ProcessReinvite " << static_cast<const void*>(this));
  const sip::SdpContents::Session::Medium* medium = nullptr;
  if (SelectChatMedium(sdp, false, medium) != 0 || medium == nullptr) {
    MSRPM_LOG(kDebug, "Failed to confirm remote SDP medium entry");
    return -2;
  }
  // Types only ever get added: a peer narrowing its list keeps the earlier types, which at
  // worst lets it refuse a message with 415 as RFC 4975 section 7.3.1 expects.
  m_RemoteAcceptTypes.LoadFromSdpMedium(*medium);
  m_RemoteComposingSupported = m_RemoteAcceptTypes.IsComposingSupported();

  const sip::Data previousPath = m_RemotePath;
  if (SetRemotePath(*medium) != 0) {
    MSRPM_LOG(kDebug, "New offer lacks path");
    return -2;
  }
  if (m_RemotePath != previousPath) {
    MSRPM_LOG(kDebug, "Remote path changed, updating");
    if (UpdateToPath() != 0) {
      MSRPM_LOG(kDebug, "Failed to set To path");
      return -2;
    }
  }
  const std::unique_ptr<sip::SdpContents> answer = GenerateAnswer(sdp);
  if (answer == nullptr) {
    MSRPM_LOG(kDebug, "Failed to generate answer");
    return -2;
  }
  try {
    m_InviteSession->provideAnswer(*answer);
  } catch (const std::exception& e) {
    MSRPM_LOG(kDebug, "Failed to provideAnswer: " << e.what());
    return -2;
  }
  return 0;
}

}  // namespace qtx
