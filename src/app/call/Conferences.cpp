// The conference and the conference list (Conferences.h), with their API classes.
#include "app/call/Conferences.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "app/call/CallPhone.h"
#include "app/framework/APIProviderManager.h"
#include "app/glue/GlueFunctions.h"

namespace {

void FireConference(const CVariant& object, const char16_t* text) {
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackConference, {object, CVariant(text)});
}

}  // namespace

CConference::CConference(CPhone* phone, bool startHeld)
    : CPhoneAwareClass(phone), CAPIObject(GetConferenceClass(APITypeKey<CConference>())), members_(phone) {
  ident_.Generate();
  XWrapperImp::IConferenceControl* control = nullptr;
  if (XWrapperImp::CreateConference(static_cast<uint64_t>(XWrapperImp::GetInputDevice()),
                                    static_cast<uint64_t>(XWrapperImp::GetOutputDevice()), this, &control) == 0)
    control_ = control;
  if (control_ != nullptr && startHeld && control_->Hold() == 0) isHold_ = true;
}

CConference::~CConference() {
  while (!members_.IsEmpty()) Leave(members_.GetAt(0));
  if (control_ != nullptr) control_->Release();
  control_ = nullptr;
}

bool CConference::AddCall(CCall* call) {
  ICallPhone* phone = GetCallPhone(GetPhone());
  // A second entry would make the call a member twice (or of two conferences) and its later
  // removal would put it on the phone's call list twice.
  if (IsMember(call) || (phone != nullptr && phone->IsCallInConference(call))) return false;
  // A conference held at its members' peers (its hold, for a call answered beside it) is
  // resumed whole with the call that joins it: joined alone, the call talked in the mix while
  // every other member was held, their cards side by side saying so. One started held, whose
  // members were never held, stays as it is.
  const bool resume = isHold_ && std::any_of(members_.begin(), members_.end(), [](const TRefCountPtr<CCall>& member) {
                        return member->isHold || member->holdAsked;
                      });
  call->UnmuteInput();
  members_.Append(TRefCountPtr<CCall>(call));
  // Listed before the phone hears of it: a resumed call is then not made the active call.
  if (phone != nullptr) phone->OnCallAddedToConference(call, this);
  XWrapperImp::ICallControl* engineCall = call->GetControl();
  if (control_ != nullptr && engineCall != nullptr && control_->JoinCall(engineCall) == 0 && (!resume || Unhold())) {
    if (phone != nullptr) phone->OnCallJoinedConference(call, this);
    return true;
  }
  Leave(call);  // refused (the join, or the conference's resume): undone at once
  return false;
}

void CConference::Leave(CCall* call) {
  const TRefCountPtr<CCall> keep(call);  // the member list may hold the last reference
  if (control_ != nullptr && call->GetControl() != nullptr) control_->LeaveCall(call->GetControl());
  members_.Remove(call);
  if (members_.IsEmpty()) {
    call->unholdPending = true;  // resumed by the engine's report that its hold completed
  } else {
    call->isHold = true;
  }
  if (ICallPhone* phone = GetCallPhone(GetPhone())) phone->OnCallRemovedFromConference(call, this);
}

bool CConference::RemoveCall(CCall* call) {
  if (!IsMember(call)) return false;
  Leave(call);
  return true;
}

// The person leaves the mix and every member is held at its peer, as one call put on hold is:
// held in the mix alone, the members went on talking with no word of a hold at their phones,
// while the window's "Answer" beside the conference held each of them, so a client and the
// window made two kinds of held conference, and a client's "unhold" of the window's left every
// member held.
bool CConference::Hold() {
  if (control_ == nullptr || control_->Hold() != 0) return false;
  isHold_ = true;
  for (const TRefCountPtr<CCall>& call : MembersNow())
    if (!call->isHold && !call->holdAsked) call->Hold();
  if (ICallPhone* phone = GetCallPhone(GetPhone())) phone->OnConferenceHold(this);
  return true;
}

// The person back in the mix (the phone holds the call in talk for it) and every member held
// resumed at its peer.
bool CConference::Unhold() {
  if (control_ == nullptr || control_->Unhold() != 0) return false;
  isHold_ = false;
  if (ICallPhone* phone = GetCallPhone(GetPhone())) phone->OnConferenceUnhold(this);
  for (const TRefCountPtr<CCall>& call : MembersNow())
    if (call->isHold || call->holdAsked) call->Unhold();
  return true;
}

std::vector<TRefCountPtr<CCall>> CConference::MembersNow() const {
  return std::vector<TRefCountPtr<CCall>>(members_.begin(), members_.end());
}

bool CConference::Mute() {
  if (control_ == nullptr || control_->MuteLocal() != 0) return false;
  isMuted_ = true;
  if (ICallPhone* phone = GetCallPhone(GetPhone())) phone->OnConferenceMuted(this);
  return true;
}

bool CConference::Unmute() {
  if (control_ == nullptr || control_->UnmuteLocal() != 0) return false;
  isMuted_ = false;
  if (ICallPhone* phone = GetCallPhone(GetPhone())) phone->OnConferenceUnmuted(this);
  return true;
}

bool CConference::MuteCall(CCall* call) {
  if (!IsMember(call) || control_ == nullptr || call->GetControl() == nullptr) return false;
  if (control_->MuteParticipant(call->GetControl()) != 0) return false;
  call->isMutedConference = true;
  if (ICallPhone* phone = GetCallPhone(GetPhone())) phone->FireCallEvent(call, u"conference_muted");
  return true;
}

bool CConference::UnmuteCall(CCall* call) {
  if (!IsMember(call) || control_ == nullptr || call->GetControl() == nullptr) return false;
  if (control_->UnmuteParticipant(call->GetControl()) != 0) return false;
  call->isMutedConference = false;
  if (ICallPhone* phone = GetCallPhone(GetPhone())) phone->FireCallEvent(call, u"conference_unmuted");
  return true;
}

void CConference::OnCallLeft(XWrapperImp::ICallControl* engineCall) {
  if (engineCall == nullptr) return;
  for (const TRefCountPtr<CCall>& call : members_) {
    if (call->GetControl() != engineCall) continue;
    Leave(call.Get());
    return;
  }
}

CConference* ConferenceOfVariant(const CVariant& value) {
  if (value.GetType() != CVariant::SCRIPTOBJECT) return nullptr;
  return dynamic_cast<CConference*>(CAPIProviderManager::GetInstance().FindLiveObject(value.GetNumber()));
}

namespace {

// A method taking one call: 2 or 3 for its argument, else LONG 0 when done and EMPTY when
// refused.
template <bool (CConference::*Operation)(CCall*)>
void CallMethod(CConference& conference, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  CCall* call = CallOfVariant(context.arguments[0]);
  if (call == nullptr) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  const TRefCountPtr<CCall> keep(call);
  if ((conference.*Operation)(call)) context.result = CVariant(0);
}

}  // namespace

CAPIClass* GetConferenceClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CConference;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"ident", NewReadOnlyAccessor<C>([](C& o) { return CVariant(o.GetIdent().GetValue()); }));
    c->AddProperty(u"calls", NewReadOnlyAccessor<C>([](C& o) {
                     // A member: handed out without a reference.
                     return CVariant::ScriptHandle(o.GetMembers().GetIdentity());
                   }));
    c->AddProperty(u"isHold", NewReadOnlyAccessor<C>([](C& o) { return CVariant::FromBool(o.IsHold()); }));
    c->AddProperty(u"isMuted", NewReadOnlyAccessor<C>([](C& o) { return CVariant::FromBool(o.IsMuted()); }));
    c->AddMethod(u"addCall", new CMethod<C>(&CallMethod<&C::AddCall>));
    c->AddMethod(u"removeCall", new CMethod<C>(&CallMethod<&C::RemoveCall>));
    c->AddMethod(u"hold", new CMethod<C>([](C& o, TAPIMethodContext& context) {
                   o.Hold();
                   context.result = CVariant(0);
                 }));
    c->AddMethod(u"unhold", new CMethod<C>([](C& o, TAPIMethodContext& context) {
                   o.Unhold();
                   context.result = CVariant(0);
                 }));
    c->AddMethod(u"mute",
                 new CMethod<C>([](C& o, TAPIMethodContext& context) { context.result = CVariant(o.Mute() ? 0 : 1); }));
    c->AddMethod(u"unmute", new CMethod<C>([](C& o, TAPIMethodContext& context) {
                   context.result = CVariant(o.Unmute() ? 0 : 1);
                 }));
    c->AddMethod(u"muteCall", new CMethod<C>(&CallMethod<&C::MuteCall>));
    c->AddMethod(u"unmuteCall", new CMethod<C>(&CallMethod<&C::UnmuteCall>));
    c->AddMethod(u"isInConference", new CMethod<C>([](C& o, TAPIMethodContext& context) {
                   if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
                   CCall* call = CallOfVariant(context.arguments[0]);
                   if (call == nullptr) {
                     context.result = CVariant(eAPIResultWrongArgument);
                     return;
                   }
                   context.result = CVariant::FromBool(o.IsMember(call));
                 }));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CConferences::CConferences(CPhone* phone)
    : CPhoneAwareClass(phone), CAPIObject(GetConferencesClass(APITypeKey<CConferences>())) {}

CConferences::~CConferences() {
  active_.Reset();
  Clear();  // the last listed first; each goes when no client holds it any more
}

TRefCountPtr<CConference> CConferences::Create(bool startHeld) {
  auto* conference = new CConference(GetPhone(), startHeld);
  conference->AddRef();
  TRefCountPtr<CConference> held = TRefCountPtr<CConference>::Adopt(conference);
  Append(held);
  FireConference(CVariant(conference), u"created");
  return held;
}

bool CConferences::Remove(CConference* conference) {
  const TRefCountPtr<CConference> keep(conference);
  if (conference != nullptr && active_.Get() == conference) active_.Reset();  // silently: no hold, no event
  if (conference == nullptr || !Contains(conference)) return false;
  FireConference(CVariant(conference), u"removed");
  TRefCountPtrVector<CConference>::Remove(conference);
  return true;
}

void CConferences::SetActiveConference(CConference* conference) {
  const TRefCountPtr<CConference> next(conference);
  if (active_) {
    const TRefCountPtr<CConference> previous = active_;
    // Through the phone the hold may already clear the active conference.
    if (!previous->IsHold()) previous->Hold();
    active_.Reset();
    FireConference(CVariant::FromBool(false), u"active_conference");
  }
  if (!next) return;
  active_ = next;
  // The phone sees the conference active already and does not come back here.
  if (next->IsHold()) next->Unhold();
  FireConference(CVariant(next.Get()), u"active_conference");
}

CConference* CConferences::FindByCall(const CCall* call) const {
  for (const TRefCountPtr<CConference>& conference : items_)
    if (conference->IsMember(call)) return conference.Get();
  return nullptr;
}

bool CConferences::RemoveCallFromAll(CCall* call) {
  CConference* conference = FindByCall(call);
  return conference != nullptr && conference->DropMember(call);
}

size_t CConferences::GetMemberCount() const {
  size_t count = 0;
  for (const TRefCountPtr<CConference>& conference : items_) count += conference->GetMembers().GetCount();
  return count;
}

void CConferences::APIItemAt(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  const uint64_t index = context.arguments[0].GetNumber();
  std::vector<CVariant> answer{CVariant(12), CVariant()};
  if (index < GetCount()) answer = {CVariant(0), CVariant(GetAt(static_cast<size_t>(index)))};
  context.result = answer[0];
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], answer);
}

void CConferences::APIAddConference(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::BOOLEAN, CVariant::SCRIPTOBJECT})) return;
  const TRefCountPtr<CConference> conference = Create(context.arguments[0].GetNumber() != 0);
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1],
                                                     {CVariant(0), CVariant(conference.Get())});
  context.result = CVariant(0);
}

void CConferences::APIRemoveConference(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  CConference* conference = ConferenceOfVariant(context.arguments[0]);
  if (conference == nullptr) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  if (Remove(conference)) context.result = CVariant(0);
}

void CConferences::APIIsInConference(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::SCRIPTOBJECT, CVariant::SCRIPTOBJECT})) return;
  CCall* call = CallOfVariant(context.arguments[0]);
  if (call == nullptr) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  CConference* conference = FindByCall(call);
  std::vector<CVariant> answer{CVariant(1), CVariant()};
  if (conference != nullptr) answer = {CVariant(0), CVariant(conference)};
  context.result = answer[0];
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], answer);
}

CAPIClass* GetConferencesClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CConferences;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"count", NewReadOnlyAccessor<C>([](C& o) { return CVariant::FromSize(o.GetCount()); }));
    c->AddMethod(u"itemAt", new CMethod<C>(&C::APIItemAt), {IndexAt(0)});
    c->AddMethod(u"addConference", new CMethod<C>(&C::APIAddConference));
    c->AddMethod(u"removeConference", new CMethod<C>(&C::APIRemoveConference));
    c->AddMethod(u"isInConference", new CMethod<C>(&C::APIIsInConference));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}
