// audio::AudioConferenceManager: the engine's one keeper of audio conferences, behind the
// face the call managers see (engine/audio/conference_manager.h). Each conference is one
// ConferenceDriver; the manager hands out its id, records which call is in which
// conference, moves a call's media in (JoinConference) and out (LeaveConference), holds
// calls on the way out and posts the joined and left events. Created by the engine
// component at start-up with the SIP call manager and the call manager, which report the
// calls they delete through a weak reference.
//
// Lock order: the manager's lock before a driver's. The manager never calls a call, the
// SIP call manager or the call manager while holding its lock: each operation changes its
// maps and the drivers under the lock, releases it, and then holds, joins or makes calls
// leave (a SIP call under the SIP call manager's recursive mutex, which the SIP thread holds
// while it deletes calls) and posts its events.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio/audio_graph.h"
#include "engine/audio/conference/conference_driver.h"
#include "engine/audio/conference_manager.h"

namespace qtx {
class Call;
class CallManager;
class SipCallManager;
}  // namespace qtx

namespace qtx::audio {

class AudioConferenceManager : public ConferenceManager {
 public:
  // What happens around a call once it has left its conference.
  enum LeaveAction : uint32_t { HoldCall = 0, HoldConference = 1, None = 2 };

  // Either manager may be null (its calls are then never found). localMixer: the local
  // user's device path; empty takes the audio manager's stream mixer.
  AudioConferenceManager(SipCallManager* sipCallManager, CallManager* callManager,
                         AutoPtr<StreamMixer> localMixer = AutoPtr<StreamMixer>());
  ~AudioConferenceManager() override;
  AudioConferenceManager(const AudioConferenceManager&) = delete;
  AudioConferenceManager& operator=(const AudioConferenceManager&) = delete;

  // The new conference's id.
  uint64_t Create();
  // 0; -1 unknown conference.
  int Destroy(uint64_t conference);
  // The driver's result; -1 unknown conference.
  int Hold(uint64_t conference);
  int Unhold(uint64_t conference);
  // 0; -1 unknown conference; -2 the call's previous conference is missing.
  int AddCall(uint64_t conference, uint64_t call);
  // 0; -1 unknown conference; -2 invalid action or the call is not in this conference.
  int RemoveCall(uint64_t conference, uint64_t call, uint32_t action);
  // The driver's MuteParticipant result; -1 unknown conference or call not in it.
  int MuteCall(uint64_t conference, uint64_t call);
  int UnmuteCall(uint64_t conference, uint64_t call);
  // The driver's result; -1 unknown conference.
  int MuteLocal(uint64_t conference, bool mute);
  int MuteRemote(uint64_t conference, bool mute);
  bool IsCallAdded(uint64_t conference, uint64_t call);
  // 0 and the number of calls as one byte; -1 unknown conference; -2 null pointer.
  int GetCallCount(uint64_t conference, uint8_t* count);
  // The call is gone: its conference drops it, without an event, hold or leave.
  void HandleCallRemoved(qtx_id call) override;

  // For tests: the driver of a conference (empty when unknown).
  AutoPtr<ConferenceDriver> GetDriver(uint64_t conference);

 private:
  // A call's way out, done after the lock is released.
  struct Leaving {
    uint64_t conference;
    uint64_t call;
    bool hold;
  };
  // With lock_ held: the driver, or empty after logging the unknown id.
  AutoPtr<ConferenceDriver> Lookup(uint64_t conference);
  // Without lock_: where a call's object is (call manager first, then the SIP side).
  void HoldCallById(uint64_t call);
  // Makes the call leave; false when it was no longer in that conference (it ended and its
  // gate reported the leave). A call neither manager knows counts as still in it.
  bool LeaveCall(uint64_t call, uint64_t conference);
  void JoinCall(uint64_t call, uint64_t conference, const AutoPtr<ConferenceDriver>& driver);
  void FinishLeaving(const Leaving& leaving);
  // Runs fn with the call's object under the lock its protocol needs; false when neither
  // manager knows the call.
  template <typename Fn>
  bool WithCall(uint64_t call, Fn&& fn);
  AutoPtr<StreamMixer> LocalMixer();
  int SetCallMute(uint64_t conference, uint64_t call, bool mute);
  // remote: what the local user hears (deaf) rather than what they say (muted).
  int SetLocalMute(uint64_t conference, bool mute, bool remote);

  std::mutex lock_;  // both maps
  std::map<uint64_t, AutoPtr<ConferenceDriver>> conferences_;
  std::map<uint64_t, AutoPtr<ConferenceDriver>> calls_;  // the conference of each call
  SipCallManager* sipCallManager_;  // not owned
  CallManager* callManager_;        // not owned
  AutoPtr<Graph> graph_;            // "ConferenceManager", shared by every driver
  AutoPtr<StreamMixer> localMixer_;  // fixed at construction; empty: the audio manager's
};

}  // namespace qtx::audio
