// The engine call of an RTSP account: it plays a server's presentation (RFC 2326) as a
// receive-only call. Dialling drives one RtspClient through OPTIONS, DESCRIBE, a SETUP and a
// PLAY per selected medium; an OPTIONS every 30 s keeps the server's session alive; hanging up
// sends TEARDOWN. Entered from the engine entries' thread, the client's thread (the handler
// operations) and the timer queue's (the keep-alive), each under the call's mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/call/call2.h"
#include "engine/rtsp/rtsp_client.h"
#include "engine/rtsp/rtsp_url.h"

namespace qtx {

class RtspAudioMedia;
class RtspManager;
class RtspMedia;
class RtspVideoMedia;

class RtspCall : public Call2, public RtspHandler, public std::enable_shared_from_this<RtspCall> {
 public:
  enum State : int {
    kNone = 0,
    kIdle = 1,
    kOptions = 2,
    kDescribe = 3,
    kSetupAudio = 4,
    kSetupVideo = 5,
    kPlayAudio = 6,
    kPlayVideo = 7,
    kPlaying = 8,
    kKeepAlive = 9,
    kTearingDown = 11,
    kClosePending = 12,
    kClosed = 13,
  };
  static constexpr uint64_t kKeepAliveMs = 30000;
  // Runs `task` after `delayMs` under `owner` on the timer queue (tests put their own in its place).
  using KeepAliveScheduler = std::function<void(std::function<void()> task, uint64_t owner, uint64_t delayMs)>;

  // client: the account's verified connection, or empty (the first dial makes one).
  RtspCall(RtspManager* manager, std::shared_ptr<User> user, int32_t direction, std::shared_ptr<RtspClient> client);
  ~RtspCall() override;

  // Call
  int Hold() override;
  int Unhold() override;
  int Ring() override;
  int Accept() override;
  int Hangup(int32_t first, int32_t second) override;
  int UnattendedTransfer(const char* target) override;
  int AttendedTransfer(const std::shared_ptr<Call>& other) override;
  int SendDTMF(int32_t digit) override;
  int SetMixType(audio::eStreamMixType_tag type) override;
  void OnMixerChanged() override;
  void onRecordingStarted() override;
  void onRecordingStopped() override;
  int StartRecording() override;

  // Call2
  int AddMedia(const std::shared_ptr<Media>& media) override;
  int Dial(const char* destination) override;
  int TransferAccept(qtx_id& newCall) override;
  int TransferReject() override;
  std::shared_ptr<Media> GetMedia() override;

  // RtspHandler, on the client's thread.
  void OnSuccess(RtspClient* client, const RtspMessage& reply) override;
  void OnFailure(RtspClient* client, const RtspMessage& reply) override;
  void OnTimeout(RtspClient* client) override;
  void OnLocalFailure(RtspClient* client, int curlCode, const char* text) override;

  // The keep-alive task, on the timer queue's thread.
  void KeepAlive();

  State GetState();
  void SetKeepAliveScheduler(KeepAliveScheduler scheduler);
  // Observers for tests.
  std::shared_ptr<RtspClient> Client();
  std::shared_ptr<RtspAudioMedia> AudioMedia();
  std::shared_ptr<RtspVideoMedia> VideoMedia();
  const RtspUrl& Url() const { return url_; }

  friend std::ostream& operator<<(std::ostream& out, const RtspCall& call);

 private:
  void SetState(State state);
  int CreateMedia();
  void EnsureClient();
  void HandleDescribe(const RtspMessage& reply);
  int SetupMedia(RtspMedia& media);
  // Queues the PLAY of the media; false when the client refused it.
  bool Play(RtspMedia& media);
  void ScheduleKeepAlive();
  void Close(int reason);
  void Teardown();
  void Fail(int code);
  int LocalError(int number, const char* function);
  // Whether a URL from the server's reply stays on the host and port the call dialled; the
  // account's credentials would follow it anywhere else.
  bool OnServer(const RtspUrl& url);
  // A medium is set up and played only once its stream runs: a selected medium whose stream
  // did not start would announce a port nobody listens on.
  bool AudioStarted() const;
  bool VideoStarted() const;

  std::recursive_mutex mutex_;  // every field below
  State state_ = kNone;
  RtspManager* manager_;  // not owned
  std::shared_ptr<RtspClient> client_;
  RtspUrl url_;      // the dialled destination, resolved against the account's base URL
  RtspUrl baseUrl_;  // the base of the DESCRIBE reply
  std::shared_ptr<RtspAudioMedia> audio_;
  std::shared_ptr<RtspVideoMedia> video_;
  bool aggregate_ = false;  // the media are played as one presentation
  uint64_t timerOwner_ = 0;
  KeepAliveScheduler scheduler_;
};

}  // namespace qtx
