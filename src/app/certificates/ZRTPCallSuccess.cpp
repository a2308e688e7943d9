// The ZRTP result of a call (ZRTPCallSuccess.h): construction, "confirmSAS" and the API class.
#include "app/certificates/ZRTPCallSuccess.h"

#include <memory>

namespace {

constexpr int kRefused = 1;

}  // namespace

CZRTPCallSuccess::CZRTPCallSuccess(XWrapperImp::ICallControl* control, const std::u16string& zidText, int known,
                                   int mismatch, int peerKnows, int encoding, const std::u16string& sasText,
                                   int hashValue, int cipherValue, int authTagValue, int keyAgreementValue)
    : CAPIObject(GetZRTPCallSuccessClass(APITypeKey<CZRTPCallSuccess>())), zid(zidText), knownPeer(known != 0),
      cacheMismatch(mismatch != 0), peerKnowsUs(peerKnows != 0), sas(sasText),
      sasEncoding(static_cast<eZRTPSASEncoding_tag>(encoding)), hash(static_cast<eZRTPHashAlgorithm_tag>(hashValue)),
      cipher(static_cast<eZRTPCipherAlgorithm_tag>(cipherValue)), authTag(static_cast<eZRTPAuthTag_tag>(authTagValue)),
      keyAgreement(static_cast<eZRTPKeyAgreement_tag>(keyAgreementValue)), control_(control) {}

void CZRTPCallSuccess::APIConfirmSAS(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::BOOLEAN})) return;
  if (control_ == nullptr) {
    context.result = CVariant(kRefused);
    return;
  }
  const int64_t answer = control_->ConfirmZrtpSas(context.arguments[0].GetNumber() != 0);
  context.result = CVariant(answer != 0 ? kRefused : 0);
}

CAPIClass* GetZRTPCallSuccessClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CZRTPCallSuccess;
  auto number = [](auto T::*member) {
    return NewReadOnlyAccessor<T>([member](T& result) { return (result.*member).ToVariant(); });
  };
  c->AddProperty(u"zid", new CAccessorBasic<T, CPropertyString>(&T::zid, eAccessReadOnly));
  c->AddProperty(u"knownPeer", new CAccessorBasic<T, CPropertyBoolean>(&T::knownPeer, eAccessReadOnly));
  c->AddProperty(u"cacheMismatch", new CAccessorBasic<T, CPropertyBoolean>(&T::cacheMismatch, eAccessReadOnly));
  c->AddProperty(u"peerKnowsUs", new CAccessorBasic<T, CPropertyBoolean>(&T::peerKnowsUs, eAccessReadOnly));
  c->AddProperty(u"SAS", new CAccessorBasic<T, CPropertyString>(&T::sas, eAccessReadOnly));
  c->AddProperty(u"SASEncoding", number(&T::sasEncoding));
  c->AddProperty(u"hash", number(&T::hash));
  c->AddProperty(u"cipher", number(&T::cipher));
  c->AddProperty(u"authTag", number(&T::authTag));
  c->AddProperty(u"keyAgreement", number(&T::keyAgreement));
  c->AddMethod(u"confirmSAS", new CMethod<T>(&T::APIConfirmSAS));
  AddCommonMethods<T>(c);
  return c;
}
