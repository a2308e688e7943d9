// The engine's commands on DUM usages (dum_commands.h). SIP thread.
#include "engine/sip/dum_commands.h"

namespace qtx {

void ServerSubscriptionEndCommand::executeCommand() {
  if (!m_Handle.isValid()) return;
  const bool known = m_Reason >= static_cast<int32_t>(sip::SubscriptionEndReason::Deactivated) &&
                     m_Reason <= static_cast<int32_t>(sip::SubscriptionEndReason::NoReason);
  const auto reason = known ? static_cast<sip::SubscriptionEndReason>(m_Reason) : sip::SubscriptionEndReason::NoReason;
  m_Handle->end(reason, m_Body.get());
}

void ServerSubscriptionAcceptCommand::executeCommand() {
  if (!m_Handle.isValid()) return;
  m_Handle->accept(m_StatusCode);
}

void ServerSubscriptionUpdateCommand::executeCommand() {
  if (!m_Handle.isValid()) return;
  m_Handle->send(m_Body.get());
}

void ClientPagerPageCommand::executeCommand() {
  if (!m_Handle.isValid() || !m_Body) return;
  m_Handle->page(m_Body->clone());
}

void DumSendCommand::executeCommand() {
  if (m_Dum == nullptr || !m_Message) return;
  m_Dum->send(std::make_unique<sip::SipMessage>(*m_Message));
}

}  // namespace qtx
