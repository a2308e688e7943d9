// An account's five ZRTP preference lists (hash, cipher, SRTP auth tag, key agreement, SAS
// rendering): CZRTPArrayAPIClass holds the entries of one kind (ZRTPAlgorithm.h) in order,
// persists them as repeated elements, restores the defaults (every row of the kind's table,
// selected, ranked in row order) and replaces the account's engine list of its kind with the
// selected entries in priority order. An API object ("count", "itemAt"). Members of the
// account's ZRTP options; application thread only.
#pragma once

#include "app/framework/APIObject.h"
#include "app/framework/RefCountPtrVector.h"
#include "app/options/ZRTPAlgorithm.h"

template <class T>
class CZRTPArrayAPIClass : public TPersistentRefCountPtrVector<T>, public CAPIObject {
 public:
  CZRTPArrayAPIClass(const CZRTPArrayAPIClass&) = delete;
  CZRTPArrayAPIClass& operator=(const CZRTPArrayAPIClass&) = delete;

  using CPersistent::Persist;
  // One element per entry in list order (in JSON: the elements of an array under the element
  // name). A load never adds, removes or reorders entries: each
  // element loads into the entry of its "id". An element whose "id" is missing, outside the
  // kind's table or already loaded by an earlier element of the same load is dropped with a
  // log line; the entries it does not mention keep their state.
  void Persist(PropertyBag& bag, bool save) override;
  // Releases every entry and appends the defaults as new objects.
  void Reset() override;
  // Empties the engine list of the kind, sorts by priority (lower first; the order stays) and
  // adds every selected entry. A null control does nothing.
  void Apply(XWrapperImp::IUserControl* control);
  // (LONG index, SCRIPTOBJECT callback): the callback gets (0, entry) and the answer is 0, or
  // (12, empty) and 12 for an index not below "count" (a negative one included).
  void APIItemAt(TAPIMethodContext& context);

  // The entry whose algorithm is value, or null.
  T* Find(int32_t value) const;

 protected:
  explicit CZRTPArrayAPIClass(CAPIClass* apiClass);

 private:
  using Factory = typename TPersistentRefCountPtrVector<T>::Factory;
  void AppendDefaults();
  void PersistJSONItems(PropertyBag& bag, bool save, const Factory& factory);
};

// "count" and "itemAt" of a list class.
template <class T>
void AddZRTPArrayBaseMembers(CAPIClass* apiClass);

#define VORLAN_ZRTP_LIST_CLASS(Class, ClassFunction, Entry) \
  class Class final : public CZRTPArrayAPIClass<Entry> {    \
   public:                                                  \
    Class();                                                \
  };                                                        \
  CAPIClass* ClassFunction(uint64_t typeKey);

VORLAN_ZRTP_LIST_CLASS(CZRTPHashAlgorithms, GetZRTPHashAlgorithmsClass, CZRTPHashAlgorithm)
VORLAN_ZRTP_LIST_CLASS(CZRTPCipherAlgorithms, GetZRTPCipherAlgorithmsClass, CZRTPCipherAlgorithm)
VORLAN_ZRTP_LIST_CLASS(CZRTPAuthTags, GetZRTPAuthTagsClass, CZRTPAuthTag)
VORLAN_ZRTP_LIST_CLASS(CZRTPKeyAgreementMethods, GetZRTPKeyAgreementMethodsClass, CZRTPKeyAgreementMethod)
VORLAN_ZRTP_LIST_CLASS(CZRTPSASEncodings, GetZRTPSASEncodingsClass, CZRTPSASEncoding)

#undef VORLAN_ZRTP_LIST_CLASS
