// The audio and video media an RTSP call plays: each picks its medium out of the DESCRIBE
// answer's description against the call's codecs of its kind, resolves the medium's control
// URL against the base, binds a local RTP port (announced by the call in SETUP) and receives
// on it: audio into an RtpStream joining the call's stream mixer, video into a VideoStream
// whose pictures go to a video endpoint and on to the application. No lock of their own: the
// call runs every operation under its call mutex.
#pragma once

#include <memory>

#include "engine/audio/audio_interfaces.h"
#include "engine/call/media.h"
#include "engine/codec/codec_list.h"
#include "engine/core/api_types.h"
#include "engine/net/socket_address.h"
#include "engine/rtp/rtp_stream.h"
#include "engine/rtsp/rtsp_sdp.h"
#include "engine/rtsp/rtsp_url.h"
#include "engine/video/stream/video_stream.h"
#include "engine/video/video_endpoint.h"
#include "engine/video/video_endpoint_factory.h"

namespace qtx {

class PendingEventList;

class RtspMedia : public Media {
 public:
  RtspMedia(PendingEventList* events, int64_t callId);
  ~RtspMedia() override;

  virtual bool Start() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
  virtual bool Stop() = 0;
  virtual void SetCollisionState(int state) = 0;

  // Picks the medium and resolves its control URL; false when no medium of this kind fits.
  bool SelectMedium(const RtspUrl& base, const RtspSdp& description);

  const std::shared_ptr<RtspSdp::Medium>& Selected() const { return selected_; }
  const RtspUrl& ControlUrl() const { return controlUrl_; }
  const RtspUrl& BaseUrl() const { return baseUrl_; }
  const SocketAddress& LocalAddress() const { return local_; }
  CodecList* Codecs() const { return codecs_.get(); }

 protected:
  // The local address towards the wildcard of the preferred family, and a socket bound on a
  // free port of the RTP range (written into the address); -1 without one. The port after it,
  // which SETUP announces for RTCP, is held too when the range gives it.
  int BindLocal(SocketAddress& wildcard);
  // RTPCollisionState values of 3 and above are 1.
  static RTPCollisionState CollisionState(int state);

  PendingEventList* events_;  // the call's, not owned
  const int64_t callId_;
  AutoPtr<CodecList> codecs_;  // copies of the call's profiles of this kind
  std::shared_ptr<RtspSdp::Medium> selected_;
  RtspUrl baseUrl_;
  RtspUrl controlUrl_;
  SocketAddress local_;
  int rtcpSocket_ = -1;  // holds the announced RTCP port (the RTP port + 1), or -1
};

class RtspAudioMedia : public RtspMedia {
 public:
  RtspAudioMedia(PendingEventList* events, int64_t callId, CodecList* callCodecs, audio::StreamMixer* mixer);
  ~RtspAudioMedia() override;

  int GetType() const override { return kAudio; }
  int Mute(int direction) override;
  int Unmute(int direction) override;
  bool Start() override;
  bool Pause() override;
  bool Resume() override;
  bool Stop() override;
  void SetCollisionState(int state) override;
  void SetStreamMixer(audio::StreamMixer* mixer);

  const std::shared_ptr<RtpStream>& Stream() const { return stream_; }

 private:
  std::shared_ptr<RtpStream> stream_;
  AutoPtr<audio::StreamMixer> mixer_;
};

class RtspVideoMedia : public RtspMedia {
 public:
  RtspVideoMedia(PendingEventList* events, int64_t callId, CodecList* callCodecs, qtx_slot videoCallback);
  ~RtspVideoMedia() override;

  int GetType() const override { return kVideo; }
  int Mute(int) override { return -2; }
  int Unmute(int) override { return -2; }
  bool Start() override;
  bool Pause() override;
  bool Resume() override;
  bool Stop() override;
  void SetCollisionState(int state) override;

  VideoStream* Stream() const { return stream_.get(); }
  VideoEndpointInt* Endpoint() const { return endpoint_.get(); }

 private:
  AutoPtr<VideoStream> stream_;
  VideoEndpointFactory* factory_;  // the process-wide single factory
  AutoPtr<VideoEndpointInt> endpoint_;
  qtx_slot videoCallback_;
};

}  // namespace qtx
