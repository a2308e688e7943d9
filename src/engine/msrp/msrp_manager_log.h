// Log lines of the engine's MSRP manager and MSRP calls, under the engine category "WRAPPER"
// with their own source file and line. Handles (call, contact, user, file-transfer ids) are
// written in hexadecimal, as they cross the C interface as opaque pointer-sized values.
// Any thread.
#pragma once

#include <cstdint>
#include <ios>
#include <ostream>

#include "utils/base/logger.h"

#define MSRPM_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {

struct HexId {
  uint64_t value;
};

inline HexId Hex(uint64_t value) { return HexId{value}; }
inline HexId Hex(int64_t value) { return HexId{static_cast<uint64_t>(value)}; }

inline std::ostream& operator<<(std::ostream& os, HexId id) {
  const std::ios_base::fmtflags flags = os.flags();
  os << "0x" << std::hex << id.value;
  os.flags(flags);
  return os;
}

}  // namespace qtx
