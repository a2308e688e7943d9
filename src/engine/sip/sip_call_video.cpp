// Video control of a SIP call (sip_call.h): adding video (resolution, bit rate, frame
// delivery and the local video address of the future stream), removing it, the per-call
// frame callbacks, and the failure path of the video stream's creation. SIP thread or an
// engine entry, under the manager's mutex.
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"

namespace qtx {

void SipCall::AddVideo(const CIFResolution& resolution, int bitrate, qtx_slot callback, bool localOffer) {
  m_VideoWanted = true;
  m_VideoResolution = resolution;
  m_VideoBitrate = bitrate;
  m_VideoCallback = callback;
  m_RtpProfileType[kMediaVideo] &= ~(kProfilePlainOff | kProfileFeedbackOff);
  if (NetworkHelper::IsAnyAddress(m_LocalVideoAddr)) {
    SetVideoLocalAddr(SourceTowardsServer(), true, true);
  } else {
    SCM_LOG(kError, "AddVideo: Adding video while already having set VideoLocalAddr! Something is odd! Please report "
                    "the case!!!");
  }
  m_VideoOfferPending = !localOffer;
}

void SipCall::RemoveVideo() {
  SCM_LOG(kInfo, "RemoveVideo: " << static_cast<const void*>(this));
  DestroyVideoStream(true);
  ResetVideoLocalAddr(true);
  m_VideoWanted = false;
  m_VideoOfferPending = false;
}

int SipCall::SetVideoFrameIYUVCallback(void* callback, void* context) {
  m_VideoFrameIYUVCallback = callback;
  m_VideoFrameIYUVContext = context;
  if (m_VideoEndpoint) m_VideoEndpoint->SetVideoFrameCbk2(callback, context);
  return 0;
}

int SipCall::SetVideoFrameRawCallback(void* callback, void* context) {
  m_VideoFrameRawCallback = callback;
  m_VideoFrameRawContext = context;
  if (m_VideoEndpoint) m_VideoEndpoint->SetVideoFrameRawCbk(callback, context);
  return 0;
}

int SipCall::OnCreateVideoStreamFailed(int result, const char* reason) {
  ReportStreamFailure(kMediaVideo, "operator()", reason);
  m_VideoStream.reset();
  return result;
}

}  // namespace qtx
