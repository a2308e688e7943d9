// The SIP call manager's share of MSRP (sip_call_manager.h): the MSRP manager's start once
// DUM exists, the listening port entry and the file transfers' poll. Host threads, under
// m_Mutex; InitMsrp runs in the constructor, before the SIP thread starts.
#include "engine/sip/sip_call_manager.h"

#include "engine/msrp/msrp_call.h"
#include "engine/sip/sip_log.h"

namespace qtx {

void SipCallManager::InitMsrp() {
  m_Msrp.SetDum(&m_Dum);
  // No certificate store serves MSRP yet: the TLS listener stays closed until one does.
  m_Msrp.SetSecurityHandler(nullptr);
  m_Msrp.Init();
  m_InviteHandlers.Register("MSRP", "MsrpManager", &MsrpCall::IsMsrpInvite, &m_Msrp);
  m_ComponentHooks.Add("MSRP", {[this](sip::FdSet& fds) { m_Msrp.BuildFdSet(fds); },
                                [this](sip::FdSet& fds) { m_Msrp.Process(fds); },
                                [this](uint64_t userId) { m_Msrp.TerminateAllCalls(static_cast<int64_t>(userId)); }});
}

int SipCallManager::SetMsrpTcpPort(int port) {
  SCM_REQUIRE_INITIALIZED("SetMsrpTcpPort", -7);
  std::lock_guard lock(m_Mutex);
  SCM_LOG(kDebug, "SetMsrpTcpPort " << port);
  return m_Msrp.SetTcpPort(port);
}

void SipCallManager::PollEvents() {
  if (m_Initialized.load() == 0) return;
  std::lock_guard lock(m_Mutex);
  m_Msrp.PollEvents();
}

}  // namespace qtx
