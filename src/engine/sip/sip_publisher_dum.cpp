// The publisher's side of the dialog usage manager (sip_publisher_dum.h).
#include "engine/sip/sip_publisher_dum.h"

#include "engine/sip/common_command.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/ClientPublication.h"
#include "sip/message/Pidf.h"

namespace qtx {

std::unique_ptr<sip::Contents> DumPublications::MakePidf(uint64_t userId, int status, const sip::Data& note) {
  std::shared_ptr<SipUser> user = m_Owner != nullptr ? m_Owner->GetSipUser(userId) : nullptr;
  if (!user) {
    SCM_LOG(kError, "GetPidf: stale userId= " << userId);
    return nullptr;
  }
  const sip::Uri& aor = user->GetAor().uri();
  auto pidf = std::make_unique<sip::Pidf>();
  pidf->setEntity(aor);
  pidf->setSimpleId(aor.user());
  pidf->setSimpleStatus(status == 1, note);
  return pidf;
}

bool DumPublications::Publish(uint64_t userId, std::unique_ptr<sip::Contents> body, uint32_t expires,
                              sip::ClientPublicationHandle& handle) {
  std::shared_ptr<SipUser> user = m_Owner != nullptr ? m_Owner->GetSipUser(userId) : nullptr;
  if (!user || !user->GetProfile()) return false;
  try {
    handle = m_Dum.makePublication(user->GetAor(), user->GetProfile(), std::move(body), "presence", expires);
  } catch (const std::exception& e) {
    SCM_LOG(kError, "PublishInternal: " << e.what());
    return false;
  }
  return handle.isValid();
}

void DumPublications::Update(const sip::ClientPublicationHandle& handle, std::unique_ptr<sip::Contents> body) {
  if (handle.isValid() && body) handle->update(std::move(body));
}

void DumPublications::End(const sip::ClientPublicationHandle& handle) {
  if (handle.isValid()) handle->end();
}

void DumPublications::Post(std::function<void()> task) { m_Dum.post(std::make_unique<TaskCommand>(std::move(task))); }

}  // namespace qtx
