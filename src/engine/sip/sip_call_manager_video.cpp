// The engine-wide video defaults held by the SIP call manager (sip_call_manager.h). The
// host may change them at any time; a call copies them when it adds video, so a change
// reaches the next video stream, not the running ones.
#include "engine/sip/sip_call_manager.h"

namespace qtx {

int SipCallManager::SetVideoCallback(qtx_slot callback) {
  std::lock_guard lock(m_Mutex);
  m_VideoCallback = callback;
  return 0;
}

int SipCallManager::SetVideoResolution(const CIFResolution& resolution) {
  std::lock_guard lock(m_Mutex);
  m_VideoResolution = resolution;
  return 0;
}

int SipCallManager::SetVideoBitrate(int bitsPerSecond) {
  std::lock_guard lock(m_Mutex);
  m_VideoBitrate = bitsPerSecond;
  return 0;
}

qtx_slot SipCallManager::GetVideoCallback() {
  std::lock_guard lock(m_Mutex);
  return m_VideoCallback;
}

CIFResolution SipCallManager::GetVideoResolution() {
  std::lock_guard lock(m_Mutex);
  return m_VideoResolution;
}

int SipCallManager::GetVideoBitrate() {
  std::lock_guard lock(m_Mutex);
  return m_VideoBitrate;
}

}  // namespace qtx
