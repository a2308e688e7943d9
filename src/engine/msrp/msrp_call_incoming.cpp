// The receiving side of an MSRP call: requests the MSRP stack hands to the call's session
// (OnMessage), chat messages put back together from their SEND chunks and unwrapped from
// message/CPIM (RFC 3862), success reports, and the peer's is-composing notices (RFC 3994)
// with their refresh timer. Runs inside the MSRP manager's poll on the SIP thread, and the
// composing time-out on the timer queue's worker, always under the MSRP manager's lock.
#include <string>

#include "engine/core/appl_event_queue.h"
#include "engine/core/contact_chat_events.h"
#include "engine/core/engine_events.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/msrp/msrp_pasta.h"
#include "engine/sip/sip_call_manager.h"
#include "msrp/msrp_message.h"
#include "sip/base/BaseException.h"
#include "sip/message/IsComposingContents.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

const sip::Data kComposingType("application/im-iscomposing+xml");

void Post(IEvent* event) { ApplEventQueue::GetInstance().Notify(event); }

// The three texts of a chat event that name a sender: URI user part, display name, URI.
SipAddressTexts AddressTexts(const sip::NameAddr& address) {
  return SipAddressTexts{address.uri().user().c_str(), address.displayName().c_str(),
                         address.uri().toString().c_str()};
}

const char* ActiveText(bool active) { return active ? "active" : "idle"; }

// The type without its parameters: everything from the first ";" on goes.
sip::Data BareType(const sip::Data& contentType) {
  const size_t semicolon = contentType.find(";");
  return semicolon == sip::Data::npos ? contentType : contentType.substr(0, semicolon);
}

bool IsPrintable(const sip::Data& contentType) {
  return contentType.prefix("text/") || contentType.postfix("+xml");
}

}  // namespace

void MsrpCall::OnMessage(const msrp::CMsrpMessage& message) {
  // A request that arrives in pieces is logged once, with its first piece.
  const sip::Data& transaction = message.transactionId();
  if (m_LastLoggedTransaction.empty() || m_LastLoggedTransaction != transaction) {
    if (!m_LastLoggedTransaction.empty() || message.state() == msrp::MessagePartial) {
      m_LastLoggedTransaction = transaction;
    }
    MSRPM_LOG(kDebug, "OnMessage " << static_cast<const void*>(this) << " status= " << message.state() << "\n\n"
                                   << message.ToData() << "\n\n");
  }

  switch (m_State) {
    case incoming_file_wait_connection: {
      // The peer's first request shows that its connection to us is up.
      MSRPM_LOG(kDebug, "Posting ConnectionCompleted event");
      const uint64_t id = m_Id;
      m_Manager->PostWork(m_TimerOwnerId, 0, [id](MsrpManager& manager) {
        manager.RunOnCallLocked(id, [](MsrpCall* call) { call->ConnectionCompleted(); });
      });
      break;
    }
    case receive_file: {
      if (message.methodType() != msrp::SEND) {
        MSRPM_LOG(kDebug, "Unhandled method type " << msrp::MethodName(message.methodType()));
        break;
      }
      if (m_FileTransfer.ProcessMessage(message) != 0) {
        MSRPM_LOG(kDebug, "Failed processing incoming file chunk");
        FailOutputQueue(m_FileTransfer.GetLastError(), __FILE__, __LINE__, "OnMessage");
        m_Manager->Graylist(m_ContactId, 0);
        NormalCleanup();
        break;
      }
      if (m_FileTransfer.IsDone()) {
        const uint64_t id = m_Id;
        m_Manager->PostWork(m_TimerOwnerId, 0, [id](MsrpManager& manager) {
          manager.RunOnCallLocked(id, [](MsrpCall* call) { call->FinishFileTransfer(); });
        });
      } else {
        // The rest of this SEND comes straight to OnChunk instead of as further pieces.
        const_cast<msrp::CMsrpMessage&>(message).setDirectChunkHandler(
            static_cast<msrp::MsrpDirectChunkHandler*>(this));
      }
      break;
    }
    case established:
      if (message.methodType() == msrp::SEND) {
        ProcessChatChunk(message);
      } else {
        MSRPM_LOG(kDebug, "Unhandled method type " << msrp::MethodName(message.methodType()));
      }
      break;
    default:
      MSRPM_LOG(kDebug, "Ignoring message in state " << StateName(m_State));
      break;
  }
}

int MsrpCall::ProcessChatChunk(const msrp::CMsrpMessage& message) {
  const msrp::MessageIdHeader* messageIdHeader = message.Header(msrp::h_MessageId);
  if (messageIdHeader == nullptr) return -2;
  const int64_t userId = GetUserId();
  if (userId == -1) {
    MSRPM_LOG(kDebug, "ProcessChatChunk: Stale SipUser!");
    return -2;
  }
  const sip::Data messageId = messageIdHeader->value();

  std::shared_ptr<MsrpPasta> pasta;
  auto entry = m_IncomingMessages.find(messageId);
  if (entry != m_IncomingMessages.end()) {
    if (entry->second == nullptr) {
      MSRPM_LOG(kDebug, "Ignoring chunk from stale message with MessageId= " << messageId);
      return 0;
    }
    pasta = entry->second;
  } else {
    // Every unfinished message may hold up to 1 MiB until the call ends: a peer that starts
    // many and never finishes them would otherwise grow the call without bound.
    if (CountUnfinishedMessages() >= kMaxUnfinishedMessages) {
      MSRPM_LOG(kDebug, "Ignoring chunk of new MessageId= " << messageId << ": " << kMaxUnfinishedMessages
                                                            << " messages unfinished");
      return -2;
    }
    pasta = std::make_shared<MsrpPasta>();
    entry = m_IncomingMessages.emplace(messageId, pasta).first;
  }
  pasta->AddChunk(message);
  if (!pasta->IsComplete()) return 0;

  // The entry stays, emptied, so that a late chunk of this message is known as stale.
  entry->second.reset();
  pasta->ParseCpim();

  sip::NameAddr from = m_Target;
  int64_t contact = m_ContactId;
  sip::Data dateTime;
  if (const sip::CpimContents* cpim = pasta->GetCpim()) {
    MSRPM_LOG(kDebug, "CPIM Message " << messageId << " unwrapped");
    if (cpim->exists("From")) {
      try {
        from = cpim->getFrom();
        MSRPM_LOG(kDebug, "CPIM has From header: " << from);
        int64_t localContact = -1;
        sip::NameAddr localAddress;
        if (m_Manager->GetSipCallManager()->GetUserContact(userId, from.uri(), localContact,
                                                           localAddress) == 0) {
          contact = localContact;
          MSRPM_LOG(kDebug, "Matched to local user contact " << Hex(contact) << ", " << localAddress);
        } else {
          contact = -1;
          MSRPM_LOG(kDebug, "Not matched to a local contact");
        }
      } catch (const sip::BaseException& e) {
        // A From that is no name-address names nobody we know; the call's peer stays the sender.
        MSRPM_LOG(kDebug, "CPIM From not parsed: " << e.getMessage());
        from = m_Target;
        contact = -1;
      }
    }
    for (const auto& [name, value] : cpim->getHeaders()) {
      if (name.isEqualNoCase("DateTime")) {
        dateTime = value;
        break;
      }
    }
  }

  const sip::Data contentType = pasta->GetContentType();
  const uint64_t size = pasta->GetBodyLength();
  const sip::Data body(pasta->GetBody().data(), static_cast<size_t>(size));
  if (IsPrintable(contentType)) {
    MSRPM_LOG(kDebug, "Message " << messageId << " " << contentType << " " << size << "\n\n" << body << "\n\n");
  } else {
    MSRPM_LOG(kDebug, "Message " << messageId << " " << contentType << " " << size);
  }

  const msrp::ReportHeader* successReport = message.Header(msrp::h_SuccessReport);
  if (successReport != nullptr && successReport->value() == "yes") {
    const uint64_t total = pasta->GetTotal();
    m_Manager->Stack().SendReport(m_SessionId, messageId, 200, 1, total, total);
  }

  if (BareType(contentType).isEqualNoCase(kComposingType) && m_ComposingEnabled) {
    ProcessRemoteComposing(pasta, contact, from);
    return 0;
  }
  if (contentType.empty() && size == 0) {
    MSRPM_LOG(kDebug, "Ignoring empty message without content-type");
    return 0;
  }

  // The idle notice goes first, so the application never shows the peer typing after its
  // message has arrived.
  if (IsChatSession()) {
    Post(new CChatSessionIsComposing(userId, m_Id, contact, AddressTexts(from), 0));
    m_RemoteComposing[contact].active = false;
    MSRPM_LOG(kDebug, "Notifying onChatSessionMessageReceived user= "
                          << Hex(userId) << " contact= " << Hex(contact) << " session= " << Hex(m_Id)
                          << " from= " << from << " content= " << contentType << " size= " << size
                          << " dateTime= " << dateTime);
    Post(new CChatSessionMessageReceived(userId, contact, m_Id, AddressTexts(from), contentType.c_str(),
                                         std::string(body.data(), body.size()), dateTime.c_str()));
  } else {
    const sip::Data& userPart = m_Target.uri().user();
    const sip::Data& displayName = m_Target.displayName();
    Post(new CContactIsComposing(userId, m_ContactId, userPart.c_str(), displayName.c_str(), 0, nullptr, nullptr));
    m_RemoteComposing[m_ContactId].active = false;
    MSRPM_LOG(kDebug, "Notifying onMessageReceived user= " << Hex(userId) << " contact= " << Hex(m_ContactId)
                                                           << " target= " << m_Target << " content= "
                                                           << contentType << " size= " << size);
    Post(new CMessageReceived(userId, m_ContactId, userPart.c_str(), displayName.c_str(), contentType.c_str(),
                              static_cast<int32_t>(body.size()), body.data()));
  }
  return 0;
}

size_t MsrpCall::CountUnfinishedMessages() const {
  size_t count = 0;
  for (const auto& [id, pasta] : m_IncomingMessages) {
    if (pasta != nullptr) ++count;
  }
  return count;
}

int MsrpCall::ProcessRemoteComposing(const std::shared_ptr<MsrpPasta>& pasta, int64_t contactId,
                                     const sip::NameAddr& from) {
  sip::IsComposingContents notice;
  const sip::Data text(pasta->GetBody().data(), static_cast<size_t>(pasta->GetBodyLength()));
  if (!sip::IsComposingContents::ParseIsComposing(notice, text)) {
    MSRPM_LOG(kDebug, "ProcessRemoteComposing: failed to parse xml");
    return -2;
  }
  const int64_t userId = GetUserId();
  if (userId == -1) {
    MSRPM_LOG(kDebug, "ProcessRemoteComposing: Stale SipUser!");
    return -2;
  }
  RemoteComposingState& state = m_RemoteComposing[contactId];
  const bool active = notice.state() == sip::IsComposingContents::kActive;
  // A repeated notice changes nothing and does not extend the timer.
  if (active == state.active) return 0;
  state.active = active;
  state.contentType = notice.contentType();

  if (IsChatSession()) {
    MSRPM_LOG(kDebug, "Notify onChatSessionIsComposing user " << Hex(userId) << " chat " << Hex(m_Id) << " contact "
                                                              << Hex(contactId) << " " << from << " "
                                                              << ActiveText(active));
    Post(new CChatSessionIsComposing(userId, m_Id, contactId, AddressTexts(from), active ? 1 : 0));
  } else {
    MSRPM_LOG(kDebug, "Notify onContactIsComposing user " << Hex(userId) << " contact " << Hex(m_ContactId) << " "
                                                          << ActiveText(active));
    Post(new CContactIsComposing(userId, m_ContactId, m_Target.uri().user().c_str(),
                                 m_Target.displayName().c_str(), active ? 1 : 0, notice.contentType().c_str(),
                                 notice.lastActive().c_str()));
  }

  if (active) {
    // A later idle notice leaves the timer running: it then finds the entry idle and is silent.
    const sip::NameAddr sender = from;
    m_Manager->PostCallTimer(
        m_Id, [contactId, sender](MsrpCall* call) { call->OnRemoteComposingTimeout(contactId, sender); },
        static_cast<uint64_t>(notice.refresh()) * 1000, static_cast<uint64_t>(contactId));
  }
  return 0;
}

void MsrpCall::OnRemoteComposingTimeout(int64_t contactId, sip::NameAddr from) {
  MSRPM_LOG(kDebug, "OnRemoteComposingTimeout " << static_cast<const void*>(this) << " contact= " << Hex(contactId));
  if (m_State != established) {
    MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
    return;
  }
  RemoteComposingState& state = m_RemoteComposing[contactId];
  if (!state.active) return;
  const int64_t userId = GetUserId();
  if (IsChatSession()) {
    MSRPM_LOG(kDebug, "Notify onChatSessionIsComposing user " << Hex(userId) << " chat " << Hex(m_Id) << " contact "
                                                              << Hex(contactId) << " " << from << " idle");
    Post(new CChatSessionIsComposing(userId, m_Id, contactId, AddressTexts(from), 0));
  } else {
    MSRPM_LOG(kDebug, "Notifying onContactIsComposing user " << Hex(userId) << " contact " << Hex(m_ContactId)
                                                             << " idle");
    Post(new CContactIsComposing(userId, m_ContactId, m_Target.uri().user().c_str(), m_Target.displayName().c_str(),
                                 0, state.contentType.c_str(), nullptr));
  }
  state.active = false;
  state.contentType.clear();
}

}  // namespace qtx
