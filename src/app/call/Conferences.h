// CConference and CConferences: calls joined into one engine-mixed audio conference, and the
// phone's list of conferences with the active one. A conference keeps its member calls, its
// hold and mute state and the engine conference control; the list creates, lists and drops
// conferences and switches the active one. The phone is told of every change through
// ICallPhone. Application thread.
#pragma once

#include <cstddef>
#include <vector>

#include "app/call/Calls.h"
#include "app/framework/APIObject.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/framework/RefCountPtrVector.h"
#include "app/glue/ControlInterfaces.h"
#include "app/glue/HandlerInterfaces.h"

class CConference : public TRefCount,
                    public XWrapperImp::IConferenceHandler,
                    public CPhoneAwareClass,
                    public CAPIObject {
 public:
  // Makes the engine conference; with startHeld it is put on hold at once (no event).
  CConference(CPhone* phone, bool startHeld);
  // Every member returns to the phone's call list ("conference_removed" each), then the
  // engine conference goes.
  ~CConference() override;
  CConference(const CConference&) = delete;
  CConference& operator=(const CConference&) = delete;

  // Each true when done. A call already in a conference is refused by AddCall, and a
  // non-member by RemoveCall, MuteCall and UnmuteCall: nothing is sent then.
  bool AddCall(CCall* call);
  bool RemoveCall(CCall* call);
  // Hold: the person leaves the mix and every member is held at its peer; Unhold: the person
  // is back (the phone's call in talk held for it) and every held member resumed.
  bool Hold();
  bool Unhold();
  bool Mute();
  bool Unmute();
  bool MuteCall(CCall* call);
  bool UnmuteCall(CCall* call);

  // The engine reports that a member's call left (it ended, for one).
  void OnCallLeft(XWrapperImp::ICallControl* call) override;

  bool IsMember(const CCall* call) const { return members_.Contains(call); }
  bool HasMembers() const { return !members_.IsEmpty(); }
  // Member list only: no engine request, no flag, no event. True when it held the call.
  bool DropMember(CCall* call) { return members_.Remove(call); }
  bool IsHold() const { return isHold_; }
  bool IsMuted() const { return isMuted_; }
  bool HasControl() const { return control_ != nullptr; }
  CCalls& GetMembers() { return members_; }
  const CPropertyIdent& GetIdent() const { return ident_; }

 private:
  // Leave request, member list, flags and the phone; no membership check.
  void Leave(CCall* call);
  // The members as they are now, each held: a member's hold or resume may change the list.
  std::vector<TRefCountPtr<CCall>> MembersNow() const;

  CPropertyIdent ident_;
  bool isHold_ = false;
  bool isMuted_ = false;
  // Owned; released at destruction. None when the engine refused to make the conference:
  // every operation that needs it then behaves as the engine's refusal.
  XWrapperImp::IConferenceControl* control_ = nullptr;
  CCalls members_;  // in joining order; never counted
};

class CConferences : public TRefCountPtrVector<CConference>, public CPhoneAwareClass, public CAPIObject {
 public:
  explicit CConferences(CPhone* phone);
  ~CConferences() override;
  CConferences(const CConferences&) = delete;
  CConferences& operator=(const CConferences&) = delete;

  // A new listed conference, announced ("created").
  TRefCountPtr<CConference> Create(bool startHeld);
  // True when it was listed; the active conference is cleared silently either way.
  bool Remove(CConference* conference);
  // Holds the active conference, clears it, then makes conference (or none) active.
  void SetActiveConference(CConference* conference);
  const TRefCountPtr<CConference>& GetActiveConference() const { return active_; }
  // An active conference with a member still in it. One whose calls have all ended stays
  // listed, and active, until it is held or removed or another call or conference becomes
  // active: it holds no call up, so it must neither hold the next answered call nor stop
  // auto-answer.
  bool HasActiveMembers() const { return active_ && active_->HasMembers(); }
  // The first listed conference whose members hold call; none when none does.
  CConference* FindByCall(const CCall* call) const;
  // The member list of the first conference holding call loses it; true when one did.
  bool RemoveCallFromAll(CCall* call);
  // The calls in all conferences. A conference outlives its last member until it is removed,
  // so the number of conferences says nothing of whether a call is still up in one.
  size_t GetMemberCount() const;

  void APIItemAt(TAPIMethodContext& context);
  void APIAddConference(TAPIMethodContext& context);
  void APIRemoveConference(TAPIMethodContext& context);
  void APIIsInConference(TAPIMethodContext& context);

 private:
  TRefCountPtr<CConference> active_;
};

// The conference a SCRIPTOBJECT names among the live objects; null for any other value.
CConference* ConferenceOfVariant(const CVariant& value);

CAPIClass* GetConferenceClass(uint64_t typeKey);
CAPIClass* GetConferencesClass(uint64_t typeKey);
