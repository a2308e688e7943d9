// The client's events; see narvio_events.h.
#include "engine/narvio/narvio_events.h"

namespace qtx::narvio {

void CNarvioServiceStateUpdated::Invoke(const qtx_slot* table) {
  const NarvioServiceStateInfo info{state_,
                                    networkErrorCode_,
                                    narvioErrorCode_,
                                    errorReason_.c_str(),
                                    accessToken_.c_str(),
                                    refreshToken_.c_str(),
                                    userCode_.c_str(),
                                    verificationUri_.c_str()};
  RaiseSlot<kSlotNarvioServiceStateUpdated>(table, info);
}

void CNarvioRequestStateUpdated::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotNarvioRequestStateUpdated>(table, requestId_, ToInfo(result_));
}

}  // namespace qtx::narvio
