// The conference manager's operations (audio_conference_manager.h).
#include "engine/audio/conference/audio_conference_manager.h"

#include "engine/audio/audio_log.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/resampler.h"
#include "engine/call/call.h"
#include "engine/call/call_manager.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/conference_events.h"
#include "engine/sip/sip_call_manager.h"

namespace qtx::audio {

namespace {
constexpr int32_t kFrameDurationMs = 20;
constexpr int kUnknownConference = -1;

inline const void* Id(uint64_t id) { return reinterpret_cast<const void*>(id); }
inline void* Tag(uint64_t call) { return reinterpret_cast<void*>(call); }
}  // namespace

AudioConferenceManager::AudioConferenceManager(SipCallManager* sipCallManager, CallManager* callManager,
                                               AutoPtr<StreamMixer> localMixer)
    : sipCallManager_(sipCallManager), callManager_(callManager), graph_(new Graph("ConferenceManager")),
      localMixer_(std::move(localMixer)) {
  AUDIO_LOG_DEBUG("ConferenceManager " << Addr(this));
}

AudioConferenceManager::~AudioConferenceManager() {
  AUDIO_LOG_DEBUG("~ConferenceManager " << Addr(this));
  std::map<uint64_t, AutoPtr<ConferenceDriver>> conferences;
  {
    std::lock_guard<std::mutex> lock(lock_);
    conferences.swap(conferences_);
    calls_.clear();
  }
  for (auto& [id, driver] : conferences) driver->Shutdown();
  conferences.clear();
  graph_.reset();
}

AutoPtr<StreamMixer> AudioConferenceManager::LocalMixer() {
  if (localMixer_) return localMixer_;
  return Manager::GetInstance().GetStreamMixer();
}

AutoPtr<ConferenceDriver> AudioConferenceManager::Lookup(uint64_t conference) {
  auto it = conferences_.find(conference);
  if (it == conferences_.end()) {
    AUDIO_LOG_ERROR("Conference not found, id= " << Id(conference));
    return AutoPtr<ConferenceDriver>();
  }
  return it->second;
}

AutoPtr<ConferenceDriver> AudioConferenceManager::GetDriver(uint64_t conference) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = conferences_.find(conference);
  return it == conferences_.end() ? AutoPtr<ConferenceDriver>() : it->second;
}

template <typename Fn>
bool AudioConferenceManager::WithCall(uint64_t call, Fn&& fn) {
  if (callManager_ != nullptr) {
    if (std::shared_ptr<Call> found = callManager_->GetCall(call)) {
      fn(*found);
      return true;
    }
  }
  if (sipCallManager_ != nullptr) {
    // Every operation on a SIP call runs under the SIP call manager's mutex, like the SIP
    // thread's own; the conference lock is not held here, so the two never cross.
    std::lock_guard<SipManagerMutex> sipLock(sipCallManager_->Mutex());
    if (std::shared_ptr<Call> found = sipCallManager_->GetCall(call)) {
      fn(*found);
      return true;
    }
  }
  return false;
}

void AudioConferenceManager::HoldCallById(uint64_t call) {
  if (callManager_ != nullptr) {
    if (std::shared_ptr<Call> found = callManager_->GetCall(call)) {
      found->Hold();
      return;
    }
  }
  if (sipCallManager_ != nullptr) sipCallManager_->CallHold(call);
}

bool AudioConferenceManager::LeaveCall(uint64_t call, uint64_t conference) {
  bool wasIn = true;
  WithCall(call, [&](Call& c) {
    wasIn = c.IsInConference(static_cast<int64_t>(conference));
    c.LeaveConference();
  });
  return wasIn;
}

void AudioConferenceManager::JoinCall(uint64_t call, uint64_t conference, const AutoPtr<ConferenceDriver>& driver) {
  AutoPtr<StreamMixer> mixer(static_cast<StreamMixer*>(driver.get()));
  AutoPtr<VideoEndpointFactory> video = driver->GetVideoEndpointFactory();
  WithCall(call, [&](Call& c) { c.JoinConference(static_cast<int64_t>(conference), mixer, video); });
}

void AudioConferenceManager::FinishLeaving(const Leaving& leaving) {
  if (leaving.hold) HoldCallById(leaving.call);
  // A call that ended meanwhile has reported its leave through its own gate already.
  if (!LeaveCall(leaving.call, leaving.conference)) return;
  ApplEventQueue::GetInstance().Notify(new CCallLeftConference(static_cast<int64_t>(leaving.conference), leaving.call));
}

uint64_t AudioConferenceManager::Create() {
  AUDIO_LOG_INFO("Create " << Addr(this));
  AutoPtr<StreamMixer> local = LocalMixer();
  std::lock_guard<std::mutex> lock(lock_);
  AutoPtr<ConferenceDriver> driver(new ConferenceDriver(graph_.get(), SpeexResamplerFactory::Instance(),
                                                        kFrameDurationMs));
  driver->AddLocalParticipant(local.get());
  const uint64_t id = driver->GetId();
  conferences_.emplace(id, driver);
  AUDIO_LOG_INFO("Id = " << Id(id) << " driver= " << Addr(driver.get()));
  return id;
}

int AudioConferenceManager::Destroy(uint64_t conference) {
  AUDIO_LOG_INFO("Destroy " << Addr(this) << " id= " << Id(conference));
  AutoPtr<ConferenceDriver> driver;
  std::vector<Leaving> leaving;
  {
    std::lock_guard<std::mutex> lock(lock_);
    driver = Lookup(conference);
    if (!driver) return kUnknownConference;
    for (auto it = calls_.begin(); it != calls_.end();) {
      if (it->second == driver) {
        leaving.push_back({conference, it->first, true});
        it = calls_.erase(it);
      } else {
        ++it;
      }
    }
    conferences_.erase(conference);
  }
  // Every call leaves as RemoveCall would make it (held, back on its own audio path, and
  // reported), so the application keeps no call in a conference that is gone.
  for (const Leaving& l : leaving) FinishLeaving(l);
  driver->Shutdown();
  return kOk;
}

int AudioConferenceManager::Hold(uint64_t conference) {
  AUDIO_LOG_INFO("Hold " << Addr(this) << " id= " << Id(conference));
  AutoPtr<StreamMixer> local = LocalMixer();
  std::lock_guard<std::mutex> lock(lock_);
  AutoPtr<ConferenceDriver> driver = Lookup(conference);
  if (!driver) return kUnknownConference;
  return driver->RemoveLocalParticipant(local.get());
}

int AudioConferenceManager::Unhold(uint64_t conference) {
  AUDIO_LOG_INFO("Unhold " << Addr(this) << " id= " << Id(conference));
  AutoPtr<StreamMixer> local = LocalMixer();
  std::lock_guard<std::mutex> lock(lock_);
  AutoPtr<ConferenceDriver> driver = Lookup(conference);
  if (!driver) return kUnknownConference;
  return driver->AddLocalParticipant(local.get());
}

int AudioConferenceManager::AddCall(uint64_t conference, uint64_t call) {
  AUDIO_LOG_INFO("AddCall " << Addr(this) << " id= " << Id(conference) << " callid= " << Id(call));
  AutoPtr<ConferenceDriver> driver;
  bool moved = false;
  uint64_t previous = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    driver = Lookup(conference);
    if (!driver) return kUnknownConference;
    auto entry = calls_.find(call);
    if (entry != calls_.end()) {
      previous = entry->second->GetId();
      AUDIO_LOG_DEBUG("Call " << Id(call) << " already added to conference " << Id(previous));
      if (conferences_.count(previous) == 0) {
        AUDIO_LOG_ERROR("Failed to obtain conference " << Id(previous));
        return kFail;
      }
      // Out of the old conference as with the leave action None (no hold).
      entry->second->RemoveParticipant(Tag(call));
      calls_.erase(entry);
      moved = true;
    }
    calls_.emplace(call, driver);
    driver->AddParticipant(Tag(call));
  }
  if (moved) FinishLeaving({previous, call, false});
  JoinCall(call, conference, driver);
  ApplEventQueue::GetInstance().Notify(new CCallJoinedConference(static_cast<int64_t>(conference), call));
  return kOk;
}

int AudioConferenceManager::RemoveCall(uint64_t conference, uint64_t call, uint32_t action) {
  AUDIO_LOG_INFO("RemoveCall " << Addr(this) << " id= " << Id(conference) << " callId= " << Id(call)
                               << " action= " << action);
  AutoPtr<StreamMixer> local = action == HoldConference ? LocalMixer() : AutoPtr<StreamMixer>();
  {
    std::lock_guard<std::mutex> lock(lock_);
    AutoPtr<ConferenceDriver> driver = Lookup(conference);
    if (!driver) return kUnknownConference;
    if (action > None) {
      AUDIO_LOG_ERROR("Invalid leave action " << action);
      return kFail;
    }
    auto entry = calls_.find(call);
    if (entry == calls_.end() || entry->second != driver) return kFail;
    calls_.erase(entry);
    driver->RemoveParticipant(Tag(call));
    if (action == HoldConference) driver->RemoveLocalParticipant(local.get());
  }
  FinishLeaving({conference, call, action == HoldCall});
  return kOk;
}

int AudioConferenceManager::SetCallMute(uint64_t conference, uint64_t call, bool mute) {
  AUDIO_LOG_INFO((mute ? "MuteCall " : "UnmuteCall ") << Addr(this) << " id= " << Id(conference)
                                                       << " callId= " << Id(call));
  std::lock_guard<std::mutex> lock(lock_);
  AutoPtr<ConferenceDriver> driver = Lookup(conference);
  if (!driver) return kUnknownConference;
  auto entry = calls_.find(call);
  if (entry == calls_.end() || entry->second != driver) return kUnknownConference;
  return driver->MuteParticipant(Tag(call), mute);
}

int AudioConferenceManager::MuteCall(uint64_t conference, uint64_t call) { return SetCallMute(conference, call, true); }

int AudioConferenceManager::UnmuteCall(uint64_t conference, uint64_t call) {
  return SetCallMute(conference, call, false);
}

int AudioConferenceManager::SetLocalMute(uint64_t conference, bool mute, bool remote) {
  AUDIO_LOG_INFO((remote ? "MuteRemote " : "MuteLocal ") << Addr(this) << " id= " << Id(conference));
  AutoPtr<StreamMixer> local = LocalMixer();
  std::lock_guard<std::mutex> lock(lock_);
  AutoPtr<ConferenceDriver> driver = Lookup(conference);
  if (!driver) return kUnknownConference;
  return remote ? driver->MuteRemoteParticipant(local.get(), mute) : driver->MuteLocalParticipant(local.get(), mute);
}

int AudioConferenceManager::MuteLocal(uint64_t conference, bool mute) { return SetLocalMute(conference, mute, false); }

int AudioConferenceManager::MuteRemote(uint64_t conference, bool mute) { return SetLocalMute(conference, mute, true); }

bool AudioConferenceManager::IsCallAdded(uint64_t conference, uint64_t call) {
  AUDIO_LOG_DEBUG("IsCallAdded " << Addr(this) << " id= " << Id(conference) << " callId= " << Id(call));
  std::lock_guard<std::mutex> lock(lock_);
  auto it = conferences_.find(conference);
  if (it == conferences_.end()) return false;
  auto entry = calls_.find(call);
  return entry != calls_.end() && entry->second == it->second;
}

int AudioConferenceManager::GetCallCount(uint64_t conference, uint8_t* count) {
  AUDIO_LOG_DEBUG("GetCallCount " << Addr(this) << " id= " << Id(conference));
  std::lock_guard<std::mutex> lock(lock_);
  AutoPtr<ConferenceDriver> driver = Lookup(conference);
  if (!driver) return kUnknownConference;
  if (count == nullptr) return kFail;
  *count = static_cast<uint8_t>(driver->GetParticipantCount());
  return kOk;
}

void AudioConferenceManager::HandleCallRemoved(qtx_id call) {
  AUDIO_LOG_DEBUG("HandleCallRemoved " << Addr(this) << " id= " << Id(call));
  std::lock_guard<std::mutex> lock(lock_);
  auto entry = calls_.find(call);
  if (entry == calls_.end()) return;
  entry->second->RemoveParticipant(Tag(call));
  calls_.erase(entry);
}

}  // namespace qtx::audio
