// ZRTP algorithm entries (ZRTPAlgorithm.h): construction, persistence, the engine apply and
// the API classes of the five kinds.
#include "app/options/ZRTPAlgorithm.h"

#include <memory>

#include "app/framework/AppLog.h"
#include "app/options/ZRTPAlgorithmKinds.h"

namespace {

constexpr const char* kSource = "ZRTP";

}  // namespace

template <class T>
CZRTPAPIClassBase<T>::CZRTPAPIClassBase(CAPIClass* apiClass) : CAPIObject(apiClass) {
  CZRTPAPIClassBase::Reset();
  AttachModifiedListeners();
}

template <class T>
CZRTPAPIClassBase<T>::CZRTPAPIClassBase(CAPIClass* apiClass, int value, int rank)
    : CAPIObject(apiClass), algorithm(static_cast<Enum>(value)), priority(rank), name(TextOf(value)), selected(true) {
  AttachModifiedListeners();
}

template <class T>
std::u16string CZRTPAPIClassBase<T>::TextOf(int32_t value) {
  for (const auto& row : Strings::ENUMTuples())
    if (row.second == value) return row.first;
  return {};
}

template <class T>
void CZRTPAPIClassBase<T>::Reset() {
  name.Reset();
  algorithm = static_cast<Enum>(0);
  priority.SetRaw(0);
  selected.Reset();
}

template <class T>
void CZRTPAPIClassBase<T>::Persist(PropertyBag& bag, bool save) {
  name.Persist(bag, u"name", save, false);
  algorithm.Persist(bag, u"id", save, false);
  priority.Persist(bag, u"priority", save, false);
  selected.Persist(bag, u"selected", save, false);
  CPersistent::Persist(bag, save);
}

template <class T>
void CZRTPAPIClassBase<T>::Apply(XWrapperImp::IUserControl* control) {
  if (control == nullptr || !selected.GetValue()) return;
  Kind::Add(*control, GetValue());
  LogApp(kSource, __LINE__, eLogLevelDebug, Concat(Kind::kAdded, GetValue()));
}

template <class T>
void AddZRTPAPIBaseProperties(CAPIClass* c) {
  using C = CZRTPAPIClassBase<T>;
  c->AddProperty(u"ident", NewReadOnlyAccessor<C>([](C& entry) { return CVariant::FromLong(entry.GetValue()); }));
  c->AddProperty(u"priority", new CAccessorBasic<C, CPropertyIntegerBase<int>>(&C::priority));
  c->AddProperty(u"name", new CAccessorBasic<C, CPropertyString>(&C::name, eAccessReadOnly));
  c->AddProperty(u"selected", new CAccessorBasic<C, CPropertyBoolean>(&C::selected));
}

#define VORLAN_ZRTP_ENTRY_DEFINITIONS(Class, ClassFunction, TextEnum)                 \
  template class CZRTPAPIClassBase<TextEnum>;                                         \
  CAPIClass* ClassFunction(uint64_t typeKey) {                                        \
    static std::unique_ptr<CAPIClass> owner;                                          \
    return ZRTPClassOnce<Class>(owner, typeKey, &AddZRTPAPIBaseProperties<TextEnum>); \
  }                                                                                   \
  Class::Class() : CZRTPAPIClassBase(ClassFunction(APITypeKey<Class>())) {}           \
  Class::Class(int value, int rank) : CZRTPAPIClassBase(ClassFunction(APITypeKey<Class>()), value, rank) {}

VORLAN_ZRTP_ENTRY_DEFINITIONS(CZRTPHashAlgorithm, GetZRTPHashAlgorithmClass, CPropertyZRTPHashAlgorithm)
VORLAN_ZRTP_ENTRY_DEFINITIONS(CZRTPCipherAlgorithm, GetZRTPCipherAlgorithmClass, CPropertyZRTPCipherAlgorithm)
VORLAN_ZRTP_ENTRY_DEFINITIONS(CZRTPAuthTag, GetZRTPAuthTagClass, CPropertyZRTPAuthTag)
VORLAN_ZRTP_ENTRY_DEFINITIONS(CZRTPKeyAgreementMethod, GetZRTPKeyAgreementMethodClass, CPropertyZRTPKeyAgreement)
VORLAN_ZRTP_ENTRY_DEFINITIONS(CZRTPSASEncoding, GetZRTPSASEncodingClass, CPropertyZRTPSASEncoding)

#undef VORLAN_ZRTP_ENTRY_DEFINITIONS
