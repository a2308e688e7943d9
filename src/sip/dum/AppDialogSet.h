// The application's objects tied to the dialog layer: an AppDialogSet per request that can
// fork (one INVITE, one REGISTER, one SUBSCRIBE), an AppDialog per dialog of it, and the
// factory the manager asks for an AppDialogSet when a request arrives. The engine derives
// its call and registration dialog sets from these. SIP thread only.
#pragma once

#include <memory>

#include "sip/base/Data.h"
#include "sip/dum/DialogId.h"
#include "sip/dum/Handle.h"

namespace sip {

class SipMessage;
class UserProfile;
class DialogUsageManager;

class AppDialog : public Handled {
 public:
  explicit AppDialog(std::shared_ptr<HandleRegistry> registry) : Handled(std::move(registry)) {}
  ~AppDialog() override = default;
  AppDialogHandle getHandle() const { return AppDialogHandle::of(*this); }
};

class AppDialogSet : public Handled {
 public:
  explicit AppDialogSet(std::shared_ptr<HandleRegistry> registry) : Handled(std::move(registry)) {}
  ~AppDialogSet() override = default;

  AppDialogSetHandle getHandle() const { return AppDialogSetHandle::of(*this); }
  // An AppDialog for a new dialog of this set (the engine may return its own kind).
  virtual std::unique_ptr<AppDialog> createAppDialog(const SipMessage& msg) {
    return std::make_unique<AppDialog>(registry());
  }
  // The profile of an incoming request's dialog set; null leaves the choice to the
  // manager (the master profile).
  virtual std::shared_ptr<UserProfile> selectUASUserProfile(const SipMessage& msg) { return nullptr; }
  // The profile this dialog set works with, once chosen.
  const std::shared_ptr<UserProfile>& getUserProfile() const { return profile_; }
  void setUserProfile(std::shared_ptr<UserProfile> profile) { profile_ = std::move(profile); }
  const DialogSetId& getDialogSetId() const { return id_; }
  void setDialogSetId(const DialogSetId& id) { id_ = id; }
  // One line for the log.
  virtual Data toText() const { return "AppDialogSet " + id_.toString(); }

 private:
  std::shared_ptr<UserProfile> profile_;
  DialogSetId id_;
};

class AppDialogSetFactory {
 public:
  virtual ~AppDialogSetFactory() = default;
  // A dialog set for a new incoming request (INVITE, SUBSCRIBE, REFER, MESSAGE...).
  virtual std::unique_ptr<AppDialogSet> createAppDialogSet(std::shared_ptr<HandleRegistry> registry,
                                                           const SipMessage& request) {
    return std::make_unique<AppDialogSet>(std::move(registry));
  }
};

}  // namespace sip
