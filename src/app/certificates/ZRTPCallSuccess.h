// CZRTPCallSuccess: the ZRTP result of one call (the peer's ZID, what the cache knew, the SAS
// and the negotiated algorithms), made by the call at each ZRTP success and owned by it; the
// call control it keeps confirms the SAS later. Its API class comes with the ZRTP settings.
// Application thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "app/glue/ControlInterfaces.h"

class CZRTPCallSuccess {
 public:
  CZRTPCallSuccess(XWrapperImp::ICallControl* control, std::u16string zid, int32_t knownPeer, int32_t cacheMismatch,
                   int32_t peerKnowsUs, int32_t sasEncoding, std::u16string sas, int32_t hash, int32_t cipher,
                   int32_t authTag, int32_t keyAgreement)
      : zid(std::move(zid)),
        knownPeer(knownPeer),
        cacheMismatch(cacheMismatch),
        peerKnowsUs(peerKnowsUs),
        sasEncoding(sasEncoding),
        sas(std::move(sas)),
        hash(hash),
        cipher(cipher),
        authTag(authTag),
        keyAgreement(keyAgreement),
        control_(control) {}

  // The call's control, through which the SAS is confirmed.
  XWrapperImp::ICallControl* GetControl() const { return control_; }

  const std::u16string zid;
  const int32_t knownPeer;
  const int32_t cacheMismatch;
  const int32_t peerKnowsUs;
  const int32_t sasEncoding;  // 1 the base-256 word list, else 0
  const std::u16string sas;
  const int32_t hash;
  const int32_t cipher;
  const int32_t authTag;
  const int32_t keyAgreement;

 private:
  XWrapperImp::ICallControl* control_;  // the call's control, not owned
};
