// Log lines of the transcription-service client: category "WRAPPER", ids in pointer form.
// Token texts never go into these lines.
#pragma once

#include <cstdint>
#include <ostream>

#include "utils/base/logger.h"

#define NARVIO_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx::narvio {

// An id as the stream prints an address: "0x" and lower-case hexadecimal digits.
struct IdText {
  uint64_t value;
};
inline std::ostream& operator<<(std::ostream& out, IdText id) {
  const auto flags = out.flags();
  out << "0x" << std::hex << std::nouppercase << id.value;
  out.flags(flags);
  return out;
}
inline IdText AsId(uint64_t value) { return IdText{value}; }

}  // namespace qtx::narvio
