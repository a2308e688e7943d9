// The engine's dialog set for an account's requests and calls: the stack's AppDialogSet
// that also names the account whose profile it was given and, for calls, the call, so the
// SIP call manager can map any dialog-set handle back to them. SIP thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "sip/dum/AppDialogSet.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/UserProfile.h"

namespace qtx {

class AppDialogSet : public sip::AppDialogSet {
 public:
  static constexpr int64_t kNone = -1;

  // The profile becomes the set's profile at once (DUM sets it again when the request goes).
  AppDialogSet(sip::DialogUsageManager& dum, std::shared_ptr<sip::UserProfile> profile)
      : sip::AppDialogSet(dum.getHandleRegistry()) {
    setUserProfile(std::move(profile));
  }
  ~AppDialogSet() override = default;

  // A set made for an incoming request already carries the profile chosen for it; the DUM
  // would otherwise put the master profile in its place.
  std::shared_ptr<sip::UserProfile> selectUASUserProfile(const sip::SipMessage&) override { return getUserProfile(); }

  int64_t GetUserId() const { return m_UserId; }
  void SetUserId(int64_t id) { m_UserId = id; }
  int64_t GetCallId() const { return m_CallId; }
  void SetCallId(int64_t id) { m_CallId = id; }

 private:
  int64_t m_UserId = kNone;  // account whose profile the set was given
  int64_t m_CallId = kNone;  // call the set belongs to
};

}  // namespace qtx
