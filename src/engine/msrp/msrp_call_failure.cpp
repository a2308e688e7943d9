// The step that continues an outgoing file offer once the digest thread has hashed the file,
// or fails the call when it could not. A call command: runs on the timer queue's worker under
// the MSRP manager's lock, only while the call is still registered.
#include "engine/msrp/digest_thread.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"

namespace qtx {
namespace {

constexpr int kFailedToCreateMediaStreams = 29;
constexpr int kErrorReadingFile = 50;

}  // namespace

void MsrpCall::OnDigestReady() {
  // A hang-up or failure while the thread ran has already moved the call on (and joined it).
  if (m_State != outgoing_file_digest || m_DigestThread == nullptr) return;
  m_DigestThread->join();
  if (m_DigestThread->GetResult() != 0) {
    MSRPM_LOG(kDebug, "Failed to digest " << m_DigestThread->GetPath());
    FailOutputQueue(kErrorReadingFile, __FILE__, __LINE__, "OnDigestReady");
    m_Manager->Graylist(m_ContactId, 0);
    NormalCleanup();
    return;
  }
  m_FileMedium.SetHashType(m_DigestThread->GetDigestType());
  m_FileMedium.selector.hash = m_DigestThread->GetDigest();
  m_DigestThread.reset();
  Transition(outgoing_file_session_create);
  if (CreateSession() != 0) {
    MSRPM_LOG(kDebug, "Failed to CreateSession");
    FailOutputQueue(kFailedToCreateMediaStreams, __FILE__, __LINE__, "OnDigestReady");
    m_Manager->Graylist(m_ContactId, 0);
    NormalCleanup();
  }
}

}  // namespace qtx
