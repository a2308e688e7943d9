// The ZRTP endpoint while its protocol engine is not built: it counts what it is given,
// sends nothing and never completes, so callers see no result and no keys.
#include "zrtp/zrtp.h"

namespace zrtp {

ZRTP::ZRTP(const Config& config, std::shared_ptr<ZIDCache> cache) : config_(config), cache_(std::move(cache)) {}

ZRTP::~ZRTP() = default;

void ZRTP::process(const uint8_t* data, uint64_t length) {
  if (data != nullptr && length > 0) ++received_;
}

void ZRTP::start() {}
void ZRTP::poll() {}
bool ZRTP::state() { return false; }

bool ZRTP::getResult(ZRTPResult* result) {
  (void)result;
  return false;   // no exchange completes without the protocol engine
}

}  // namespace zrtp
