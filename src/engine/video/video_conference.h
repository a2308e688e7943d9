// The video side of one audio conference: the endpoint factory of every call in it. The first
// call to ask becomes the active leg, around the application's endpoint; later calls get
// passive legs. Each local camera frame is mixed with every leg's latest picture into one
// mosaic, which goes to the application's display and to every leg's encoder. Created by the
// conference driver; reference counted. Endpoints are made on the threads that set up calls'
// video, the mosaic on the thread that hands in camera frames; one mutex guards the legs and
// the mixer's inputs between them.
#pragma once

#include <map>
#include <mutex>

#include "engine/video/video_endpoint.h"
#include "engine/video/video_endpoint_factory.h"
#include "engine/video/video_mixer.h"

namespace qtx {

class VideoConference : public virtual VideoEndpointFactory, public PictureSink, public BaseObject {
 public:
  // The first call's leg: the application's display and camera go through it.
  class ActiveEndpoint : public virtual VideoEndpointInt, public BaseObject {
   public:
    ActiveEndpoint(VideoEndpoint* application, VideoConference* conference);

    int SendRawFrame(int width, int height, const uint8_t* data, int length) override;
    int SendI420Frame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                      int u_stride, int v_stride) override;
    int ResetSink(const CIFResolution& size, int bitrate) override;
    int Hold() override { return application_->Hold(); }
    int Unhold() override { return application_->Unhold(); }
    int NotifyStarted() override { return application_->NotifyStarted(); }
    int NotifyStopped() override { return application_->NotifyStopped(); }
    int SetOwnerId(int64_t owner) override { return application_->SetOwnerId(owner); }
    int SetVideoFrameCbk(qtx_slot callback) override { return application_->SetVideoFrameCbk(callback); }
    int SetVideoFrameCbk2(void* callback, void* user_data) override {
      return application_->SetVideoFrameCbk2(callback, user_data);
    }
    int SetVideoFrameRawCbk(void* callback, void* user_data) override {
      return application_->SetVideoFrameRawCbk(callback, user_data);
    }
    int SetReportedCodec(int codec_id) override { return application_->SetReportedCodec(codec_id); }
    int Connect(VideoSink* sink) override;
    int Start() override { return application_->Start(); }
    int Stop() override { return application_->Stop(); }
    int ResetEncoder(const CIFResolution& size, int bitrate) override {
      return application_->ResetEncoder(size, bitrate);
    }

    AutoPtr<VideoSink> GetConnectedSink() const;
    void SetConference(VideoConference* conference);
    VideoEndpoint* Application() const { return application_.get(); }

   protected:
    ~ActiveEndpoint() override = default;

   private:
    AutoPtr<VideoEndpoint> application_;
    AutoPtr<VideoSink> local_pin_;   // first mixer input: the local camera picture
    AutoPtr<VideoSink> remote_pin_;  // second: the active call's decoded picture
    mutable std::mutex mutex_;       // guards sink_ and conference_
    AutoPtr<VideoSink> sink_;        // the active call's video stream
    VideoConference* conference_;    // not owned; null once the conference is gone
  };

  // A later call's leg: its decoded pictures go into its mixer input, the mosaic to its sink.
  class PassiveEndpoint : public virtual VideoEndpointInt, public BaseObject {
   public:
    explicit PassiveEndpoint(VideoConference* conference);

    int SendRawFrame(int width, int height, const uint8_t* data, int length) override;
    int SendI420Frame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                      int u_stride, int v_stride) override;
    int ResetSink(const CIFResolution& size, int bitrate) override;
    int Hold() override { return 0; }
    int Unhold() override { return 0; }
    int NotifyStarted() override { return 0; }
    int NotifyStopped() override { return 0; }
    int SetOwnerId(int64_t owner) override;
    int SetVideoFrameCbk(qtx_slot) override { return 0; }
    int SetVideoFrameCbk2(void*, void*) override { return 0; }
    int SetVideoFrameRawCbk(void*, void*) override { return 0; }
    int SetReportedCodec(int) override { return 0; }
    int Connect(VideoSink* sink) override;
    int Start() override { return 0; }
    int Stop() override { return 0; }
    int ResetEncoder(const CIFResolution&, int) override { return 0; }

    AutoPtr<VideoSink> GetConnectedSink() const;
    void SetConference(VideoConference* conference);
    int64_t Owner() const;

   protected:
    ~PassiveEndpoint() override = default;

   private:
    mutable std::mutex mutex_;  // guards owner_, sink_ and conference_
    int64_t owner_ = -1;
    AutoPtr<VideoSink> pin_;       // its mixer input
    AutoPtr<VideoSink> sink_;      // the call's video stream
    VideoConference* conference_;  // not owned; null once the conference is gone
  };

  VideoConference();

  int CreateEndpoint(int64_t owner, AutoPtr<VideoEndpointInt>& out) override;
  // A local camera frame: mixed with every leg's picture and sent on.
  int SendRawFrame(int width, int height, const uint8_t* data, int length) override;
  int SendI420Frame(int, int, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int) override { return 0; }
  int ResetSink(const CIFResolution&, int) override { return 0; }

  size_t MixerInputs() const;
  int MixerGrid() const;

 protected:
  ~VideoConference() override;

 private:
  // A new mixer input; called by the legs' constructors under mutex_.
  AutoPtr<VideoSink> AddPinLocked();

  mutable std::mutex mutex_;  // guards the legs and the mixer's inputs
  std::mutex mix_mutex_;      // one mosaic at a time: the output picture is read after the mix
  int64_t active_owner_ = -1;
  AutoPtr<VideoEndpoint> application_;
  AutoPtr<ActiveEndpoint> active_;
  std::map<uint64_t, AutoPtr<PassiveEndpoint>> passive_;  // by owner id, ascending
  AutoPtr<VideoMixer> mixer_;
};

}  // namespace qtx
