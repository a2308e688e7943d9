// CZRTPCallSuccess: the ZRTP result of one call (the peer's ZID, what the caches knew, the SAS
// and the negotiated algorithms) as a read-only API object, made by the call at each ZRTP
// success and owned by it. "confirmSAS" hands the user's verdict to the engine through the
// call's control while the record is the call's current one. Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/Property.h"
#include "app/framework/PropertyEnum.h"
#include "app/glue/ControlInterfaces.h"
#include "app/options/ZRTPAlgorithmEnums.h"

class CZRTPCallSuccess : public CAPIObject {
 public:
  CZRTPCallSuccess(XWrapperImp::ICallControl* control, const std::u16string& zid, int knownPeer, int cacheMismatch,
                   int peerKnowsUs, int sasEncoding, const std::u16string& sas, int hash, int cipher, int authTag,
                   int keyAgreement);
  ~CZRTPCallSuccess() override = default;

  // (BOOLEAN confirmed): 0 when the engine took the verdict; 1 when it refused, or when the
  // record has no control (its call ended, or a later exchange replaced it); 2 or 3 for a
  // wrong argument list.
  void APIConfirmSAS(TAPIMethodContext& context);
  // The record stops speaking for its call: its call ended, or a later exchange replaced it.
  // A "confirmSAS" then reaches no engine call, not even one that took over the same engine id.
  void Retire() { control_ = nullptr; }
  bool IsCurrent() const { return control_ != nullptr; }

  CPropertyString zid;  // the peer's 12-byte ZID as 24 lower-case hexadecimal digits
  CPropertyBoolean knownPeer;
  CPropertyBoolean cacheMismatch;
  CPropertyBoolean peerKnowsUs;
  CPropertyString sas;
  TPropertyEnum<eZRTPSASEncoding_tag, static_cast<eZRTPSASEncoding_tag>(0)> sasEncoding;
  TPropertyEnum<eZRTPHashAlgorithm_tag, static_cast<eZRTPHashAlgorithm_tag>(0)> hash;
  TPropertyEnum<eZRTPCipherAlgorithm_tag, static_cast<eZRTPCipherAlgorithm_tag>(0)> cipher;
  TPropertyEnum<eZRTPAuthTag_tag, static_cast<eZRTPAuthTag_tag>(0)> authTag;
  TPropertyEnum<eZRTPKeyAgreement_tag, static_cast<eZRTPKeyAgreement_tag>(0)> keyAgreement;

 private:
  XWrapperImp::ICallControl* control_;  // the call's control, not owned; null once retired
};

CAPIClass* GetZRTPCallSuccessClass(uint64_t typeKey);
