// CCalls: an API list of calls, each entry one counted reference. The phone's list of its
// calls outside conferences, a conference's members, and filtered snapshots that
// CCalls::Create takes of a list. The API shows "count" and "itemAt". Application thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/call/Call.h"
#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"
#include "app/framework/RefCountPtrVector.h"

class CCalls : public TRefCountPtrVector<CCall>, public TRefCount, public CAPIObject, public CPhoneAwareClass {
 public:
  // A flag of the call that a snapshot filters on, such as CCall::GetIsIgnored.
  using Predicate = const bool& (CCall::*)() const;

  explicit CCalls(CPhone* phone);
  ~CCalls() override = default;
  CCalls(const CCalls&) = delete;
  CCalls& operator=(const CCalls&) = delete;

  // The calls of source that pass every filter switched on, in source order: state and
  // origin (0 switches a filter off), then predicate (its flag set, or clear with negate).
  static TRefCountPtr<CCalls> Create(const CCalls& source, int32_t state, int32_t origin, Predicate predicate = nullptr,
                                     bool negate = false);
  // The first listed call whose engine call has handle; empty when none has.
  TRefCountPtr<CCall> FindByCallHandle(uint64_t handle) const;
  // "itemAt" (LONG index, SCRIPTOBJECT callback): the callback gets (0, the call) and the
  // result is 0, or (12, EMPTY) and 12 for an index out of range (a negative one too).
  void APIItemAt(TAPIMethodContext& context);
};

CAPIClass* GetCallsClass(uint64_t typeKey);
