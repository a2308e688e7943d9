// ZRTP algorithm lists (ZRTPAlgorithms.h): defaults, persistence, the engine apply and the
// API classes of the five lists.
#include "app/options/ZRTPAlgorithms.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/options/ZRTPAlgorithmKinds.h"

namespace {

constexpr const char* kSource = "ZRTP";
constexpr int kOutOfRange = 12;

uint64_t AddressOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

template <class T>
CZRTPArrayAPIClass<T>::CZRTPArrayAPIClass(CAPIClass* apiClass) : CAPIObject(apiClass) {
  AppendDefaults();
}

template <class T>
void CZRTPArrayAPIClass<T>::AppendDefaults() {
  int rank = 0;
  for (const auto& row : T::Strings::ENUMTuples()) this->Append(MakeCounted<T>(row.second, rank++));
}

template <class T>
void CZRTPArrayAPIClass<T>::Reset() {
  this->Clear();
  AppendDefaults();
}

template <class T>
T* CZRTPArrayAPIClass<T>::Find(int32_t value) const {
  for (const TRefCountPtr<T>& entry : *this)
    if (entry->GetValue() == value) return entry.Get();
  return nullptr;
}

template <class T>
void CZRTPArrayAPIClass<T>::Persist(PropertyBag& bag, bool save) {
  using Kind = typename T::Kind;
  // A hand-edited or older file may name an algorithm twice or one the table lacks: such an
  // element would otherwise overwrite the entry an earlier element loaded, or be lost without
  // a word. The first element of each algorithm wins; the rest are dropped and logged.
  std::set<int32_t> loaded;
  const Factory factory = [this, &loaded](PropertyBag& element) -> TRefCountPtr<T> {
    // Read wide: an "id" beyond 32 bits must not wrap onto an algorithm of the table.
    long long id = -1;
    const bool present = element.GetValue(u"id", id);
    const bool fits = id >= INT32_MIN && id <= INT32_MAX;
    T* entry = present && fits ? Find(static_cast<int32_t>(id)) : nullptr;
    if (entry == nullptr) {
      LogApp(kSource, __LINE__, eLogLevelWarning,
             present ? Concat(u"ZRTP list element ", Kind::kElement, u" dropped: no algorithm ", id)
                     : Concat(u"ZRTP list element ", Kind::kElement, u" dropped: it has no id"));
      return {};
    }
    if (!loaded.insert(static_cast<int32_t>(id)).second) {
      LogApp(kSource, __LINE__, eLogLevelWarning,
             Concat(u"ZRTP list element ", Kind::kElement, u" dropped: algorithm ", id, u" is listed twice"));
      return {};
    }
    return TRefCountPtr<T>(entry);
  };
  if (bag.GetNode().GetJSONValue() != nullptr) {
    PersistJSONItems(bag, save, factory);
  } else {
    this->PersistItems(bag, Kind::kElement, save, factory);
  }
}

// A JSON object holds one member of a name: repeated children would keep only the last entry.
// The entries are the elements of an array under the element name instead.
template <class T>
void CZRTPArrayAPIClass<T>::PersistJSONItems(PropertyBag& bag, bool save, const Factory& factory) {
  const std::u16string name = T::Kind::kElement;
  if (!bag.IsValid()) return;
  if (save && !this->IsSaveDisabled()) {
    CPropertyBag array(PersistentItem{bag.GetAdapter(), bag.GetNode()}, 0, name, true, bag.GetNoSave());
    for (const TRefCountPtr<T>& entry : *this) {
      if (!array.IsValid() || entry->IsSaveDisabled()) continue;
      CPropertyBag element(array.AppendObject(), bag.GetNoSave());
      entry->Persist(element, true);
    }
  } else if (!save && !this->IsLoadDisabled()) {
    CPropertyBag array(bag, name, false, bag.GetNoSave());
    const int64_t size = array.IsValid() && array.GetAdapter() ? array.GetAdapter()->GetArraySize() : 0;
    std::vector<PersistentItem> elements;
    for (int64_t i = 0; i < size; ++i) {
      PersistentNode node = array.GetAdapter()->GetItem(static_cast<size_t>(i));
      if (node.IsValid()) elements.push_back(PersistentItem{node.GetWrapper(), node});
    }
    // A list of one entry written by hand as a plain object.
    if (size < 0 && array.GetType() == ePersistentValueObject)
      elements.push_back(PersistentItem{array.GetAdapter(), array.GetNode()});
    for (const PersistentItem& item : elements) {
      CPropertyBag element(item, false);
      if (TRefCountPtr<T> entry = factory(element)) entry->Persist(element, false);
    }
  }
  CPersistent::Persist(bag, save);
}

template <class T>
void CZRTPArrayAPIClass<T>::Apply(XWrapperImp::IUserControl* control) {
  using Kind = typename T::Kind;
  if (control == nullptr) return;
  Kind::Clear(*control);
  this->Sort([](const T& a, const T& b) { return a.priority.GetValue() < b.priority.GetValue(); });
  for (const TRefCountPtr<T>& entry : *this) entry->Apply(control);
  LogApp(kSource, __LINE__, eLogLevelDebug, Concat(Kind::kApplied, AddressOf(control)));
}

template <class T>
void CZRTPArrayAPIClass<T>::APIItemAt(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  // The whole 64-bit value, unsigned: a negative index, or one whose low 32 bits alone would
  // name an entry (2^32 + 1), is out of range.
  const uint64_t index = context.arguments[0].GetNumber();
  T* entry = index < this->GetCount() ? this->GetAt(static_cast<size_t>(index)) : nullptr;
  const int code = entry != nullptr ? 0 : kOutOfRange;
  std::vector<CVariant> arguments{CVariant(code), entry != nullptr ? CVariant(entry) : CVariant()};
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], arguments);
  context.result = CVariant(code);
}

template <class T>
void AddZRTPArrayBaseMembers(CAPIClass* c) {
  using C = CZRTPArrayAPIClass<T>;
  c->AddProperty(u"count", NewReadOnlyAccessor<C>([](C& list) { return CVariant::FromSize(list.GetCount()); }));
  c->AddMethod(u"itemAt", new CMethod<C>(&C::APIItemAt), {IndexAt(0)});
}

#define VORLAN_ZRTP_LIST_DEFINITIONS(Class, ClassFunction, Entry)                 \
  template class CZRTPArrayAPIClass<Entry>;                                       \
  CAPIClass* ClassFunction(uint64_t typeKey) {                                    \
    static std::unique_ptr<CAPIClass> owner;                                      \
    return ZRTPClassOnce<Class>(owner, typeKey, &AddZRTPArrayBaseMembers<Entry>); \
  }                                                                               \
  Class::Class() : CZRTPArrayAPIClass(ClassFunction(APITypeKey<Class>())) {}

VORLAN_ZRTP_LIST_DEFINITIONS(CZRTPHashAlgorithms, GetZRTPHashAlgorithmsClass, CZRTPHashAlgorithm)
VORLAN_ZRTP_LIST_DEFINITIONS(CZRTPCipherAlgorithms, GetZRTPCipherAlgorithmsClass, CZRTPCipherAlgorithm)
VORLAN_ZRTP_LIST_DEFINITIONS(CZRTPAuthTags, GetZRTPAuthTagsClass, CZRTPAuthTag)
VORLAN_ZRTP_LIST_DEFINITIONS(CZRTPKeyAgreementMethods, GetZRTPKeyAgreementMethodsClass, CZRTPKeyAgreementMethod)
VORLAN_ZRTP_LIST_DEFINITIONS(CZRTPSASEncodings, GetZRTPSASEncodingsClass, CZRTPSASEncoding)

#undef VORLAN_ZRTP_LIST_DEFINITIONS
