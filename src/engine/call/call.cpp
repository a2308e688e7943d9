// The call base object (call.h): construction from the owning account, the base versions of
// the protocol operations, the event gate, conference membership and the DTMF sender's
// reports.
#include "engine/call/call.h"

#include <utility>

#include "engine/audio/audio_manager.h"
#include "engine/call/user.h"
#include "engine/codec/codec_list.h"
#include "engine/core/conference_events.h"
#include "engine/core/event.h"
#include "engine/core/sip_events.h"
#include "engine/narvio/narvio_service.h"
#include "engine/rtp/smart_rtp_session.h"
#include "utils/base/logger.h"
#include "utils/base/object_id_counter.h"
#include "utils/base/utc_timestamp.h"

#define CALL_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {

const char* EventCallCreatedName(EventCallCreated status) {
  switch (status) {
    case EventCallCreated::NotSent: return "NotSent";
    case EventCallCreated::WaitsStun: return "WaitsStun";
    case EventCallCreated::WaitsPrecon: return "WaitsPrecon";
    case EventCallCreated::Sent: return "Sent";
  }
  return "";
}

std::ostream& operator<<(std::ostream& out, EventCallCreated status) {
  return out << EventCallCreatedName(status);
}

namespace {

AutoPtr<CodecList> CloneCodecList(User& user) {
  AutoPtr<CodecList> list = user.GetCodecList();
  // The account answers null only when cloning failed; the call still needs a list of its
  // own to negotiate into.
  if (!list) list = AutoPtr<CodecList>(new CodecList());
  return list;
}

}  // namespace

Call::Call(ProtoType_tag protocol, std::shared_ptr<User> user, int32_t direction)
    : protocol_(protocol),
      direction_(direction),
      callId_(utils::GetObjectIdCounter().NextId()),
      user_(std::move(user)),
      codecList_(CloneCodecList(*user_)),
      collisionState_(user_->GetRtpCollisionState()),
      mixType_(static_cast<audio::eStreamMixType_tag>(user_->GetMixType())),
      streamMixer_(audio::Manager::GetInstance().GetStreamMixer()),
      musicService_(user_->GetMusicService()),
      dtmfSender_(new audio::DTMFCommand(this)) {
  CALL_LOG(kInfo, *this);
}

Call::~Call() {
  CALL_LOG(kInfo, "~" << *this);
  // The protocol part is already gone: cleared first, so that closing does not call its stop
  // hook.
  bool open = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recordingStarted_ = false;
    open = static_cast<bool>(recorder_);
  }
  if (open) Call::CloseRecording();
  ReportCall([](Call&, narvio::CallData& data) { data.finishedAt.Set(utils::GetUTCTimestamp()); });
  // A tone still playing completes later on the audio side; it must not report to a call
  // that is gone.
  dtmfSender_->DetachEvent();
  dtmfSender_->Clear();
  dtmfSender_.reset();
  // The pending list, destroyed after this body, still hands every held event to the host:
  // a call that was never announced does not lose them.
}

std::ostream& operator<<(std::ostream& out, const Call& call) {
  return out << "Call " << static_cast<const void*>(&call) << ", callId= " << AsHandle(call.callId_);
}

// ---- DTMF sender interface ----

void Call::OnDtmfCommandCompleted(int result) { PostEvent(new CCallDTMFResult(callId_, result)); }

int Call::GetDtmfAutoplay() { return user_->GetDtmfAutoplay(); }

// ---- operations a protocol call implements ----

int Call::NotSupported(const char* operation) const {
  CALL_LOG(kError, operation << ": callId= " << AsHandle(callId_));
  return -2;
}

int Call::Hold() { return NotSupported("Hold"); }
int Call::Unhold() { return NotSupported("Unhold"); }
int Call::Ring() { return NotSupported("Ring"); }

int Call::Accept() {
  CALL_LOG(kInfo, "Accept: callId= " << AsHandle(callId_));
  ReportCall([](Call&, narvio::CallData& data) { data.acceptedAt.Set(utils::GetUTCTimestamp()); });
  return 0;
}

void Call::ReportCall(void (*fill)(Call& call, narvio::CallData& data)) {
  narvio::Service& service = narvio::Service::GetInstance();
  if (service.GetState() == narvio::Service::Initial) return;
  narvio::CallData data(callId_);
  fill(*this, data);
  // Not awaited: a failed report changes nothing for the call.
  service.CallUpdate(data, nullptr);
}

int Call::Hangup(int32_t, int32_t) { return NotSupported("Hangup"); }
int Call::UnattendedTransfer(const char*) { return NotSupported("UnattendedTransfer"); }
int Call::AttendedTransfer(const std::shared_ptr<Call>&) { return NotSupported("AttendedTransfer"); }
int Call::Refresh(int32_t) { return NotSupported("Refresh"); }
int Call::MuteLocal(int32_t) { return NotSupported("MuteLocal"); }
int Call::MuteRemote(int32_t) { return NotSupported("MuteRemote"); }
int Call::SendDTMF(int32_t) { return NotSupported("SendDTMF"); }

RTPCollisionState Call::GetRtpCollisionState() { return collisionState_; }

audio::eStreamMixType_tag Call::GetMixType() { return mixType_.load(); }

int Call::SetMixType(audio::eStreamMixType_tag type) {
  mixType_.store(type);
  return 0;
}

// ---- identity and settings ----

qtx_id Call::GetUserId() const { return user_->GetId(); }

bool Call::HasCodecList() const { return codecList_ && !codecList_->Profiles().empty(); }

int Call::SetMusicService(bool enabled) {
  musicService_.store(enabled);
  return 0;
}

AutoPtr<audio::StreamMixer> Call::GetStreamMixer() const {
  std::lock_guard<std::mutex> lock(mixerMutex_);
  return streamMixer_;
}

// ---- the event gate ----

void Call::PostEvent(IEvent* event) {
  if (event == nullptr) return;
  // Read before the event is handed on: after that it may already be delivered and gone.
  const int32_t kind = event->Kind();
  if (kind != kEventEndsCall) {
    pendingEvents_.Post(event);
    if (kind == kEventAnnouncesCall) SetEventCallCreatedStatus(EventCallCreated::Sent);
    return;
  }
  // Test and set in one step: two threads ending the call at once must not both get
  // through, or the host would see the call end twice.
  if (ended_.exchange(true)) {
    delete event;
    return;
  }
  const int64_t conference = conferenceId_.exchange(-1);
  if (conference != -1) PostEvent(new CCallLeftConference(conference, callId_));
  pendingEvents_.Post(event);
}

void Call::SetEventCallCreatedStatus(EventCallCreated status) {
  // The old status is the one actually replaced, also when two threads set it at once.
  const EventCallCreated old = createdStatus_.exchange(status);
  CALL_LOG(kDebug, "SetEventCallCreatedStatus: call= " << AsHandle(callId_) << " status: " << old << " -> "
                                                       << status);
  if (status != EventCallCreated::Sent) return;
  pendingEvents_.Flush();
  ReportCall([](Call& call, narvio::CallData& data) {
    const User& user = *call.user_;
    data = narvio::CallData(call.callId_, static_cast<narvio::eCallDirection_tag>(call.direction_),
                            utils::GetUTCTimestamp(),
                            std::string(user.GetName().c_str()) + "@" +
                                (user.GetRealm().empty() ? user.GetProxy().c_str() : user.GetRealm().c_str()),
                            std::string(call.remoteUser_.c_str()));
  });
}

// ---- conference ----

AutoPtr<VideoEndpointFactory> Call::GetVideoEndpointFactory() const {
  std::lock_guard<std::mutex> lock(mixerMutex_);
  return videoFactory_;
}

void Call::SetVideoEndpointFactory(const AutoPtr<VideoEndpointFactory>& factory) {
  std::lock_guard<std::mutex> lock(mixerMutex_);
  videoFactory_ = factory;
}

void Call::SwapStreamMixer(const AutoPtr<audio::StreamMixer>& mixer,
                           const AutoPtr<VideoEndpointFactory>& videoFactory) {
  std::lock_guard<std::mutex> lock(mixerMutex_);
  if (streamMixer_.get() != mixer.get()) streamMixer_ = mixer;
  if (videoFactory_.get() != videoFactory.get()) videoFactory_ = videoFactory;
}

int Call::JoinConference(int64_t conferenceId, const AutoPtr<audio::StreamMixer>& mixer,
                         const AutoPtr<VideoEndpointFactory>& videoFactory) {
  CALL_LOG(kInfo, "JoinConference: callID= " << AsHandle(callId_)
                                             << ", new mixer= " << static_cast<const void*>(mixer.get()));
  conferenceId_.store(conferenceId);
  SwapStreamMixer(mixer, videoFactory);
  OnMixerChanged();
  return 0;
}

int Call::LeaveConference() {
  CALL_LOG(kInfo, "LeaveConference: callID= " << AsHandle(callId_));
  conferenceId_.store(-1);
  SwapStreamMixer(audio::Manager::GetInstance().GetStreamMixer(),
                  AutoPtr<VideoEndpointFactory>(&VideoEndpointSingleFactory::Instance()));
  OnMixerChanged();
  return 0;
}

bool Call::IsInConference(int64_t conferenceId) const {
  const int64_t current = conferenceId_.load();
  return current != -1 && current == conferenceId;
}

}  // namespace qtx
