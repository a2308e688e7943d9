// IAX2 failure records and their error codes (iax2_failure.h).
#include "engine/iax2/iax2_failure.h"

#include <cstring>

#include "engine/core/proto_type.h"

namespace qtx {

// Turns the library's failure records into bounded values and then into error codes. The record is
// first copied out of its datum, which brings it into the form the cause and text readers expect.
// The report functions then give the failure to the error map, or fall back to a plain cause.
void CopyIax2FailureRecord(Iax2FailureRecord& out, const iax2::datum* datum) {
  // Zeroed first, so that the early return leaves a record without present flags, which reads as
  // cause 16 and empty text.
  std::memset(&out, 0, sizeof(out));
  if (datum == nullptr || datum->kind != iax2::DATUM_COMMAND || datum->data == nullptr ||
      datum->length < static_cast<int>(sizeof(out))) {
    return;
  }
  std::memcpy(&out, datum->data, sizeof(out));
  // The element buffers come from the wire through the library; their length byte is kept
  // within the buffer so the text is never read past it.
  if (out.cause_present) {
    // The text starts at cause[2]: with a length of 5 it ends at cause[6], and zeroing begins at
    // cause[7].
    const size_t length = out.cause[1];
    std::memset(out.cause + 2 + length, 0, sizeof(out.cause) - 2 - length);
  } else {
    std::memset(out.cause, 0, sizeof(out.cause));
  }
  if (!out.user_agent_present) {
    std::memset(out.user_agent, 0, sizeof(out.user_agent));
  } else {
    out.user_agent[sizeof(out.user_agent) - 1] = '\0';
  }
}

int GetIax2Cause(const Iax2FailureRecord& record) {
  if (!record.causecode_present || record.causecode[1] == 0 || record.causecode[2] == 0) return 16;
  return record.causecode[2];
}

std::string GetIax2CauseText(const Iax2FailureRecord& record) {
  if (!record.cause_present) return std::string();
  // Built from the length byte, so a zero byte within the text does not end it.
  return std::string(reinterpret_cast<const char*>(record.cause + 2), record.cause[1]);
}

int ReportIax2Error(int errorNumber, int ownerKind, std::intptr_t owner, const char* file, int line,
                    const char* function) {
  if (!ErrorMap::GetEnabled()) return ErrorMap::GetCause(errorNumber);
  ErrorMap& map = ErrorMap::GetInstance();
  auto msg = map.CreateError(errorNumber, PROTO_IAX, ownerKind, owner, file, line, function, nullptr);
  // Set before Add, so the map receives the message with its layer.
  msg->layer = kErrorLayerIaxLocal;
  map.Add(msg);
  return msg->code;
}

int ReportIax2Cause(const Iax2FailureRecord& record, int ownerKind, std::intptr_t owner, const char* file, int line,
                    const char* function, std::shared_ptr<ErrorMsg> parent) {
  return ErrorMsg::ReportIax2(kErrorLayerIaxRemote, GetIax2Cause(record), GetIax2CauseText(record), ownerKind, owner,
                              file, line, function, std::move(parent));
}

}  // namespace qtx
