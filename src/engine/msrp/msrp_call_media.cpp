// MSRP call: which medium of a peer's offer the call takes (a chat or a file-transfer
// "message" medium with our MSRP protocol), the SDP answer for it, the peer's accept types
// and the host's notice that an outgoing chat was accepted; with the SDP lines of the call's
// own side that its offer shares (msrp_local_medium.h). Runs where the call's callers run.
#include <string>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_events.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_call_events.h"
#include "engine/msrp/msrp_local_medium.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/net/network_helper.h"

namespace qtx {

namespace msrpsdp {

const char* ProtocolToken(bool tls) { return tls ? "TCP/TLS/MSRP" : "TCP/MSRP"; }

sip::SdpContents::AddrType AddressType(const SocketAddress& local) {
  return local.isV4() ? sip::SdpContents::IP4 : sip::SdpContents::IP6;
}

void FillSession(sip::SdpContents::Session& session, const sip::Data& originUser, uint64_t sessionId,
                 uint64_t version, const sip::Data& sessionName, const SocketAddress& local,
                 const sip::Data& address) {
  const sip::SdpContents::AddrType type = AddressType(local);
  session.version() = 0;
  session.origin() = sip::SdpContents::Session::Origin(originUser, sessionId, version, type, address);
  session.name() = sessionName;
  session.connection() = sip::SdpContents::Session::Connection(type, address);
  session.addTime(sip::SdpContents::Session::Time(0, 0));
}

sip::SdpContents::Session::Medium BuildLocalMedium(const LocalMedium& spec) {
  sip::SdpContents::Session::Medium medium("message", spec.port, 0, ProtocolToken(spec.tls));
  medium.addFormat("*");
  medium.addAttribute("path", spec.path);
  if (spec.acceptTypes != nullptr) spec.acceptTypes->SaveToSdpMedium(medium, spec.flags);
  if (spec.maxSize > 0) medium.addAttribute("max-size", sip::Data(spec.maxSize));
  if (spec.file != nullptr) spec.file->WriteToMedium(medium, spec.asOfferer);
  return medium;
}

}  // namespace msrpsdp

namespace {

using Medium = sip::SdpContents::Session::Medium;

// The states whose answer carries the file attributes.
bool AnswersFile(int state) {
  return state == MsrpCall::outgoing_file_session_create || state == MsrpCall::incoming_file_session_create ||
         state == MsrpCall::send_file || state == MsrpCall::receive_file;
}

// The first test a medium fails, as the text that follows its number in the log; empty when
// it passes them all. The file tests only for a file transfer.
sip::Data FirstFailedTest(const Medium& medium, const char* ours, bool file) {
  if (medium.name() != "message") return ": not MSRP: " + medium.name();
  if (medium.port() == 0) return ": disabled (port 0)";
  if (medium.protocol() != ours) return sip::Data(": protocol mismatch, ours= ") + ours + " theirs= " + medium.protocol();
  if (!medium.exists("path")) return ": no path attribute";
  if (!medium.exists("accept-types")) return ": no accept-types";
  if (!file) return sip::Data();
  const std::list<sip::Data> selectors = medium.getValues("file-selector");
  if (selectors.size() != 1) return ": wrong file-selector count= " + sip::Data(static_cast<int>(selectors.size()));
  if (selectors.front().empty()) return ": empty file-selector";
  const std::list<sip::Data> ids = medium.getValues("file-transfer-id");
  if (ids.size() != 1) return ": wrong file-transfer-id count= " + sip::Data(static_cast<int>(ids.size()));
  if (ids.front().empty()) return ": empty file-transfer-id";
  return sip::Data();
}

// The medium at index, or null past the end.
const Medium* MediumAt(const sip::SdpContents& sdp, int32_t index) {
  int32_t i = 0;
  for (const Medium& medium : sdp.session().media()) {
    if (i++ == index) return &medium;
  }
  return nullptr;
}

std::vector<std::string> TypeTexts(const MsrpAcceptTypeConfig& types) {
  std::vector<std::string> out;
  for (const MsrpAcceptTypeConfig::AcceptType* type : types.GetTypes()) out.emplace_back(type->type.c_str());
  return out;
}

}  // namespace

msrpsdp::LocalMedium MsrpCall::LocalMediumOf(bool withFile, bool asOfferer) const {
  msrpsdp::LocalMedium spec;
  spec.port = NetworkHelper::GetPort(m_LocalAddress);
  spec.tls = m_Tls;
  spec.path = m_LocalPath;
  spec.acceptTypes = &m_LocalAcceptTypes;
  spec.flags = m_Flags;
  spec.maxSize = m_MaxSize;
  spec.file = withFile ? &m_FileMedium : nullptr;
  spec.asOfferer = asOfferer;
  return spec;
}

// The first medium that passes every test becomes the selected one; each one before it is
// logged with the test it failed.
int MsrpCall::ChooseMedium(const sip::SdpContents& offer, bool file, const Medium*& medium) {
  const char* ours = msrpsdp::ProtocolToken(m_Tls);
  int32_t index = 0;
  for (const Medium& candidate : offer.session().media()) {
    const sip::Data failed = FirstFailedTest(candidate, ours, file);
    if (failed.empty()) {
      m_SelectedMedium = index;
      medium = &candidate;
      return 0;
    }
    MSRPM_LOG(kDebug, "#" << index << failed);
    ++index;
  }
  return -2;
}

bool MsrpCall::IsChatSession() const {
  switch (m_State) {
    case outgoing_init:
    case outgoing_session_create:
    case outgoing_invite:
    case incoming_init:
    case incoming_chat_request:
    case incoming_session_create:
    case established:
      return (m_Flags & eChatSessionContactMessages) == 0;
    default:
      return false;
  }
}

int MsrpCall::SelectChatMedium(const sip::SdpContents& offer, bool force, const Medium*& medium) {
  MSRPM_LOG(kDebug, "SelectChatMedium " << static_cast<const void*>(this));
  if (offer.session().media().empty()) {
    MSRPM_LOG(kDebug, "Offer has no media");
    return -2;
  }
  if (m_SelectedMedium != -1 && !force) {
    MSRPM_LOG(kDebug, "Medium pre-selected: #" << m_SelectedMedium);
    // A re-INVITE keeps the medium agreed before, whatever it now says.
    if (const Medium* kept = MediumAt(offer, m_SelectedMedium)) {
      medium = kept;
      return 0;
    }
    MSRPM_LOG(kDebug, "Selected medium out of bounds of new offer, reevaluating");
  }
  if (ChooseMedium(offer, false, medium) == 0) return 0;
  MSRPM_LOG(kDebug, "No suitable medium found in offer");
  return -2;
}

int MsrpCall::SelectFileMedium(const sip::SdpContents& offer, const Medium*& medium) {
  MSRPM_LOG(kDebug, "SelectFileMedium " << static_cast<const void*>(this) << " selectedMedium " << m_SelectedMedium);
  if (offer.session().media().empty()) {
    MSRPM_LOG(kDebug, "Offer has no media");
    return -2;
  }
  if (m_SelectedMedium != -1) {
    MSRPM_LOG(kDebug, "Medium pre-selected: #" << m_SelectedMedium);
    if (const Medium* kept = MediumAt(offer, m_SelectedMedium)) {
      medium = kept;
      return 0;
    }
    MSRPM_LOG(kDebug, "Selected medium out of bounds of new offer");
    return -2;
  }
  if (ChooseMedium(offer, true, medium) == 0) return 0;
  MSRPM_LOG(kDebug, "No suitable MSRP file transfer medium found in offer");
  return -2;
}

std::unique_ptr<sip::SdpContents> MsrpCall::GenerateAnswer(const sip::SdpContents& offer) {
  MSRPM_LOG(kDebug, "GenerateAnswer " << static_cast<const void*>(this) << " selectedMedium " << m_SelectedMedium);
  if (m_SelectedMedium == -1) {
    MSRPM_LOG(kDebug, "Medium not selected");
    return nullptr;
  }
  auto answer = std::make_unique<sip::SdpContents>();
  sip::SdpContents::Session& session = answer->session();
  msrpsdp::FillSession(session, m_SdpOriginUser, 0, static_cast<uint64_t>(m_SdpOriginVersion), m_SdpSessionName,
                       m_LocalAddress, m_ConnectionAddress);

  const msrpsdp::LocalMedium spec = LocalMediumOf(AnswersFile(m_State), false);

  // RFC 3264 section 6: one line per offered line, in order; all but ours refused by port 0.
  int32_t index = 0;
  for (const Medium& offered : offer.session().media()) {
    if (index++ == m_SelectedMedium) {
      session.addMedium(msrpsdp::BuildLocalMedium(spec));
    } else {
      session.addMedium(Medium(offered.name(), 0, 0, offered.protocol()));
    }
  }
  return answer;
}

void MsrpCall::NotifyChatSessionAccepted() {
  MSRPM_LOG(kDebug, "NotifyChatSessionAccepted " << static_cast<const void*>(this));
  ApplEventQueue& queue = ApplEventQueue::GetInstance();
  if (IsChatSession()) {
    MSRPM_LOG(kDebug, "Notifying onChatSessionAccepted " << Hex(m_Id));
    queue.Notify(new CChatSessionAccepted(m_Id));
    MSRPM_LOG(kDebug, "Notifying onChatSessionAcceptTypes " << Hex(m_Id));
    queue.Notify(new CChatSessionAcceptTypes(m_Id, TypeTexts(m_RemoteAcceptTypes)));
    return;
  }
  if (m_ContactId == -1) return;
  const int64_t userId = GetUserId();
  MSRPM_LOG(kDebug, "Notifying onContactChatAcceptTypes user= " << Hex(userId) << " contact= " << Hex(m_ContactId));
  queue.Notify(new CContactChatAcceptTypes(static_cast<qtx_id>(userId), static_cast<qtx_id>(m_ContactId),
                                           TypeTexts(m_RemoteAcceptTypes)));
}

bool MsrpCall::SetRemoteAcceptTypes(const Medium& medium) {
  m_RemoteAcceptTypes.LoadFromSdpMedium(medium);
  m_RemoteComposingSupported = m_RemoteAcceptTypes.IsComposingSupported();
  return m_RemoteComposingSupported;
}

void MsrpCall::WriteAcceptTypes(Medium& medium) const { m_LocalAcceptTypes.SaveToSdpMedium(medium, m_Flags); }

}  // namespace qtx
