// The engine's dialog usage manager as the presence publisher uses it (SipPublisher::Dum):
// publications at the account's address of record with a PIDF document of one tuple. SIP
// thread or a host thread, the SIP call manager's mutex held, except Post.
#pragma once

#include "engine/sip/sip_inversion_interfaces.h"
#include "engine/sip/sip_publisher.h"
#include "sip/dum/DialogUsageManager.h"

namespace qtx {

class DumPublications : public SipPublisher::Dum {
 public:
  DumPublications(sip::DialogUsageManager& dum, SipInversionInterfaces* owner) : m_Dum(dum), m_Owner(owner) {}
  std::unique_ptr<sip::Contents> MakePidf(uint64_t userId, int status, const sip::Data& note) override;
  bool Publish(uint64_t userId, std::unique_ptr<sip::Contents> body, uint32_t expires,
               sip::ClientPublicationHandle& handle) override;
  void Update(const sip::ClientPublicationHandle& handle, std::unique_ptr<sip::Contents> body) override;
  void End(const sip::ClientPublicationHandle& handle) override;
  void Post(std::function<void()> task) override;

 private:
  sip::DialogUsageManager& m_Dum;
  SipInversionInterfaces* m_Owner;
};

}  // namespace qtx
