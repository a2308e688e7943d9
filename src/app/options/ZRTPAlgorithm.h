// One entry of an account's ZRTP preference list: which algorithm of its kind it stands for,
// where it ranks and whether the user selected it. CZRTPAPIClassBase holds it for any of the
// five kinds; CZRTPHashAlgorithm and its four siblings are the kinds the lists hold. An API
// object ("ident", "priority", "name", "selected") persisted as four children of its own
// element. Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/RefCount.h"
#include "app/options/ZRTPAlgorithmEnums.h"

namespace XWrapperImp {
class IUserControl;
}

// What differs between the kinds: the engine's add and clear operations of the kind's list,
// the element name of one stored entry and the texts of the apply log lines.
template <class E>
struct ZRTPAlgorithmKind;

template <class T>
struct ZRTPTextEnumParts;
template <class S, class E, E D>
struct ZRTPTextEnumParts<TPropertyTextEnum<S, E, D>> {
  using Strings = S;
  using Enum = E;
};

// T is the kind's text enumeration (TPropertyTextEnum over the kind's table); only its
// enumeration type and texts are used.
template <class T>
class CZRTPAPIClassBase : public TRefCount, public CPersistent, public IResettable, public CAPIObject {
 public:
  using Strings = typename ZRTPTextEnumParts<T>::Strings;
  using Enum = typename ZRTPTextEnumParts<T>::Enum;
  using Kind = ZRTPAlgorithmKind<Enum>;

  using CPersistent::Persist;
  // The children "name", "id", "priority" and "selected", in this order; the name loaded is
  // the stored text, not the table's.
  void Persist(PropertyBag& bag, bool save) override;
  // Algorithm 0, priority 0, no name, not selected; only the algorithm is marked modified.
  void Reset() override;
  // Adds the algorithm to the engine list of the account behind control when selected; the
  // engine's answer is not examined.
  void Apply(XWrapperImp::IUserControl* control);

  int32_t GetValue() const { return static_cast<int32_t>(algorithm.GetValue()); }
  // The text of the first row of the kind's table that holds value; empty when none does.
  static std::u16string TextOf(int32_t value);

  TPropertyEnum<Enum, static_cast<Enum>(0)> algorithm;
  CPropertyIntegerBase<int> priority;  // lower is preferred
  CPropertyString name;
  CPropertyBoolean selected;

 protected:
  explicit CZRTPAPIClassBase(CAPIClass* apiClass);
  // Named by the table and selected.
  CZRTPAPIClassBase(CAPIClass* apiClass, int value, int rank);
};

// The properties every kind's class registers, in their order.
template <class T>
void AddZRTPAPIBaseProperties(CAPIClass* apiClass);

// The five kinds: a default entry (the reset state) and one made by a list from a value of
// the kind's table and its rank there, each with its own class function.
#define VORLAN_ZRTP_ENTRY_CLASS(Class, ClassFunction, TextEnum) \
  class Class final : public CZRTPAPIClassBase<TextEnum> {      \
   public:                                                      \
    Class();                                                    \
    Class(int value, int rank);                                 \
  };                                                            \
  CAPIClass* ClassFunction(uint64_t typeKey);

VORLAN_ZRTP_ENTRY_CLASS(CZRTPHashAlgorithm, GetZRTPHashAlgorithmClass, CPropertyZRTPHashAlgorithm)
VORLAN_ZRTP_ENTRY_CLASS(CZRTPCipherAlgorithm, GetZRTPCipherAlgorithmClass, CPropertyZRTPCipherAlgorithm)
VORLAN_ZRTP_ENTRY_CLASS(CZRTPAuthTag, GetZRTPAuthTagClass, CPropertyZRTPAuthTag)
VORLAN_ZRTP_ENTRY_CLASS(CZRTPKeyAgreementMethod, GetZRTPKeyAgreementMethodClass, CPropertyZRTPKeyAgreement)
VORLAN_ZRTP_ENTRY_CLASS(CZRTPSASEncoding, GetZRTPSASEncodingClass, CPropertyZRTPSASEncoding)

#undef VORLAN_ZRTP_ENTRY_CLASS
