// Process-wide chunk limits of the MSRP library: the largest body run a collector holds for
// one received chunk, and the body size at which a session cuts outgoing messages into
// chunks. The stack sets both when it is built and the engine's MSRP manager raises them
// afterwards on the SIP thread; connections and sessions read them on any thread, hence
// atomics (a plain integer written by one thread and read by another is a data race).
#pragma once

#include <atomic>
#include <cstdint>

namespace msrp {

// Received chunk bodies, in bytes: sizes each new collector's buffer (this plus 64). 2048
// until set; the engine sets 8192.
extern std::atomic<std::uint32_t> ReceiveLimit;

// Sent chunk bodies, in bytes: the threshold at which a session cuts a message into
// chunks. 0 until the stack sets it; the engine sets 2048.
extern std::atomic<std::uint32_t> SendLimit;

}  // namespace msrp
