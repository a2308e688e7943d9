// Fuzz target: the STUN parser and its address decoders on arbitrary datagrams.
#include <cstddef>
#include <cstdint>

#include "engine/net/stun_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qtx::stun::Message m;
  if (qtx::stun::Parse(data, size, m)) {
    qtx::SocketAddress a;
    m.GetMappedAddress(a);
    m.GetOtherAddress(a);
    m.GetAddress(qtx::stun::kAttrXorMappedAddress, a);
  }
  return 0;
}
