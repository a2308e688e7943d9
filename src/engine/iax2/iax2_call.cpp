// The IAX2 call object and its outgoing road (iax2_call.h): media, Dial through the SRV
// lookup of the account's server, DoDial, Ring, hang-up and the common failure exit. Hold
// and DTMF are in iax2_call_hold.cpp, incoming calls in iax2_call_incoming.cpp, transfers
// in iax2_call_transfer.cpp, library events in iax2_call_events.cpp.
#include "engine/iax2/iax2_call.h"

#include "engine/call/user.h"
#include "engine/core/sip_events.h"
#include "engine/iax2/iax2_audio_media.h"
#include "engine/iax2/iax2_client.h"
#include "engine/iax2/iax2_manager.h"
#include "engine/iax2/iax2_user.h"
#include "engine/net/dns_result.h"
#include "engine/net/network_helper.h"
#include "utils/base/logger.h"

#define CALL_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {

const char* Iax2Call::StateName(int32_t state) {
  static const char* const kNames[] = {"CALL2_IDLE",
                                       "CALL2_RESOLVING",
                                       "CALL2_DIAL",
                                       "CALL2_ACCEPTED",
                                       "CALL2_EARLY",
                                       "CALL2_INCOMING",
                                       "CALL2_INCOMING_ACCEPTED",
                                       "CALL2_INCOMING_REJECTING",
                                       "CALL2_ANSWERED",
                                       "CALL2_TRANSFER",
                                       "CALL2_INCOMING_TRANSFER",
                                       "CALL2_OPTIMIZE",
                                       "CALL2_OPTIMIZE_SLAVE",
                                       "CALL2_CLOSING",
                                       "CALL2_CLOSED"};
  if (state < 0 || state > CALL2_CLOSED) return "";
  return kNames[state];
}

Iax2Call::Iax2Call(Iax2Manager* manager, std::shared_ptr<User> user, int32_t direction)
    : Call2(PROTO_IAX, std::move(user), direction), m_Manager(manager) {
  NetworkHelper::MakeAnyAddress(sip::V4, 0, m_PeerAddress);
  CALL_LOG(kDebug, "Iax2Call::Iax2Call call= " << AsHandle(GetCallId()));
}

Iax2Call::~Iax2Call() {
  CALL_LOG(kDebug, "Iax2Call::~Iax2Call call= " << AsHandle(GetCallId()));
  ReleaseTransport();
}

void Iax2Call::ReleaseTransport() {
  // A resolution still under way must not report into a call that is going: Cancel waits
  // for a delivery running on the DNS thread.
  if (m_DnsRequest) m_DnsRequest->Cancel();
  m_DnsRequest.reset();
  if (m_Queue) {
    // Datums still queued for the call are dropped from now on.
    m_Queue->SetHandler(nullptr);
    if (m_Manager != nullptr) m_Manager->RemoveQueue(m_Queue, true);
    m_Queue.reset();
  }
  m_Client.reset();
}

std::ostream& operator<<(std::ostream& out, Iax2Call& call) {
  return out << "Iax2Call(id= " << AsHandle(call.GetCallId()) << ", state= " << Iax2Call::StateName(call.GetState())
             << ", remote= " << call.GetRemoteUser() << ")";
}

Iax2Call::State Iax2Call::GetState() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_State;
}

std::shared_ptr<Iax2AudioMedia> Iax2Call::GetAudioMedia() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_Media;
}

bool Iax2Call::IsLocalHold() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_LocalHold;
}

bool Iax2Call::IsRemoteHold() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_RemoteHold;
}

void Iax2Call::Terminate() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  DoTerminate();
  SetState(CALL2_CLOSED);
}

void Iax2Call::SetState(State state) {
  CALL_LOG(kDebug, "Iax2Call::SetState " << StateName(m_State) << " -> " << StateName(state));
  m_State = state;
}

std::shared_ptr<Media> Iax2Call::GetMedia() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_Media;
}

void Iax2Call::ApplyPendingMutes() {
  if (IsLocalMuteRequested()) MuteLocal(1);
  if (IsRemoteMuteRequested()) MuteRemote(1);
}

void Iax2Call::PrepareNewMedia() {
  ApplyPendingMutes();
  // Without this a recording started while the call had no media yet would stay empty.
  if (m_Recording) m_Media->SetRecordingSink(m_Recording.get(), m_RecordingType);
}

int Iax2Call::AutoMedia() {
  CALL_LOG(kDebug, "Iax2Call::AutoMedia: adding media");
  if (!HasCodecList()) {
    CALL_LOG(kError, "Iax2Call:AutoMedia: no codecs set");
    return -2;
  }
  m_Media = std::make_shared<Iax2AudioMedia>(GetCallId(), &GetPendingEvents(), GetCodecList(), GetStreamMixer());
  if (m_Media->GetCapability() == 0 || m_Media->GetFormat() == 0) {
    CALL_LOG(kError, "Iax2Call:AutoMedia: no IAX-compatible codecs in the list");
    return -2;
  }
  PrepareNewMedia();
  return 0;
}

int Iax2Call::AddMedia(const std::shared_ptr<Media>& media) {
  CALL_LOG(kDebug, "Iax2Call::AddMedia call= " << AsHandle(GetCallId()));
  auto audio = std::dynamic_pointer_cast<Iax2AudioMedia>(media);
  if (!audio) {
    CALL_LOG(kError, "Iax2Call::AddMedia: unsupported media class");
    return -2;
  }
  if (audio->GetType() != 0) {
    CALL_LOG(kError, "Iax2Call::AddMedia: unsupported media type");
    return -2;
  }
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_Media) {
    CALL_LOG(kError, "Iax2Call::AddMedia: protocol does not support multiple media");
    return -2;
  }
  m_Media = std::move(audio);
  m_Media->SetCallId(GetCallId());
  m_Media->SetStreamMixer(GetStreamMixer());
  PrepareNewMedia();
  return 0;
}

int Iax2Call::Dial(const char* destination) {
  const sip::Data dest(destination != nullptr ? destination : "");
  CALL_LOG(kDebug, "Iax2Call::Dial: call= " << AsHandle(GetCallId()) << " dest= " << dest);
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_State != CALL2_IDLE) {
    CALL_LOG(kError, "Iax2Call::Dial: invalid state");
    return -2;
  }
  if (!m_Media && AutoMedia() != 0) return -2;
  SetRemoteUser(dest);
  PostEvent(new CCallCreate(GetUserId(), GetCallId(), std::string(dest.c_str())));
  auto account = std::dynamic_pointer_cast<Iax2User>(GetUser());
  const int started = account ? account->GetDestination(m_DnsRequest, m_PeerAddress, this) : -2;
  if (started == 0 && m_DnsRequest) {
    CALL_LOG(kDebug, "Iax2Call:Dail: resolving destination");
    SetState(CALL2_RESOLVING);
  } else {
    CALL_LOG(kDebug, "Iax2Call:Dail: resolving destination failed. Hangup!");
    DoHangup(16);
  }
  return 0;
}

void Iax2Call::onDnsResult(dns::Result& result) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_State == CALL2_RESOLVING) {
    CALL_LOG(kDebug, "Iax2Call::onDnsResult: resolved " << result.GetQuery());
    const SocketAddress& first = result.GetFirstAddress();
    if (NetworkHelper::GetPort(first) != 0) {
      m_PeerAddress = first;
    } else {
      const uint16_t port = NetworkHelper::GetPort(m_PeerAddress);
      m_PeerAddress = first;
      NetworkHelper::SetPort(port, m_PeerAddress);
    }
    DoDial();
  } else {
    CALL_LOG(kError, "Iax2Call::onDnsResult: invalid state (ignoring)");
  }
  m_DnsRequest.reset();
}

void Iax2Call::onDnsFailed(dns::Result& result) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_State == CALL2_RESOLVING) {
    CALL_LOG(kError, "Iax2Call::onDnsFailed: failed to resolve " << result.GetQuery());
    DoFail(11, nullptr, __FILE__, __LINE__, "onDnsFailed");
  } else {
    CALL_LOG(kError, "Iax2Call::onDnsFailed: invalid state (ignoring)");
  }
  NetworkHelper::MakeAnyAddress(sip::V4, 0, m_PeerAddress);
  m_DnsRequest.reset();
}

std::shared_ptr<Iax2QueueHandler> Iax2Call::SelfHandler() {
  ObjectManager* objects = m_Manager != nullptr ? m_Manager->GetObjectManager() : nullptr;
  if (objects == nullptr) return nullptr;
  auto self = std::dynamic_pointer_cast<Iax2Call>(objects->GetCall(GetCallId()));
  if (!self || self.get() != this) return nullptr;
  return std::static_pointer_cast<Iax2QueueHandler>(self);
}

bool Iax2Call::EnsureQueue() {
  if (m_Queue) return true;
  if (m_Manager == nullptr) return false;
  m_Queue = m_Manager->CreateQueue(SelfHandler(), true);
  return static_cast<bool>(m_Queue);
}

void Iax2Call::DoDial() {
  CALL_LOG(kDebug, "Iax2Call::DoDial call= " << AsHandle(GetCallId()) << " peer= " << GetRemoteUser()
                                             << " dest= " << NetworkHelper::AddressToString(m_PeerAddress));
  EnsureQueue();
  CALL_LOG(kDebug, "Iax2Call::DoDial: creating client");
  m_Client = std::make_shared<Iax2Client>(Iax2Client::CLIENT_ORIG, m_Manager, m_Queue);
  std::shared_ptr<User> account = GetUser();
  const int result = m_Client->CallOrig(
      m_PeerAddress, account->GetName(), account->GetPassword(), account->GetCallerId(), account->GetCallerNumber(),
      GetRemoteUser(), account->GetRealm(), m_Media ? m_Media->GetCapability() : 0, m_Media ? m_Media->GetFormat() : 0);
  if (result == 0) {
    SetState(CALL2_DIAL);
    return;
  }
  CALL_LOG(kError, "Iax2Call::DoDial: client failed to create call");
  m_Client.reset();
  DoFail(12, nullptr, __FILE__, __LINE__, "DoDial");
}

int Iax2Call::Ring() {
  CALL_LOG(kDebug, "Iax2Call::Ring: call= " << AsHandle(GetCallId()));
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_State == CALL2_INCOMING) {
    const int result = RunIncoming();
    if (result != 0) return result;
  }
  if (m_State == CALL2_INCOMING_ACCEPTED && m_Client) return m_Client->DoCallRing();
  CALL_LOG(kError, "Iax2Call::Ring: invalid state");
  return -2;
}

int Iax2Call::Hangup(int32_t, int32_t) {
  CALL_LOG(kDebug, "Iax2Call::Hangup: call= " << AsHandle(GetCallId()));
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_State == CALL2_INCOMING_ACCEPTED) {
    if (m_Client) m_Client->DoCallReject(17);
    SetState(CALL2_CLOSING);
    return 0;
  }
  DoHangup(16);
  return 0;
}

int Iax2Call::DoHangup(int cause) {
  switch (m_State) {
    case CALL2_IDLE:
    case CALL2_RESOLVING:
      CALL_LOG(kDebug, "Iax2Call::DoHangup: terminating immediately");
      SetState(CALL2_CLOSED);
      HangupCompletion();
      return 0;
    case CALL2_INCOMING:
      CALL_LOG(kDebug, "Iax2Call::DoHangup: not starting client (ignoring NEW)");
      SetState(CALL2_CLOSED);
      HangupCompletion();
      return 0;
    case CALL2_CLOSING: CALL_LOG(kDebug, "Iax2Call::DoHangup: already closing"); return 0;
    case CALL2_CLOSED:
      CALL_LOG(kDebug, "Iax2Call::DoHangup: already closed");
      HangupCompletion();
      return 0;
    case CALL2_DIAL:
    case CALL2_ACCEPTED:
    case CALL2_EARLY:
    case CALL2_INCOMING_ACCEPTED:
    case CALL2_ANSWERED:
    case CALL2_TRANSFER:
    case CALL2_INCOMING_TRANSFER:
    case CALL2_OPTIMIZE:
    case CALL2_OPTIMIZE_SLAVE:
      if (!m_Client) {
        CALL_LOG(kError, "Iax2Call::DoHangup: client went away, terminating");
        SetState(CALL2_CLOSED);
        HangupCompletion();
        return 0;
      }
      if (m_State == CALL2_OPTIMIZE || m_State == CALL2_OPTIMIZE_SLAVE) {
        DoFailTransfer(22, nullptr, __FILE__, __LINE__, "DoHangup");
      }
      CALL_LOG(kDebug, "Iax2Call::DoHangup: finishing call");
      if (m_Media) m_Media->Stop();
      m_Client->Hangup(cause);
      SetState(CALL2_CLOSING);
      return 0;
    case CALL2_INCOMING_REJECTING:
    default:
      CALL_LOG(kError, "Iax2Call::DoHangup: invalid state, terminating");
      SetState(CALL2_CLOSED);
      HangupCompletion();
      return 0;
  }
}

void Iax2Call::RemoveLater() {
  ObjectManager* objects = m_Manager != nullptr ? m_Manager->GetObjectManager() : nullptr;
  if (objects != nullptr) objects->RemoveCallLater(GetCallId());
}

void Iax2Call::HangupCompletion() {
  const int code = FailureCode(22, nullptr, __FILE__, __LINE__, "DoHangup");
  DoTerminate();
  PostEvent(new CCallHangup(GetCallId(), code));
  RemoveLater();
}

int Iax2Call::FailureCode(int errorId, const Iax2FailureRecord* record, const char* file, int line,
                          const char* function) {
  const auto owner = static_cast<std::intptr_t>(GetCallId());
  if (record != nullptr) return ReportIax2Cause(*record, kIax2OwnerCall, owner, file, line, function);
  return ReportIax2Error(errorId, kIax2OwnerCall, owner, file, line, function);
}

void Iax2Call::DoFail(int errorId, const Iax2FailureRecord* record, const char* file, int line, const char* function) {
  DoTerminate();
  if (m_State != CALL2_INCOMING_REJECTING) {
    PostEvent(new CCallFailure(GetCallId(), FailureCode(errorId, record, file, line, function)));
  }
  RemoveLater();
  SetState(CALL2_CLOSED);
}

void Iax2Call::HangupClose(int errorId, const Iax2FailureRecord* record, const char* file, int line) {
  DoTerminate();
  PostEvent(new CCallHangup(GetCallId(), FailureCode(errorId, record, file, line, "HandleIax2Event")));
  RemoveLater();
  SetState(CALL2_CLOSED);
}

int Iax2Call::SetMixType(audio::eStreamMixType_tag type) {
  const int result = Call::SetMixType(type);
  if (result != 0) return result;
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_Media && m_Media->GetStream()) m_Media->SetMixType(type);
  return 0;
}

void Iax2Call::OnMixerChanged() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_Media) m_Media->SetStreamMixer(GetStreamMixer());
}

void Iax2Call::onRecordingStarted() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_Recording = GetRecorder();
  m_RecordingType = GetRecordingType();
  if (m_Media) m_Media->SetRecordingSink(m_Recording.get(), m_RecordingType);
}

void Iax2Call::onRecordingStopped() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_Recording.reset();
  m_RecordingType = 255;
  if (m_Media) m_Media->UnsetRecordingSink();
}

}  // namespace qtx
