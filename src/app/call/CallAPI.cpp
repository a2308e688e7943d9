// The call's API class: the properties that show a call's parties, state, timing, history
// row, recording, transfer and video status, and the methods that hold, mute, answer, hang up,
// ignore, record, forward, transfer, send tones and switch video. Built once, on the first
// call's construction. Application thread.
#include <functional>
#include <memory>
#include <utility>

#include "app/account/Account.h"  // an account value holds a reference
#include "app/call/Call.h"
#include "app/framework/APIProviderManager.h"
#include "xservice/history/XHistory.h"

namespace {

using Getter = std::function<CVariant(CCall&)>;

// A read-only custom property.
IAccessorBase* Read(Getter getter) { return NewReadOnlyAccessor<CCall>(std::move(getter)); }

// A number the API may overwrite: any 32-bit value, no event, nothing sent.
IAccessorBase* Number(int32_t CCall::*member) {
  return TakingIntegers<int32_t>(new CAccessorCustom<CCall>(
      [member](CCall& call, TAPIGetterContext& context) {
        context.result = CVariant(call.*member);
        return true;
      },
      [member](CCall& call, TAPISetterContext& context) {
        call.*member = static_cast<int32_t>(static_cast<uint32_t>(context.value.GetNumber()));
        return true;
      }));
}

IAccessorBase* Flag(bool CCall::*member) { return new CAccessorBasic<CCall, bool>(member, eAccessReadOnly); }

CVariant Bool(bool value) { return CVariant::FromBool(value); }

// The stored ident of the call's own history row, the text its history item reads as "ident";
// empty without a row, or before the row is stored (the store numbers a row from 1 when it
// is written). A client ties its history entry to the call by it, not by number and time.
CVariant HistoryIdent(CCall& call) {
  XCommon::XString id{};
  if (!call.historyRow || call.historyRow->GetID(&id) != 0 || !id.data) return CVariant(u"");
  std::u16string text = id.ToU16String();
  return CVariant(text == u"0" ? std::u16string() : std::move(text));
}

// 0 when the operation reports success, else 1.
CVariant Result(bool done) { return CVariant(done ? 0 : 1); }

// A method that runs one operation of the call without arguments.
IMethodBase* Run(bool (CCall::*operation)()) {
  return new CMethod<CCall>([operation](CCall& call, TAPIMethodContext& context) {
    context.result = Result((call.*operation)());
  });
}

// "hold" and "unhold": 0 done, 1 once the call has ended. A call that refuses for a reason of
// its own (held already, not held, its transfer under way) fails the method with that reason,
// the error text a client is answered with.
class CHoldMethod final : public IMethodBase {
 public:
  explicit CHoldMethod(bool (CCall::*operation)(std::u16string*)) : operation_(operation) {}
  bool Call(IAPIObjectBase* object, TAPIMethodContext& context) const override {
    auto* call = dynamic_cast<CCall*>(object);
    if (call == nullptr) return false;
    std::u16string why;
    const bool done = (call->*operation_)(&why);
    if (!done && !why.empty()) {
      context.errorText = why;
      return false;
    }
    context.result = Result(done);
    return true;
  }

 private:
  bool (CCall::*operation_)(std::u16string*);
};

void Accept(CCall& call, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::BOOLEAN})) return;
  const bool withVideo = context.arguments[0].GetBool();
  call.incomingVideoRequest = call.outgoingVideoRequest = withVideo;
  // Only the engine is asked: the call reaches the established state through its events.
  XWrapperImp::ICallControl* control = call.GetControl();
  const bool asked = control != nullptr && control->Accept(withVideo) == 0;
  if (asked) call.answerAsked = true;
  context.result = Result(asked);
}

void Record(CCall& call, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::BOOLEAN})) return;
  context.result = Result(call.Record(context.arguments[0].GetBool()));
}

void Forward(CCall& call, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
  context.result = Result(call.Forward(context.arguments[0].GetText()));
}

void TransferAttended(CCall& call, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  // Only a call object will do; the reference keeps it for the transfer's start.
  const TRefCountPtr<CCall> other(CallOfVariant(context.arguments[0]));
  if (!other) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  context.result = Result(call.TransferAttended(other.Get()));
}

void TransferBlind(CCall& call, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
  context.result = Result(call.TransferBlind(context.arguments[0].GetText()));
}

void SendTone(CCall& call, TAPIMethodContext& context) {
  int32_t tone = 0;
  if (!context.CheckArgumentsOrFail(1, {CVariant::LONG}) || !context.IntegerArgument(0, tone)) return;
  context.result = Result(call.SendTone(tone));
}

}  // namespace

CCall* CallOfVariant(const CVariant& value) {
  if (value.GetType() != CVariant::SCRIPTOBJECT) return nullptr;
  return dynamic_cast<CCall*>(CAPIProviderManager::GetInstance().FindLiveObject(value.GetNumber()));
}

CAPIClass* GetCallClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  c->AddProperty(u"ident", Read([](CCall& call) { return CVariant(call.ident.GetValue()); }));
  c->AddProperty(u"name", Read([](CCall& call) { return CVariant(call.name); }));
  c->AddProperty(u"phone", Read([](CCall& call) { return CVariant(call.number); }));
  c->AddProperty(u"dnid", Read([](CCall& call) { return CVariant(call.dnid); }));
  c->AddProperty(u"durationText", Read([](CCall& call) { return CVariant(call.GetDurationText()); }));
  c->AddProperty(u"durationSeconds", Read([](CCall& call) { return CVariant::FromLong(call.GetDurationSeconds()); }));
  c->AddProperty(u"account", Read([](CCall& call) { return call.account ? CVariant(call.account.Get()) : CVariant(); }));
  c->AddProperty(u"origin", Number(&CCall::origin));
  c->AddProperty(u"state", Number(&CCall::state));
  c->AddProperty(u"terminationOrigin", Number(&CCall::terminationOrigin));
  c->AddProperty(u"isRinging", Read([](CCall& call) { return Bool(call.state == ECALL_STATE_RINGING); }));
  c->AddProperty(u"isIncoming", Read([](CCall& call) { return Bool(call.origin == EORIGIN_REMOTE); }));
  c->AddProperty(u"isOutgoing", Read([](CCall& call) { return Bool(call.origin == EORIGIN_LOCAL); }));
  c->AddProperty(u"isRecording", Flag(&CCall::isRecording));
  c->AddProperty(u"isRecordingPaused", Flag(&CCall::isRecordingPaused));
  c->AddProperty(u"isEarlyMedia", Read([](CCall& call) { return Bool(call.state == ECALL_STATE_EARLY_MEDIA); }));
  c->AddProperty(u"isEstablished", Read([](CCall& call) { return Bool(call.state == ECALL_STATE_ESTABLISHED); }));
  c->AddProperty(u"isDisconnected", Read([](CCall& call) { return Bool(call.state == ECALL_STATE_DISCONNECTED); }));
  c->AddProperty(u"isRejected",
                 Read([](CCall& call) { return Bool(call.state == ECALL_STATE_DISCONNECTED && !call.wasEstablished); }));
  c->AddProperty(u"isHangup", Read([](CCall& call) { return Bool(call.state == ECALL_STATE_DISCONNECTED); }));
  c->AddProperty(u"isTransferTarget", Flag(&CCall::isTransferTarget));
  c->AddProperty(u"isTransferSource", Flag(&CCall::isTransferSource));
  c->AddProperty(u"isHold", Flag(&CCall::isHold));
  c->AddProperty(u"isIgnored", Flag(&CCall::isIgnored));
  c->AddProperty(u"isRemoteHold", Flag(&CCall::isRemoteHold));
  c->AddProperty(u"isMutedInput", Flag(&CCall::isMutedInput));
  c->AddProperty(u"isMutedConference", Flag(&CCall::isMutedConference));
  c->AddProperty(u"historyIdent", Read(&HistoryIdent));
  // A SCRIPTOBJECT without object, not an empty value, while no contact is bound.
  c->AddProperty(u"contact", Read([](CCall& call) {
                   return call.contact ? call.contact->GetAPIValue() : CVariant::Make(CVariant::SCRIPTOBJECT, 0);
                 }));
  c->AddProperty(u"isVideoIncoming", Read([](CCall& call) { return Bool(call.HasVideoIncoming()); }));
  c->AddProperty(u"isVideoOutgoing", Read([](CCall& call) { return Bool(call.HasVideoOutgoing()); }));
  c->AddProperty(u"isVideoOffered", Flag(&CCall::isVideoOffered));
  // The call owns its channels: the values point at them and hold no reference.
  c->AddProperty(u"audioChannel", Read([](CCall& call) { return CVariant::ScriptHandle(call.audioChannel.GetIdentity()); }));
  c->AddProperty(u"videoChannel", Read([](CCall& call) { return CVariant::ScriptHandle(call.videoChannel.GetIdentity()); }));
  c->AddProperty(u"recordingPart", new CAccessorBasic<CCall, int32_t>(&CCall::recordingPart, eAccessReadOnly));
  c->AddProperty(u"recordingFilename", Read([](CCall& call) { return CVariant(call.recordingFilename); }));
  c->AddProperty(u"transferCall",
                 Read([](CCall& call) { return call.transferCall ? CVariant(call.transferCall.Get()) : CVariant(); }));
  c->AddProperty(u"transferExtension", Read([](CCall& call) { return CVariant(call.transferExtension); }));
  // The call owns its ZRTP result: the value points at it and holds no reference.
  c->AddProperty(u"zrtp", Read([](CCall& call) {
                   return call.zrtpResult ? CVariant::ScriptHandle(call.zrtpResult->GetIdentity()) : CVariant();
                 }));

  c->AddMethod(u"hold", new CHoldMethod(&CCall::Hold));
  c->AddMethod(u"muteInput", Run(&CCall::MuteInput));
  c->AddMethod(u"muteOutput", Run(&CCall::MuteOutput));
  c->AddMethod(u"unhold", new CHoldMethod(&CCall::Unhold));
  c->AddMethod(u"unmuteInput", Run(&CCall::UnmuteInput));
  c->AddMethod(u"unmuteOutput", Run(&CCall::UnmuteOutput));
  c->AddMethod(u"hangup", Run(&CCall::Hangup));
  c->AddMethod(u"accept", new CMethod<CCall>(&Accept));
  c->AddMethod(u"ignore", Run(&CCall::Ignore));
  c->AddMethod(u"ringing", Run(&CCall::Ringing));
  c->AddMethod(u"record", new CMethod<CCall>(&Record));
  c->AddMethod(u"updateRecordingFilename", Run(&CCall::UpdateRecordingFilename));
  c->AddMethod(u"forward", new CMethod<CCall>(&Forward));
  c->AddMethod(u"transferAttended", new CMethod<CCall>(&TransferAttended));
  c->AddMethod(u"transferBlind", new CMethod<CCall>(&TransferBlind));
  c->AddMethod(u"sendTone", new CMethod<CCall>(&SendTone), {IntegerAt<int32_t>(0)});
  c->AddMethod(u"enableVideoOutgoing", new CMethod<CCall>([](CCall& call, TAPIMethodContext& context) {
    if (!context.CheckArgumentsOrFail(1, {CVariant::BOOLEAN})) return;
    context.result = Result(call.EnableVideoOutgoing(context.arguments[0].GetBool()));
  }));
  c->AddMethod(u"enableVideoIncoming", new CMethod<CCall>([](CCall& call, TAPIMethodContext& context) {
    if (!context.CheckArgumentsOrFail(1, {CVariant::BOOLEAN})) return;
    context.result = Result(call.EnableVideoIncoming(context.arguments[0].GetBool()));
  }));
  AddCommonMethods<CCall>(c);
  return c;
}
