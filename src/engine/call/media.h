// qtx::Media: the base of the media object an IAX2 or RTSP call carries its audio with
// (call2.h). The call mutes and unmutes one side of it at a time.
#pragma once

namespace qtx {

class Media {
 public:
  // Which side Mute and Unmute act on.
  static constexpr int kSending = 0;    // the local microphone
  static constexpr int kReceiving = 1;  // the remote party's audio

  // What GetType answers.
  static constexpr int kAudio = 0;
  static constexpr int kVideo = 1;

  virtual ~Media() = default;
  // kAudio or kVideo; a call's media are audio unless they say otherwise.
  virtual int GetType() const { return kAudio; }
  // 0 on success.
  virtual int Mute(int direction) = 0;
  virtual int Unmute(int direction) = 0;
};

}  // namespace qtx
