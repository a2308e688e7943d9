// The engine's dialog set for an account's requests and calls: the stack's AppDialogSet
// that also names the account whose profile it was given and, for calls, the call, so the
// SIP call manager can map any dialog-set handle back to them; each dialog made in it takes
// both ids (app_dialog.h). SIP thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "sip/dum/AppDialogSet.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/UserProfile.h"

namespace qtx {

class AppDialogSet : public sip::AppDialogSet {
 public:
  static constexpr int64_t kNone = -1;

  // The profile becomes the set's profile at once (DUM sets it again when the request goes).
  // An account's own profile (SipUser::Profile) also gives the set its user id.
  AppDialogSet(sip::DialogUsageManager& dum, std::shared_ptr<sip::UserProfile> profile);
  ~AppDialogSet() override;

  // A dialog of this set, with the set's ids as they are now.
  std::unique_ptr<sip::AppDialog> createAppDialog(const sip::SipMessage& msg) override;
  // A set made for an incoming request already carries the profile chosen for it; the DUM
  // would otherwise put the master profile in its place.
  std::shared_ptr<sip::UserProfile> selectUASUserProfile(const sip::SipMessage& request) override;
  sip::Data toText() const override;
  static const char* ClassName() { return "AppDialogSet"; }

  int64_t GetUserId() const { return m_UserId; }
  void SetUserId(int64_t id) { m_UserId = id; }
  int64_t GetCallId() const { return m_CallId; }
  void SetCallId(int64_t id) { m_CallId = id; }
  // Ends every INVITE session of the set: CANCEL for one still waiting for its answer (also
  // before any response made its session), BYE for an answered one.
  void End() { m_Dum.endDialogSet(getDialogSetId()); }

  // "AppDialogSet <address> id=<handle id> userId=<id> callId=<id>[ aor=<address of record>]".
  friend std::ostream& operator<<(std::ostream& out, const AppDialogSet& set);

 private:
  sip::DialogUsageManager& m_Dum;  // owns the set
  int64_t m_UserId = kNone;        // account whose profile the set was given
  int64_t m_CallId = kNone;        // call the set belongs to
};

}  // namespace qtx
