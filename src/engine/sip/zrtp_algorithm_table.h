// The host's ZRTP algorithm indexes: per list, the index the application passes and the
// RFC 6189 algorithm code it stands for, and whether the ZRTP layer runs that algorithm.
// Stateless; any thread.
#pragma once

#include <cstdint>

#include "zrtp/zrtp.h"

namespace qtx {

enum class ZrtpList { kHash, kCipher, kAuthTag, kKeyAgreement, kSas };

// The code of the index in the list's table; 0 for an index outside it (negative ones too).
uint32_t ZrtpCodeOf(ZrtpList list, int32_t index);
// Whether the ZRTP layer accepts the code for that list.
bool ZrtpAccepts(ZrtpList list, uint32_t code);
zrtp::AlgorithmList& ZrtpListOf(zrtp::Config& config, ZrtpList list);

}  // namespace qtx
