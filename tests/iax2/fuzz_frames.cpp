// Received IAX2 bytes through the decoder, the element reader and the NEW, cause, transfer
// and transfer-request parsers: nothing may read outside the datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "iax2/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so any read past the end is caught.
  std::vector<uint8_t> frame(data, data + size);
  const int length = int(size);
  iax2::decode(nullptr, frame.data(), length);
  iax2::call_params p{};
  iax2::parse_new_frame(&p, frame.data(), length);
  if (size > 12) {
    const uint8_t* elements = frame.data() + 12;
    const int n = length - 12;
    iax2::cause_info c{};
    iax2::parse_cause(&c, elements, n);
    iax2::transfer_info t{};
    iax2::process_transfer(nullptr, &t, elements, n);
    iax2::txreq_info x{};
    iax2::process_txreq(nullptr, &x, elements, n);
    uint8_t e[iax2::kElementBuffer];
    for (int cursor = 0; iax2::ie_next(elements, n, &cursor, e);) {
    }
  }
  return 0;
}
