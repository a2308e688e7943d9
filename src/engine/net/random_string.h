// Random texts for STUN transaction ids, drawn from the kernel's cryptographic generator.
// Used by STUN discovery and port resolution; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace qtx {

// The alphabet of transaction ids: 64 characters, so one random byte's low six bits pick one
// without bias.
inline constexpr const char* kRandomStringAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// `length` characters of the alphabet into `out`; false (out emptied) when the generator
// fails.
bool CreateRandomString(size_t length, std::string& out);

}  // namespace qtx
