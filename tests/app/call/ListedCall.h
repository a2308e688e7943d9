// Calls for the phone-core tables: a real incoming CCall set to the state, origin, account,
// start time and ignored flag of a row, over the engine call id given (0: no engine call).
#pragma once

#include <boost/date_time/posix_time/posix_time.hpp>

#include "app/call/Call.h"
#include "app/glue/Controls.h"

namespace calltest {

struct ListedCallRow {
  int state = ECALL_STATE_RINGING;
  int origin = EORIGIN_REMOTE;
  CAccount* account = nullptr;
  int secondsAgo = 0;
  bool ignored = false;
  uint64_t engineCall = 0;  // a bare control over this call id when not 0
};

// The creator's reference; a list the call is added to holds its own.
inline TRefCountPtr<CCall> MakeListedCall(CPhone* phone, const ListedCallRow& row = {}) {
  XWrapperImp::ICallControl* control =
      row.engineCall != 0 ? new XWrapperImp::CCallControl(row.engineCall) : nullptr;
  auto* call = new CCall(phone, row.account, nullptr, control, u"100", u"", u"", u"");
  call->AddRef();
  call->state = row.state;
  call->origin = row.origin;
  call->isIgnored = row.ignored;
  call->startTime = GetLocalTimeNow() - boost::posix_time::seconds(row.secondsAgo);
  return TRefCountPtr<CCall>::Adopt(call);
}

}  // namespace calltest
