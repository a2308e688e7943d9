// The accounts' API class: what a user interface, a JSON-RPC client or a plug-in reads and
// writes on an account. The descriptor is built once, on the first account, with every
// property and the three common methods; the account operations that reach the engine side
// are added by CompleteAccountClass (AccountAPI.cpp) before a provider can reach an account.
// Application thread only.
#include <memory>
#include <type_traits>
#include <utility>

#include "app/account/Account.h"
#include "app/framework/APIClass.h"
#include "app/framework/APIObject.h"
#include "app/framework/TextEnumAccessor.h"

namespace {

using Accessor = CAccessorCustom<CAccount>;

// A plain accessor of an option: the API object listens to its changes.
template <class P>
IAccessorBase* Plain(P CAccount::*member, uint32_t access = eAccessReadWrite) {
  return new CAccessorBasic<CAccount, P>(member, access);
}

template <class P>
IAccessorBase* Enum(P CAccount::*member) {
  return NewTextEnumNumberAccessor<CAccount, P>(member);
}

// A read-only computed property.
template <class F>
IAccessorBase* ReadOnly(F getter) {
  return NewReadOnlyAccessor<CAccount>(std::move(getter));
}

// An option object the account owns: the value carries its identity, no reference.
template <class O>
IAccessorBase* OwnedObject(O CAccount::*member) {
  static_assert(std::is_base_of_v<CAPIObject, O>, "an owned option object is an API object");
  return new Accessor(
      [member](CAccount& account, TAPIGetterContext& context) {
        context.result = CVariant::ScriptHandle((account.*member).GetIdentity());
        return true;
      },
      nullptr);
}

IAccessorBase* State() {
  return TakingIntegers<int32_t>(new Accessor(
      [](CAccount& account, TAPIGetterContext& context) {
        context.result = account.state.ToVariant();
        return true;
      },
      // Any 32-bit number is stored and marked; no registration starts from it.
      [](CAccount& account, TAPISetterContext& context) {
        account.state =
            static_cast<eAccountState_tag>(static_cast<int32_t>(static_cast<uint32_t>(context.value.GetNumber())));
        return true;
      }));
}

void AddProperties(CAPIClass* c) {
  using A = CAccount;
  c->AddProperty(u"ident", ReadOnly([](A& a) { return CVariant(a.ident.GetValue()); }));
  c->AddProperty(u"protocolType", Enum(&A::protocolType));
  c->AddProperty(u"protocolTypeName", ReadOnly([](A& a) { return CVariant(a.GetProtocolTypeName()); }));
  c->AddProperty(u"state", State());
  c->AddProperty(u"name", Plain(&A::name));
  c->AddProperty(u"host", Plain(&A::host));
  c->AddProperty(u"context", Plain(&A::context));
  c->AddProperty(u"useOutboundProxy", Plain(&A::useOutboundProxy));
  c->AddProperty(u"username", Plain(&A::username));
  c->AddProperty(u"saveUsername", Plain(&A::saveUser));
  c->AddProperty(u"useAuthenticationUsername", Plain(&A::useAuthenticationUsername));
  c->AddProperty(u"authenticationUsername", Plain(&A::authenticationUsername));
  // Secrets go in, never out: no provider reads a password back.
  c->AddProperty(u"password", Plain(&A::password, eAccessWriteOnly));
  c->AddProperty(u"savePassword", Plain(&A::savePassword));
  c->AddProperty(u"callerIDName", Plain(&A::callerIDName));
  c->AddProperty(u"callerIDPhone", Plain(&A::callerIDPhone));
  c->AddProperty(u"publishPresence", Plain(&A::publishPresence));
  c->AddProperty(u"subscribePresence", Plain(&A::subscribePresence));
  c->AddProperty(u"DTMFMode", Enum(&A::DTMFMode));
  // The count itself, not its setter: writing marks nothing and fires no "updated".
  c->AddProperty(u"historyNewCount", new CAccessorBasic<CHistoryNewCount, int32_t>(CAccount::HistoryNewCountMember()));
  c->AddProperty(u"codecs", OwnedObject(&A::codecs));
  c->AddProperty(u"optionsSTUN", OwnedObject(&A::optionsSTUN));
  c->AddProperty(u"useRport", Plain(&A::useRport));
  c->AddProperty(u"useRportMedia", Plain(&A::useRportMedia));
  c->AddProperty(u"transportType", Enum(&A::transportType));
  c->AddProperty(u"srtpType", Enum(&A::srtpType));
  c->AddProperty(u"customCertificateFile", Plain(&A::customCertificateFile));
  c->AddProperty(u"customCertificate", Plain(&A::customCertificate));
  c->AddProperty(u"customCertificatePass", Plain(&A::customCertificatePass, eAccessWriteOnly));
  c->AddProperty(u"customCertificateUsage", Enum(&A::customCertificateUsage));
  c->AddProperty(u"registerOnStartup", Plain(&A::registerOnStartup));
  c->AddProperty(u"doNotPlayRingbackTone", Plain(&A::doNotPlayRingbackTone));
  c->AddProperty(u"registrationExpiryMode", Enum(&A::registrationExpiryMode));
  c->AddProperty(u"registrationExpiryTime", Plain(&A::registrationExpiryTime));
  c->AddProperty(u"subscriptionExpiryMode", Enum(&A::subscriptionExpiryMode));
  c->AddProperty(u"subscriptionExpiryTime", Plain(&A::subscriptionExpiryTime));
  c->AddProperty(u"subscriptionSendTypingNotification", Plain(&A::subscriptionSendTypingNotification));
  c->AddProperty(u"forceRFC3264", Plain(&A::forceRFC3264));
  c->AddProperty(u"useKPML", Plain(&A::useKPML));
  c->AddProperty(u"useOverlapDialing", Plain(&A::useOverlapDialing));
  c->AddProperty(u"MWISubscriptionMode", Enum(&A::MWISubscriptionMode));
  c->AddProperty(u"hasMessages", Plain(&A::hasMessages));
  c->AddProperty(u"newMessages", Plain(&A::newMessages));
  c->AddProperty(u"oldMessages", Plain(&A::oldMessages));
  c->AddProperty(u"newUrgentMessages", Plain(&A::newUrgentMessages));
  c->AddProperty(u"oldUrgentMessages", Plain(&A::oldUrgentMessages));
  c->AddProperty(u"voicemailCheckExtension", Plain(&A::voicemailCheckExtension));
  c->AddProperty(u"voicemailCheckExtensionServer", Plain(&A::voicemailCheckExtensionServer));
  c->AddProperty(u"voicemailTransferExtension", Plain(&A::voicemailTransferExtension));
  c->AddProperty(u"useBLF", Plain(&A::useBLF));
  c->AddProperty(u"remoteCallsPickupMode", Enum(&A::remoteCallsPickupMode));
  c->AddProperty(u"remoteCallsPickupDirectPrefix", Plain(&A::remoteCallsPickupDirectPrefix));
  c->AddProperty(u"useCisco", Plain(&A::useCisco));
  c->AddProperty(u"ciscoDeviceName", Plain(&A::ciscoDeviceName));
  c->AddProperty(u"useCustomRingTone", Plain(&A::useCustomRingTone));
  c->AddProperty(u"customRingToneFile", Plain(&A::customRingToneFile));
  c->AddProperty(u"customRingToneError", ReadOnly([](A& a) { return CVariant(a.customRingToneError.Get()); }));
  c->AddProperty(u"useNumberRewriting", Plain(&A::useNumberRewriting));
  c->AddProperty(u"numberRewritingCountry", Plain(&A::numberRewritingCountry));
  c->AddProperty(u"numberRewritingPrefix", Plain(&A::numberRewritingPrefix));
  c->AddProperty(u"useStripDialChars", Plain(&A::useStripDialChars));
  c->AddProperty(u"stripDialChars", Plain(&A::stripDialChars));
  c->AddProperty(u"keepAliveMode", Enum(&A::keepAliveMode));
  c->AddProperty(u"keepAliveCustomInterval", Plain(&A::keepAliveCustomInterval));
  c->AddProperty(u"useVideoFMTP", Plain(&A::useVideoFMTP));
  c->AddProperty(u"optionsZRTP", OwnedObject(&A::optionsZRTP));
  c->AddProperty(u"rtpProfileType", Enum(&A::rtpProfileType));
  c->AddProperty(u"httpPhoneControlParamNumber", Plain(&A::httpPhoneControlParamNumber));
  c->AddProperty(u"httpPhoneControlParamOutgoingURI", Plain(&A::httpPhoneControlParamOutgoingURI));
  c->AddProperty(u"httpPhoneControlParamAnswer", Plain(&A::httpPhoneControlParamAnswer));
  c->AddProperty(u"httpPhoneControlParamHangup", Plain(&A::httpPhoneControlParamHangup));
  c->AddProperty(u"rtpCollisionResolution", Enum(&A::rtpCollisionResolution));
  c->AddProperty(u"rejectCallOnTimeoutMode", Enum(&A::rejectCallOnTimeoutMode));
  c->AddProperty(u"rejectCallOnTimeoutSeconds", Plain(&A::rejectCallOnTimeoutSeconds));
}

}  // namespace

CAPIClass* GetAccountClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  AddProperties(owner.get());
  AddCommonMethods<CAccount>(owner.get());
  return owner.get();
}
