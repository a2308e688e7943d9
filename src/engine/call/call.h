// qtx::Call: the protocol-independent base of every engine call (SIP, and IAX2 and RTSP
// through Call2). It holds the call's identity, parties, codec list, per-call settings
// copied from its account, the stream mixer its media attach to, conference membership and
// the per-call DTMF sender, and it is the call's event gate: every event of the call reaches
// the host through PostEvent. Owned through shared pointers (the call manager keeps calls by
// id); PostEvent and the atomics may be used from any engine thread, the party texts only by
// the protocol side while it builds or receives the call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "engine/audio/audio_interfaces.h"
#include "engine/audio/raw_dump.h"
#include "engine/call/call_recording.h"
#include "engine/audio/dtmf_command.h"
#include "engine/core/object.h"
#include "engine/core/pending_event_list.h"
#include "engine/core/proto_type.h"
#include "engine/video/video_endpoint_factory.h"
#include "sip/base/Data.h"

namespace qtx {

namespace narvio {
struct CallData;
}
class CodecList;
class IEvent;
class User;
enum RTPCollisionState : int;  // engine/rtp/smart_rtp_session.h

// Where the event that announces a call stands. Only Sent has effects: it releases the
// events held back by the call's gate.
enum class EventCallCreated : int32_t {
  NotSent = 0,      // the protocol side has not decided yet
  WaitsStun = 1,    // the media address is still being resolved through STUN
  WaitsPrecon = 2,  // SDP preconditions delay the announcement
  Sent = 3,         // announced; the gate lets everything through
};
// "NotSent", "WaitsStun", "WaitsPrecon", "Sent"; "" for any other value.
const char* EventCallCreatedName(EventCallCreated status);
std::ostream& operator<<(std::ostream& out, EventCallCreated status);

class Call : public audio::DTMFCommandEvent {
 public:
  // Mute flag bits (GetMuteFlags); the derived calls' MuteLocal and MuteRemote write them.
  static constexpr uint32_t kMuteLocal = 1u << 0;           // local mute in force
  static constexpr uint32_t kMuteRemote = 1u << 1;          // remote mute in force
  static constexpr uint32_t kMuteLocalRequested = 1u << 2;  // asked for before the media existed
  static constexpr uint32_t kMuteRemoteRequested = 1u << 3;

  // The user must not be null. direction: 0 incoming, 1 outgoing.
  Call(ProtoType_tag protocol, std::shared_ptr<User> user, int32_t direction);
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // DTMF sender interface: a digit was sent (posts CCallDTMFResult through the gate), and
  // the account's DTMF-autoplay value for the local tone.
  void OnDtmfCommandCompleted(int result) override;
  int GetDtmfAutoplay() override;

  virtual ~Call();

  // Operations a protocol call implements; the base ones log the operation's name with the
  // call id at error level and answer -2 (not supported), except Accept (see there).
  virtual int Hold();
  virtual int Unhold();
  virtual int Ring();
  // Logs and answers 0; every protocol call's Accept runs it as part of accepting.
  virtual int Accept();
  virtual int Hangup(int32_t first, int32_t second);
  virtual int UnattendedTransfer(const char* target);
  virtual int AttendedTransfer(const std::shared_ptr<Call>& other);
  virtual int Refresh(int32_t flags);
  virtual int MuteLocal(int32_t mute);
  virtual int MuteRemote(int32_t mute);
  virtual int SendDTMF(int32_t digit);

  // Recording into a WAV or MP3 file (call_recording.cpp); 0, or -2 (-1 for a file that
  // cannot be made, whose reason follows as a CCallRecordingFailure, as for a write that
  // fails later). Format (optional), open, start, stop (start again resumes), close; the
  // call's destruction closes too.
  virtual int OpenRecording(const std::string& fileName, audio::eCallRecording_tag type);
  virtual int CloseRecording();
  virtual int StartRecording();
  virtual int StopRecording();
  // Applies at the next open; any value is stored, one that names no writer opens none.
  virtual int SetRecordingFormat(eCallRecordingFormat_tag format);

  virtual RTPCollisionState GetRtpCollisionState();
  virtual audio::eStreamMixType_tag GetMixType();
  // Stores the type; protocol calls also hand it to their streams. Answers 0.
  virtual int SetMixType(audio::eStreamMixType_tag type);
  // Re-attach the call's audio streams to GetStreamMixer(); called after the mixer changed
  // by JoinConference and LeaveConference.
  virtual void OnMixerChanged() = 0;
  // The protocol call attaches GetRecorder() to its audio stream with GetRecordingType(), or
  // detaches it; called with GetMutex() held, so they must not call the recording operations.
  virtual void onRecordingStarted() = 0;
  virtual void onRecordingStopped() = 0;

  // ---- identity and parties ----
  qtx_id GetCallId() const { return callId_; }
  ProtoType_tag GetProtocol() const { return protocol_; }
  int32_t GetDirection() const { return direction_; }
  std::shared_ptr<User> GetUser() const { return user_; }
  qtx_id GetUserId() const;

  const sip::Data& GetRemoteName() const { return remoteName_; }
  void SetRemoteName(const sip::Data& name) { remoteName_ = name; }
  const sip::Data& GetRemoteUser() const { return remoteUser_; }
  void SetRemoteUser(const sip::Data& user) { remoteUser_ = user; }
  const sip::Data& GetRemoteHost() const { return remoteHost_; }
  void SetRemoteHost(const sip::Data& host) { remoteHost_ = host; }
  const sip::Data& GetCalledUser() const { return calledUser_; }
  void SetCalledUser(const sip::Data& user) { calledUser_ = user; }

  // The reference itself, so that a protocol call can put the negotiated list in its place.
  AutoPtr<CodecList>& GetCodecList() { return codecList_; }
  bool HasCodecList() const;

  uint32_t GetMuteFlags() const { return muteFlags_.load(); }
  bool IsLocalMuted() const { return (muteFlags_.load() & kMuteLocal) != 0; }
  bool IsRemoteMuted() const { return (muteFlags_.load() & kMuteRemote) != 0; }
  bool IsLocalMuteRequested() const { return (muteFlags_.load() & kMuteLocalRequested) != 0; }
  bool IsRemoteMuteRequested() const { return (muteFlags_.load() & kMuteRemoteRequested) != 0; }

  bool GetMusicService() const { return musicService_.load(); }
  int SetMusicService(bool enabled);

  // The mixer the call's audio streams register with: the audio manager's main mixer, or the
  // conference's while the call is in one.
  AutoPtr<audio::StreamMixer> GetStreamMixer() const;
  // Where the call's video streams take their endpoint from; none until the protocol call
  // sets one (a SIP call the single factory), a conference's while the call is in one.
  AutoPtr<VideoEndpointFactory> GetVideoEndpointFactory() const;
  void SetVideoEndpointFactory(const AutoPtr<VideoEndpointFactory>& factory);

  // ---- events ----
  // The call's event gate; takes ownership of the event (null is ignored). Events are held
  // until the call has been announced; only the first call-ending event gets through, and a
  // call still in a conference first reports that it left it.
  void PostEvent(IEvent* event);
  // The gate's list itself, for the call's media objects, which post into it directly.
  PendingEventList& GetPendingEvents() { return pendingEvents_; }
  void SetEventCallCreatedStatus(EventCallCreated status);
  EventCallCreated GetEventCallCreatedStatus() const { return createdStatus_.load(); }
  bool IsEnded() const { return ended_.load(); }

  // ---- conference ----
  // Called by the audio conference manager. Both answer 0. Joining takes the conference's
  // mixer and video endpoint factory; leaving puts back the main mixer and the single factory.
  int JoinConference(int64_t conferenceId, const AutoPtr<audio::StreamMixer>& mixer,
                     const AutoPtr<VideoEndpointFactory>& videoFactory);
  int LeaveConference();
  int64_t GetConferenceId() const { return conferenceId_.load(); }
  // True only while the call is in the conference with this id.
  bool IsInConference(int64_t conferenceId) const;

  // One line for the log: "Call <address>, callId= <id>".
  friend std::ostream& operator<<(std::ostream& out, const Call& call);

 protected:
  std::mutex& GetMutex() { return mutex_; }
  // For the derived calls' MuteLocal and MuteRemote.
  void SetMuteFlags(uint32_t bits) { muteFlags_.fetch_or(bits); }
  void ClearMuteFlags(uint32_t bits) { muteFlags_.fetch_and(~bits); }
  audio::DTMFCommand* GetDtmfSender() const { return dtmfSender_.get(); }
  // For the recording hooks, under GetMutex().
  const AutoPtr<audio::RawDump>& GetRecorder() const { return recorder_; }
  int32_t GetRecordingType() const { return recordingType_; }
  // The recorder is being fed (a protocol call re-creating its stream hands it on).
  bool IsRecordingStarted() const { return recordingStarted_; }

 private:
  // Logs "<operation>: callId= <id>" at error level and answers -2.
  int NotSupported(const char* operation) const;
  void SwapStreamMixer(const AutoPtr<audio::StreamMixer>& mixer, const AutoPtr<VideoEndpointFactory>& videoFactory);
  // The transcription service's record of this call, sent only once the service is in use.
  void ReportCall(void (*fill)(Call& call, narvio::CallData& data));
  // Tells the host why the recording file failed (any thread).
  void ReportRecordingFailure(const std::string& failure, const char* function);

  const ProtoType_tag protocol_;
  const int32_t direction_;  // 0 incoming, 1 outgoing
  const qtx_id callId_;      // from the engine-wide object id counter
  std::mutex mutex_;         // the five recording fields below
  std::string recordingFileName_;
  AutoPtr<audio::RawDump> recorder_;   // present while the file is open
  int32_t recordingType_ = 255;        // eCallRecording_tag; 255 while closed
  bool recordingStarted_ = false;      // the recorder is being fed
  int32_t recordingFormat_ = E_RECORDING_FMT_WAV;  // the writer of the next open
  const std::shared_ptr<User> user_;  // the account that owns the call
  sip::Data remoteName_;     // display name of the remote party
  sip::Data remoteUser_;     // user part of the remote party
  sip::Data remoteHost_;     // host (or user@host[:port]) of the remote party
  sip::Data calledUser_;     // local user part the call was addressed to
  AutoPtr<CodecList> codecList_;  // clone of the account's list, later the negotiated one
  const RTPCollisionState collisionState_;
  std::atomic<audio::eStreamMixType_tag> mixType_;
  mutable std::mutex mixerMutex_;          // the mixer and factory are swapped by the conference manager
  AutoPtr<audio::StreamMixer> streamMixer_;
  AutoPtr<VideoEndpointFactory> videoFactory_;
  std::atomic<uint32_t> muteFlags_{0};
  PendingEventList pendingEvents_;         // events held back by the gate, owned
  std::atomic<EventCallCreated> createdStatus_{EventCallCreated::NotSent};
  std::atomic<bool> musicService_;
  std::atomic<int64_t> conferenceId_{-1};  // -1: in no conference
  std::atomic<bool> ended_{false};         // the first call-ending event was posted
  AutoPtr<audio::DTMFCommand> dtmfSender_; // per-call digit queue; reports to this call
};

}  // namespace qtx
