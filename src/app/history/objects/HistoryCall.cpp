// The call item of the history; see HistoryCall.h.
#include "app/history/objects/HistoryCall.h"

#include <memory>

#include "app/history/objects/HistoryItemValues.h"

// Exposes one stored call as a set of named read-only properties. The constructor takes a
// reference on the store's call view and builds the termination error and every list at once,
// handing the same view to each list. Building them costs no read of the call: a list asks the
// store when its count or an entry is wanted. The class table at the end ties each property name
// either to a getter of the view or to one of the lists held here.
CHistoryCall::CHistoryCall(XHistory::Call* call)
    : CAPIObject(GetHistoryCallClass(APITypeKey<CHistoryCall>())), call_(call),
      terminationError_(MakeCounted<CDetailedError>()),
      localAudioCodecs_(MakeCounted<CHistoryCallStringVector>(call, &XHistory::Call::GetLocalAudioCodec,
                                                              &XHistory::Call::GetLocalAudioCodecCount)),
      remoteAudioCodecs_(MakeCounted<CHistoryCallStringVector>(call, &XHistory::Call::GetRemoteAudioCodec,
                                                               &XHistory::Call::GetRemoteAudioCodecCount)),
      localVideoCodecs_(MakeCounted<CHistoryCallStringVector>(call, &XHistory::Call::GetLocalVideoCodec,
                                                              &XHistory::Call::GetLocalVideoCodecCount)),
      remoteVideoCodecs_(MakeCounted<CHistoryCallStringVector>(call, &XHistory::Call::GetRemoteVideoCodec,
                                                               &XHistory::Call::GetRemoteVideoCodecCount)),
      localTransfers_(MakeCounted<CHistoryCallTransferVisitor>(call, true)),
      remoteTransfers_(MakeCounted<CHistoryCallTransferVisitor>(call, false)),
      recordings_(MakeCounted<CHistoryCallRecordingsVisitor>(call)) {}

namespace {

// Makes the property for one list from the member function that returns it; T is deduced from that
// function, so codec lists, transfers and recordings share this one template. The value points to
// the list the call item holds, so repeated reads give the same object and not a copy.
template <class T>
IAccessorBase* ListProperty(T& (CHistoryCall::*list)()) {
  return NewReadOnlyAccessor<CHistoryCall>([list](CHistoryCall& call) { return CVariant(&(call.*list)()); });
}

}  // namespace

CAPIClass* GetHistoryCallClass(uint64_t typeKey) {
  // The table is built on the first call and shared by all call items afterwards; the typeKey of
  // that first call is the one that stays. The accessors therefore hold no item and receive it at
  // each read.
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CHistoryCall;
    using V = XHistory::Call;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"origin", HistoryLongProperty<C, V>(&V::GetOrigin));
    c->AddProperty(u"established", HistoryFlagProperty<C, V>(&V::GetEstablished));
    c->AddProperty(u"video", HistoryFlagProperty<C, V>(&V::GetVideo));
    c->AddProperty(u"duration", HistoryLongProperty<C, V>(&V::GetDuration));
    c->AddProperty(u"terminationOrigin", HistoryLongProperty<C, V>(&V::GetTerminationOrigin));
    c->AddProperty(u"terminationError", HistoryErrorProperty<C, V>(&V::GetTerminationError));
    c->AddProperty(u"peerName", HistoryTextProperty<C, V>(&V::GetPeerName));
    c->AddProperty(u"peerNumber", HistoryTextProperty<C, V>(&V::GetPeerNumber));
    c->AddProperty(u"dnid", HistoryTextProperty<C, V>(&V::GetDnid));
    c->AddProperty(u"narvioCallIdent", HistoryTextProperty<C, V>(&V::GetNarvioCallIdent));
    // The lists go out as objects of their own, so reading one of these properties succeeds for an
    // empty list as well.
    c->AddProperty(u"recordings", ListProperty(&C::Recordings));
    c->AddProperty(u"localAudioCodecs", ListProperty(&C::LocalAudioCodecs));
    c->AddProperty(u"remoteAudioCodecs", ListProperty(&C::RemoteAudioCodecs));
    c->AddProperty(u"localVideoCodecs", ListProperty(&C::LocalVideoCodecs));
    c->AddProperty(u"remoteVideoCodecs", ListProperty(&C::RemoteVideoCodecs));
    c->AddProperty(u"localTransfers", ListProperty(&C::LocalTransfers));
    c->AddProperty(u"remoteTransfers", ListProperty(&C::RemoteTransfers));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}
