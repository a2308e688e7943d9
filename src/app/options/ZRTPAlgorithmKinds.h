// The table of ZRTP algorithm kinds behind the entries and lists (ZRTPAlgorithm.h): per kind
// the engine's add and clear operations on an account's user control, the element name of
// one stored entry and the texts of the apply log lines. Included by their sources only.
#pragma once

#include <cstdint>
#include <memory>

#include "app/glue/ControlInterfaces.h"
#include "app/options/ZRTPAlgorithm.h"

#define VORLAN_ZRTP_KIND(E, AddOp, ClearOp, Element, AddedText, AppliedText)                   \
  template <>                                                                                  \
  struct ZRTPAlgorithmKind<E> {                                                                \
    static int64_t Add(XWrapperImp::IUserControl& c, int32_t value) { return c.AddOp(value); } \
    static int64_t Clear(XWrapperImp::IUserControl& c) { return c.ClearOp(); }                 \
    static constexpr const char16_t* kElement = Element;                                       \
    static constexpr const char16_t* kAdded = AddedText;                                       \
    static constexpr const char16_t* kApplied = AppliedText;                                   \
  };

VORLAN_ZRTP_KIND(eZRTPHashAlgorithm_tag, AddZrtpHash, ClearZrtpHashList, u"hash_algorithm",
                 u"Added ZRTP hash algorithm ", u"ZRTP hash algorithm options applied. UserControl = ")
VORLAN_ZRTP_KIND(eZRTPCipherAlgorithm_tag, AddZrtpCipher, ClearZrtpCipherList, u"cipher_algorithm",
                 u"Added ZRTP cipher algorithm ", u"ZRTP cipher algorithm options applied. UserControl = ")
VORLAN_ZRTP_KIND(eZRTPAuthTag_tag, AddZrtpAuth, ClearZrtpAuthList, u"auth_tag", u"Added ZRTP auth tag ",
                 u"ZRTP auth tag options applied. UserControl = ")
VORLAN_ZRTP_KIND(eZRTPKeyAgreement_tag, AddZrtpKeyAgreement, ClearZrtpKeyAgreementList, u"key_agreement",
                 u"Added ZRTP key agreement method ", u"ZRTP keu agreement method options applied. UserControl = ")
VORLAN_ZRTP_KIND(eZRTPSASEncoding_tag, AddZrtpSasEncoding, ClearZrtpSasEncodingList, u"sas_encoding",
                 u"Added ZRTP SAS encoding ", u"ZRTP SAS encoding options applied. UserControl = ")

#undef VORLAN_ZRTP_KIND

// The descriptor of Class kept in owner: built at the first call by its kind's members (add),
// then the three common methods; the same descriptor at every later call, for the life of
// the process.
template <class Class, class Add>
CAPIClass* ZRTPClassOnce(std::unique_ptr<CAPIClass>& owner, uint64_t typeKey, Add add) {
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  add(owner.get());
  AddCommonMethods<Class>(owner.get());
  return owner.get();
}
