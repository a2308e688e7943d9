// Storage of the library's process-wide chunk limits (see msrp_limits.h).
#include "msrp/msrp_limits.h"

namespace msrp {

std::atomic<std::uint32_t> ReceiveLimit{2048};
std::atomic<std::uint32_t> SendLimit{0};

}  // namespace msrp
