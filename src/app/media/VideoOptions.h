// CVideoOptions: the camera to use, the capture size and rate, the video bit rate and whether
// video is always accepted (the section "video" of Config.xml, pushed to the engine on apply);
// the owner of the camera list, the camera controller and the local video server, made on the
// first apply; and the camera test, a preview of one camera through the video server.
// Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/PropertyEnum.h"
#include "app/media/Video.h"
#include "app/media/VideoFrameRate.h"

class CVideoDevices;
class CVideoOutgoingStream;
class CVideoServer;
class TAPIMethodContext;

class CVideoOptions : public CPersistent, public CAPIObject, public IResettable {
 public:
  CVideoOptions();
  ~CVideoOptions() override;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;
  // Makes the controller and the server the first time, then pushes size, rate and bit rate
  // to the engine when one of them changed or force is set.
  void Apply(bool force);

  // The camera that will be used: the configured one when it is listed, else the first.
  std::u16string GetCameraDevice() const;
  // Capture width and height, the frame rate and the bit rate as handed on.
  VideoFormat GetCaptureFormat() const;
  bool GetAlwaysAcceptVideo() const { return alwaysAcceptVideo.GetValue(); }
  CVideo* GetVideo() const { return video_.Get(); }
  CVideoServer* GetVideoServer() const { return server_.Get(); }
  CVideoDevices* GetDevices() const { return devices_.Get(); }

  bool StartVideoTest(const std::u16string& camera);
  bool StopVideoTest();

  void APIResetResolution(TAPIMethodContext& context);
  void APIRefreshCameraDevices(TAPIMethodContext& context);
  void APIApply(TAPIMethodContext& context);
  void APIStartVideoTest(TAPIMethodContext& context);
  void APIStopVideoTest(TAPIMethodContext& context);

  CPropertyString cameraDevice;
  TPropertyTextEnum<CPropertyFrameRateStrings, eVideoFPS_tag, (eVideoFPS_tag)0> captureFrameRate;
  CPropertyIntegerBase<int> bitRate;
  CPropertyIntegerBase<int> captureWidth;
  CPropertyIntegerBase<int> captureHeight;
  CPropertyBoolean alwaysAcceptVideo;

 private:
  TRefCountPtr<CVideoOutgoingStream> testStream_;  // while a camera test runs
  int32_t testConsumer_ = 0;
  TRefCountPtr<CVideoDevices> devices_;
  TRefCountPtr<CVideo> video_;
  TRefCountPtr<CVideoServer> server_;
};

CAPIClass* GetVideoOptionsClass(uint64_t typeKey);
