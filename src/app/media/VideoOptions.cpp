// The video options, their camera test and their API class.

#include "app/media/VideoOptions.h"

#include <memory>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/glue/GlueFunctions.h"
#include "app/media/VideoDevices.h"
#include "app/media/VideoServer.h"

namespace {

constexpr char kSource[] = "V:APP";
constexpr int64_t kFramesPerSecond[] = {5, 15, 30};
// What the engine gets on top of the configured bit rate.
constexpr int kBitRateAllowance = 65536;

int64_t FramesPerSecond(eVideoFPS_tag index) {
  return index >= 0 && index <= 2 ? kFramesPerSecond[index] : 0;
}

void FireVideoStream(std::vector<CVariant> arguments) {
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackVideoStream, arguments);
}

}  // namespace

const TEnumTuples& CPropertyFrameRateStrings::ENUMTuples() {
  static const TEnumTuples table = {
      {u"5fps", EVIDEO_FRAME_RATE_5}, {u"15fps", EVIDEO_FRAME_RATE_15}, {u"30fps", EVIDEO_FRAME_RATE_30}};
  return table;
}

CVideoOptions::CVideoOptions()
    : CAPIObject(GetVideoOptionsClass(APITypeKey<CVideoOptions>())), bitRate(0), captureWidth(0), captureHeight(0),
      devices_(MakeCounted<CVideoDevices>()) {
  Reset();
  AttachModifiedListeners();
}

CVideoOptions::~CVideoOptions() {
  StopVideoTest();
  server_.Reset();  // its streams are gone by now
  video_.Reset();
  devices_.Reset();
}

void CVideoOptions::Persist(PropertyBag& bag, bool save) {
  cameraDevice.Persist(bag, u"camera_device", save, false);
  captureWidth.Persist(bag, u"capture_width", save, false);
  captureHeight.Persist(bag, u"capture_height", save, false);
  captureFrameRate.Persist(bag, u"capture_fps", save, false);
  bitRate.Persist(bag, u"bit_rate", save, false);
  alwaysAcceptVideo.Persist(bag, u"always_accept_video", save, false);
  CPersistent::Persist(bag, save);
}

void CVideoOptions::Reset() {
  cameraDevice.Reset();
  captureWidth = CPropertyIntegerBase<int>(640);
  captureHeight = CPropertyIntegerBase<int>(480);
  captureFrameRate = EVIDEO_FRAME_RATE_5;
  bitRate = CPropertyIntegerBase<int>(256000);
  alwaysAcceptVideo = CPropertyBoolean(false);
}

void CVideoOptions::Apply(bool force) {
  if (!video_) {
    try {
      video_ = MakeCounted<CVideo>(devices_.Get());
    } catch (const CVideo::InitializationException& e) {
      LogApp(kSource, __LINE__, eLogLevelError, e.GetMessage());
    }
  }
  if (video_ && !server_) {
    try {
      server_ = MakeCounted<CVideoServer>(video_.Get());
    } catch (const CVideoServer::InitializationException& e) {
      LogApp(kSource, __LINE__, eLogLevelError, e.GetMessage());  // calls and the test report it as not available
    }
  }
  // Every flag is read and cleared on every call, so that one change is pushed once.
  bool changed = cameraDevice.ResetModified();
  changed = captureFrameRate.ResetModified() || changed;
  changed = captureWidth.ResetModified() || changed;
  changed = captureHeight.ResetModified() || changed;
  changed = bitRate.ResetModified() || changed;
  if (!changed && !force) return;
  LogApp(kSource, __LINE__, eLogLevelDebug, u"Video options. Set video options.");
  const VideoFormat format = GetCaptureFormat();
  XWrapperImp::ResetVideoResolution();
  XWrapperImp::SetVideoResolution(format.width, format.height, static_cast<uint64_t>(format.fps));
  XWrapperImp::SetVideoBitrate(static_cast<int32_t>(format.bps));
}

std::u16string CVideoOptions::GetCameraDevice() const {
  if (!video_ || devices_->IsEmpty()) return {};
  for (const auto& device : *devices_)
    if (device->GetName() == cameraDevice.GetValue()) return cameraDevice.GetValue();
  return devices_->GetAt(0)->GetName();
}

VideoFormat CVideoOptions::GetCaptureFormat() const {
  return VideoFormat(captureWidth.GetValue(), captureHeight.GetValue(),
                     static_cast<int32_t>(FramesPerSecond(captureFrameRate.GetValue())),
                     static_cast<int64_t>(bitRate.GetValue()) + kBitRateAllowance);
}

bool CVideoOptions::StartVideoTest(const std::u16string& camera) {
  if (!server_) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Failed to start video test because the video server is not available.");
    return false;
  }
  if (testStream_) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Failed to start video test because it is already started.");
    return false;
  }
  try {
    testStream_ = server_->GetOutgoingStream(camera, GetCaptureFormat(), nullptr, false);
  } catch (const qtx::exception::Base& e) {  // the camera does not start or cannot move to this format
    FireVideoStream({CVariant(u"test_failed")});
    LogApp(kSource, __LINE__, eLogLevelError, e.GetMessage());
    return false;
  }
  testConsumer_ = testStream_->AddFrameRecord();
  const std::u16string url = Concat(u"http://localhost:", server_->GetPort(), u"/user=", testConsumer_);
  FireVideoStream({CVariant(u"test_started"), CVariant(u""), CVariant(url), CVariant(captureWidth.GetValue()),
                   CVariant(captureHeight.GetValue())});
  return true;
}

bool CVideoOptions::StopVideoTest() {
  if (!testStream_) return false;
  testStream_->RemoveFrameRecord(testConsumer_);
  testStream_.Reset();
  FireVideoStream({CVariant(u"test_stopped")});
  return true;
}

void CVideoOptions::APIResetResolution(TAPIMethodContext&) {
  captureWidth = CPropertyIntegerBase<int>(640);
  captureHeight = CPropertyIntegerBase<int>(480);
}

void CVideoOptions::APIRefreshCameraDevices(TAPIMethodContext& context) {
  if (video_) video_->RefreshDevices();
  context.result = CVariant(video_ ? 0 : 1);
}

void CVideoOptions::APIApply(TAPIMethodContext&) { Apply(false); }

void CVideoOptions::APIStartVideoTest(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
  context.result = CVariant(StartVideoTest(context.arguments[0].GetText()) ? 0 : 1);
}

void CVideoOptions::APIStopVideoTest(TAPIMethodContext& context) { context.result = CVariant(StopVideoTest() ? 0 : 1); }

CAPIClass* GetVideoOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CVideoOptions;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"devices", NewReadOnlyAccessor<C>([](C& o) { return CVariant(o.GetDevices()); }));
    c->AddProperty(u"cameraDevice", new CAccessorCustom<C>(
                                        [](C& o, TAPIGetterContext& context) {
                                          context.result = CVariant(o.GetCameraDevice());
                                          return true;
                                        },
                                        [](C& o, TAPISetterContext& context) {
                                          o.cameraDevice = CPropertyString(context.value.GetText());
                                          return true;
                                        }));
    c->AddProperty(u"captureWidth", new CAccessorBasic<C, CPropertyIntegerBase<int>>(&C::captureWidth));
    c->AddProperty(u"captureHeight", new CAccessorBasic<C, CPropertyIntegerBase<int>>(&C::captureHeight));
    c->AddProperty(u"captureFrameRate", new CAccessorBasic<C, decltype(C::captureFrameRate)>(&C::captureFrameRate));
    c->AddProperty(u"bitRate", new CAccessorBasic<C, CPropertyIntegerBase<int>>(&C::bitRate));
    c->AddProperty(u"alwaysAcceptVideo", new CAccessorBasic<C, CPropertyBoolean>(&C::alwaysAcceptVideo));
    c->AddMethod(u"resetResolution", new CMethod<C>(&C::APIResetResolution));
    c->AddMethod(u"refreshCameraDevices", new CMethod<C>(&C::APIRefreshCameraDevices));
    c->AddMethod(u"apply", new CMethod<C>(&C::APIApply));
    c->AddMethod(u"startVideoTest", new CMethod<C>(&C::APIStartVideoTest));
    c->AddMethod(u"stopVideoTest", new CMethod<C>(&C::APIStopVideoTest));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}
