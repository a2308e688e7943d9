// The engine's dialog usage manager as the subscription handlers use it
// (SipClientSubHelper::Dum): each SUBSCRIBE goes out in a dialog set of its own that holds the
// record, by which the callbacks find it again. SIP thread or a C entry, the SIP call manager's
// mutex held, except Post, which any thread may call. Subscribe builds and sends the request
// in a task posted to the SIP thread, after what was posted before it.
#pragma once

#include <functional>
#include <memory>

#include "engine/sip/app_dialog_set.h"
#include "engine/sip/sip_client_sub_helper.h"
#include "sip/dum/DialogUsageManager.h"

namespace qtx {

// The dialog set of one subscription: keeps its record alive while the DUM keeps the set,
// and answers requests in it with the profile of the record's account.
class ClientSubDialogSet : public AppDialogSet {
 public:
  ClientSubDialogSet(sip::DialogUsageManager& dum, std::shared_ptr<sip::UserProfile> profile,
                     const SipClientSubHelper& helper, std::shared_ptr<SipClientSubHelper::ClientSub> sub)
      : AppDialogSet(dum, std::move(profile)), m_Helper(helper), m_Sub(std::move(sub)) {}
  std::shared_ptr<sip::UserProfile> selectUASUserProfile(const sip::SipMessage& request) override;
  const SipClientSubHelper& GetHelper() const { return m_Helper; }
  const std::shared_ptr<SipClientSubHelper::ClientSub>& GetSub() const { return m_Sub; }

 private:
  const SipClientSubHelper& m_Helper;
  std::shared_ptr<SipClientSubHelper::ClientSub> m_Sub;
};

class DumClientSubscriptions : public SipClientSubHelper::Dum {
 public:
  explicit DumClientSubscriptions(sip::DialogUsageManager& dum) : m_Dum(dum) {}
  void Subscribe(SipClientSubHelper& helper, const std::shared_ptr<SipClientSubHelper::ClientSub>& sub,
                 std::unique_ptr<sip::Contents> body) override;
  bool FindRecord(const SipClientSubHelper& helper, const sip::ClientSubscriptionHandle& h,
                  std::shared_ptr<SipClientSubHelper::ClientSub>& record) override;
  void End(const sip::ClientSubscriptionHandle& h) override;
  void Refresh(const sip::ClientSubscriptionHandle& h) override;
  void Post(std::function<void()> task) override;
  sip::Data FromOf(const sip::ClientSubscriptionHandle& h) override;

 private:
  // The SUBSCRIBE built and sent; SIP thread, the mutex held.
  void Send(SipClientSubHelper& helper, const std::shared_ptr<SipClientSubHelper::ClientSub>& sub,
            const std::shared_ptr<sip::UserProfile>& profile, std::unique_ptr<sip::Contents> body);

  sip::DialogUsageManager& m_Dum;
};

}  // namespace qtx
