// Reading the IAX2 library's failure records (CAUSE, CAUSECODE, user agent) and turning IAX2
// failures into the error codes of failure events. Used by the IAX2 calls, accounts and
// manager on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/error_msg.h"
#include "iax2/iax2.h"

namespace qtx {

using Iax2FailureRecord = iax2::cause_info;

// Object kinds of the reports: the protocol manager (identity -1), an account, a call.
enum Iax2ErrorOwner : int { kIax2OwnerManager = 0, kIax2OwnerUser = 1, kIax2OwnerCall = 2 };

// One record from a command datum whose payload holds one; anything else gives all zeros.
// The cause text is cut at the CAUSE element's length and emptied without one.
void CopyIax2FailureRecord(Iax2FailureRecord& out, const iax2::datum* datum);
// The CAUSECODE, or 16 (normal clearing) without one or for 0.
int GetIax2Cause(const Iax2FailureRecord& record);
std::string GetIax2CauseText(const Iax2FailureRecord& record);

// A numbered local error of the IAX2 side (layer 4); with the error map off its Q.850 cause.
int ReportIax2Error(int errorNumber, int ownerKind, std::intptr_t owner, const char* file, int line,
                    const char* function);
// The peer's cause (layer 5) with its text; with the error map off the bare cause.
int ReportIax2Cause(const Iax2FailureRecord& record, int ownerKind, std::intptr_t owner, const char* file, int line,
                    const char* function, std::shared_ptr<ErrorMsg> parent = nullptr);

}  // namespace qtx
