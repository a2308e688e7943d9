// CRemoteCall: a call of another party that the phone watches but takes no part in: one
// dialog of an address watched through a contact subscription (the dialog event package).
// It keeps the dialog's state, direction and parties from the engine's dialog reports, looks
// up the contact behind the far party and offers "takeCall" to pick the call up. Created and
// updated by its subscription; application thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/call/CallContact.h"
#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"
#include "app/glue/ControlInterfaces.h"
#include "engine/core/callback_slots.h"

class CAccount;
class CCall;
class ICallPhone;

// The phone API's remote-call constants.
enum eRemoteCallState_tag : int {
  EREMOTE_CALL_STATE_NOT_AVAILABLE = 0,
  EREMOTE_CALL_STATE_ESTABLISHED = 1,
  EREMOTE_CALL_STATE_RINGING = 2,
};
enum eRemoteCallDirection_tag : int {
  EREMOTE_CALL_DIRECTION_INITIATOR = 0,
  EREMOTE_CALL_DIRECTION_RECIPIENT = 1,
};

class CRemoteCall : public ICallContact, public CAPIObject, public CPhoneAwareClass {
 public:
  // control: the engine's control of the dialog, which passes to the remote call. The
  // subscription adds the first reference and applies the first status at once.
  CRemoteCall(CPhone* phone, IRemoteCallSubscription* subscription, XWrapperImp::IRemoteCall* control);
  ~CRemoteCall() override;
  CRemoteCall(const CRemoteCall&) = delete;
  CRemoteCall& operator=(const CRemoteCall&) = delete;

  // Applies one dialog report of the engine (valid during the call only).
  void Update(const qtx_peer_dialog_status& status);
  // The account's pickup mode allows a take-over now.
  bool CanTakeCall() const;

  // ICallContact: the far party.
  void OnContactFound(CContact* found) override;
  void OnContactChanged(CContact*) override {}
  CContact* GetContact() const override { return contact_.Get(); }
  std::u16string GetName() const override { return remoteParticipantPeerName_; }
  std::u16string GetNumber() const override { return remoteParticipantPeerNumber_; }
  std::u16string GetHost() const override { return remoteParticipantPeerNumber_; }

  // The subscription while it lives; empty once it is gone.
  TRefCountPtr<IRemoteCallSubscription> GetSubscription() const { return subscription_.Lock(); }
  // The account of the subscription; none once the subscription is gone.
  TRefCountPtr<CAccount> GetAccount() const;
  XWrapperImp::IRemoteCall* GetControl() const { return control_.get(); }
  int32_t GetState() const { return state_; }
  int32_t GetDirection() const { return direction_; }
  bool IsTakeOverPossible() const { return takeOverPossible_; }
  const std::u16string& GetLocalParticipantPeerName() const { return localParticipantPeerName_; }
  const std::u16string& GetLocalParticipantPeerNumber() const { return localParticipantPeerNumber_; }
  const std::u16string& GetRemoteParticipantPeerName() const { return remoteParticipantPeerName_; }
  const std::u16string& GetRemoteParticipantPeerNumber() const { return remoteParticipantPeerNumber_; }
  bool HasPendingSearch() const { return static_cast<bool>(pendingSearch_); }
  // "takeCall": (userData, callback) → LONG 0 with the new call, 1 without one, 2 or 3.
  void APITakeCall(TAPIMethodContext& context);

 private:
  struct ControlRelease {
    void operator()(XWrapperImp::IRemoteCall* control) const { control->Release(); }
  };
  // A quiet contact in no contact service for the far party's current texts.
  TRefCountPtr<CContact> MakeInterimContact() const;
  CCallContactEntry ContactEntry() const;
  ICallContacts* Contacts() const;
  void Log(int level, const std::u16string& text) const;

  // Weak: the subscription's own destruction releases its remote calls, but a lookup or a
  // client may keep one longer; a gone subscription makes "account" empty, "canTakeCall"
  // false, "takeCall" fail and a finished lookup announce nothing.
  TWeakPtr<IRemoteCallSubscription> subscription_;
  std::unique_ptr<XWrapperImp::IRemoteCall, ControlRelease> control_;  // the dialog's engine control
  int32_t state_ = EREMOTE_CALL_STATE_NOT_AVAILABLE;
  int32_t direction_ = 2;  // not stated until the first status
  bool takeOverPossible_ = false;
  std::u16string localParticipantPeerName_;  // the watched party; keeps its first non-empty value
  std::u16string localParticipantPeerNumber_;
  std::u16string remoteParticipantPeerName_;  // the far party; follows every status
  std::u16string remoteParticipantPeerNumber_;
  TRefCountPtr<CContact> contact_;                  // matched to the far party; may be none
  TRefCountPtr<ICallContactSearch> pendingSearch_;  // the running lookup; none when none runs
};

// The remote call's API class, built once on first use; later calls ignore typeKey.
CAPIClass* GetRemoteCallClass(uint64_t typeKey);
// The live remote call a SCRIPTOBJECT value refers to; null for any other value or object.
CRemoteCall* RemoteCallOfVariant(const CVariant& value);
