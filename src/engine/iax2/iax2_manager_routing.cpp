// Incoming IAX2 calls (iax2_manager.h): what the destination-0 client reports reaches the
// manager on the dispatcher thread; a NEW is matched to an account, which creates the call.
// No manager lock is held across a call into an account or a call: those take their own
// locks and reach back into the manager (GetReader, CopyUserAgent).
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "engine/iax2/iax2_audio_media.h"
#include "engine/iax2/iax2_call.h"
#include "engine/iax2/iax2_client.h"
#include "engine/iax2/iax2_manager.h"
#include "engine/iax2/iax2_user.h"
#include "utils/base/logger.h"

#define ROUTING_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {

void Iax2Manager::HandleIax2Event(iax2::datum* datum) {
  if (datum == nullptr) return;
  if (datum->kind == iax2::DATUM_FRAME) {
    ROUTING_LOG(kDebug, "Iax2Manager::HandleIax2Event: NORMAL len= " << datum->length << " ts= " << datum->timestamp);
    return;
  }
  if (datum->kind != iax2::DATUM_COMMAND) {
    ROUTING_LOG(kError, "Iax2Manager::HandleIax2Event: unhandled type " << datum->kind);
    return;
  }
  ROUTING_LOG(kDebug, "Iax2Manager::HandleIax2Event: CTRL " << iax2::event_name(datum->event));
  switch (datum->event) {
    case iax2::NEW: HandleNew(datum); return;
    case iax2::QUITCMD:
      ROUTING_LOG(kDebug, "Iax2Manager::HandleIax2Event: destination 0 client exited (no more incoming calls)");
      return;
    default: ROUTING_LOG(kError, "Iax2Manager::HandleIax2Event: unhandled control");
  }
}

void Iax2Manager::DropNew(iax2::datum* datum) {
  std::shared_ptr<Iax2Client> client = m_Dst0Client;
  if (client) client->RemoveNew(datum->data, datum->length);
  // The library made a descriptor, registered on the reader, and a clock for the caller; a
  // call takes them over. A dropped NEW gives them back here: kept, they would leak and the
  // caller's call number would stay claimed on the socket.
  if (datum->descriptor != nullptr) {
    iax2::reader_unregister(datum->descriptor);
    iax2::cdsc_free(datum->descriptor, 1);
    datum->descriptor = nullptr;
  }
  if (datum->clock != nullptr) {
    datum->clock->free(datum->clock->user_data);
    datum->clock = nullptr;
  }
}

void Iax2Manager::HandleNew(iax2::datum* datum) {
  if (datum->descriptor == nullptr || datum->clock == nullptr) {
    ROUTING_LOG(kDebug, "Iax2Manager::HandleIax2Event: missing client descriptor/timestamp object");
    DropNew(datum);
    return;
  }
  SocketAddress peer;
  peer.v4 = iax2::cdsc_get_address(datum->descriptor);
  char dotted[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &peer.v4.sin_addr, dotted, sizeof(dotted));
  ROUTING_LOG(kDebug, "Iax2Manager::HandleIax2Event: CTRL NEW from " << dotted << ":" << ntohs(peer.v4.sin_port));
  auto ies = std::make_unique<iax2::call_params>();
  std::memset(ies.get(), 0, sizeof(*ies));
  if (!iax2::parse_new(ies.get(), datum)) {
    ROUTING_LOG(kDebug, "Iax2Manager::HandleIax2Event: can't process NEW");
    DropNew(datum);
    return;
  }
  Iax2NewCall routed;
  ies->called_number[sizeof(ies->called_number) - 1] = '\0';
  ies->calling_name[sizeof(ies->calling_name) - 1] = '\0';
  ies->calling_number[sizeof(ies->calling_number) - 1] = '\0';
  ies->dnid[sizeof(ies->dnid) - 1] = '\0';
  ies->username[sizeof(ies->username) - 1] = '\0';
  if (ies->called_number_present) {
    ROUTING_LOG(kDebug, "  callext " << ies->called_number);
    routed.extension = ies->called_number;
  }
  if (ies->calling_name_present) {
    ROUTING_LOG(kDebug, "  callname " << ies->calling_name);
    routed.callingName = ies->calling_name;
  }
  if (ies->calling_number_present) {
    ROUTING_LOG(kDebug, "  callnum " << ies->calling_number);
    routed.callingNumber = ies->calling_number;
  }
  if (ies->dnid_present) {
    ROUTING_LOG(kDebug, "  dnid " << ies->dnid);
    routed.dnid = ies->dnid;
  } else {
    routed.dnid = routed.extension;
  }
  if (ies->username_present) {
    ROUTING_LOG(kDebug, "  username " << ies->username);
    // "s" is the IAX2 start extension: the caller named no number, so its user name says
    // which account it calls.
    if (ies->username[0] != '\0' && (routed.extension.empty() || routed.extension == "s")) {
      routed.extension = ies->username;
    }
  }
  if (!ies->format_present) {
    ROUTING_LOG(kDebug, "  no codecs in the offer");
    DropNew(datum);
    return;
  }
  if (ies->capability_present) ROUTING_LOG(kDebug, "  format.codeccap " << ies->capability);
  ROUTING_LOG(kDebug, "  format.codecformat " << ies->format);
  routed.autoAnswer = -1;
  if (ies->auto_answer) {
    ROUTING_LOG(kDebug, "  autoanswer " << 1);
    routed.autoAnswer = 0;
  }
  routed.capability = ies->capability;
  routed.format = ies->format;
  std::shared_ptr<User> user = GetUserByMessage(&peer, routed.extension);
  ROUTING_LOG(kDebug, "  matched user: id= " << user->GetId() << " username= " << user->GetName()
                                             << " server= " << user->GetProxy());
  {
    std::lock_guard<std::mutex> lock(m_LastNewMutex);
    m_LastNew = routed;
    m_LastNewUser = user->GetId();
  }
  std::shared_ptr<Call> created;
  auto call = std::dynamic_pointer_cast<Iax2Call>(created);
  if (user->CreateCall(created, 0) != 0 || !(call = std::dynamic_pointer_cast<Iax2Call>(created))) {
    ROUTING_LOG(kError, "  failed to create call");
    DropNew(datum);
    return;
  }
  if (!user->HasCodecs()) ROUTING_LOG(kError, "  matched user has no codecs");
  auto media =
      std::make_shared<Iax2AudioMedia>(static_cast<qtx_id>(-1), &call->GetPendingEvents(), user->GetCodecList());
  if (media->ProcessOffer(routed.capability, routed.format)) {
    ROUTING_LOG(kDebug, "  selected format= " << media->GetSelectedFormat() << " codec= " << media->GetSelectedCodec());
  } else {
    ROUTING_LOG(kError, "  can't find compatible codecs");
  }
  call->AddMedia(media);
  if (m_CallManager != nullptr) m_CallManager->AddCall(call);
  // The descriptor and clock are the call's client's from here on.
  iax2::cdsc* descriptor = datum->descriptor;
  iax2::transaction_clock* clock = datum->clock;
  datum->descriptor = nullptr;
  datum->clock = nullptr;
  call->Incoming(routed.callingNumber, routed.callingName, sip::Data(), routed.dnid, routed.autoAnswer, descriptor,
                 clock);
  call->PostRemoteCodecList(routed.capability);
}

Iax2NewCall Iax2Manager::GetLastNew() {
  std::lock_guard<std::mutex> lock(m_LastNewMutex);
  return m_LastNew;
}

qtx_id Iax2Manager::GetLastNewUser() {
  std::lock_guard<std::mutex> lock(m_LastNewMutex);
  return m_LastNewUser;
}

std::shared_ptr<User> Iax2Manager::GetUserByMessage(const SocketAddress* peer, const sip::Data& extension) {
  std::vector<std::shared_ptr<Iax2User>> candidates;
  if (m_CallManager != nullptr) {
    // A copy under the users lock; the accounts' own locks are taken only after it is released.
    std::unique_ptr<LockedUsers> users = m_CallManager->LockUsers();
    for (const auto& [id, user] : users->Users()) {
      if (!user || user->GetProtocol() != PROTO_IAX) continue;
      if (auto iax = std::dynamic_pointer_cast<Iax2User>(user)) candidates.push_back(std::move(iax));
    }
  }
  if (peer != nullptr) {
    if (!extension.empty()) {
      for (const auto& candidate : candidates) {
        if (candidate->MatchesServerAddress(*peer) && candidate->GetName().isEqualNoCase(extension)) {
          ROUTING_LOG(kDebug, "Iax2Manager::GetUserByMessage: matched user by saddr+ext id= " << candidate->GetId());
          return candidate;
        }
      }
    }
    for (const auto& candidate : candidates) {
      if (candidate->MatchesServerAddress(*peer)) {
        ROUTING_LOG(kDebug, "Iax2Manager::GetUserByMessage: matched user by saddr id= " << candidate->GetId());
        return candidate;
      }
    }
  }
  // A name alone does not make a call an account's: any host could otherwise have its call
  // announced as a call to a known account. Callers that are no account's server reach the
  // default account, their called number kept.
  std::shared_ptr<User> fallback = GetMasterUser();
  ROUTING_LOG(kDebug, "Iax2Manager::GetUserByMessage: user not matched, returning default id= " << fallback->GetId());
  return fallback;
}

}  // namespace qtx
