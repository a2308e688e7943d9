// Clamps with which entries normalise enumeration arguments from the host before passing
// them on: an out-of-range value becomes a fixed "invalid" or safe value instead of an error.
// Used by the certificate, crypto, regex, fetch and proxy entries. Any thread.
#pragma once

namespace qtx {

// Certificate check result: 0..12 kept, else 13 (invalid).
constexpr int ClampCertCheckResult(int v) { return (v >= 0 && v <= 12) ? v : 13; }
// AES key type: 0..2 kept, else 3.
constexpr int ClampAesKeyType(int v) { return (v >= 0 && v <= 2) ? v : 3; }
// Digest type: 0..3 kept, else 4.
constexpr int ToDigestType(int v) { return (v >= 0 && v <= 3) ? v : 4; }
// Proxy protocol: 0..2 kept, else 3 (every protocol).
constexpr int ClampProxyProtocol(int v) { return (v >= 0 && v <= 2) ? v : 3; }
// Proxy mode: 1 and 2 kept, else 0 (remove).
constexpr int ClampProxyMode(int v) { return (v == 1 || v == 2) ? v : 0; }
// Regular-expression kind: 0 and 1 kept, else 2.
constexpr int ClampRegexKind(int v) { return (v == 0 || v == 1) ? v : 2; }
// Fetch method: 1..7 kept, else 0 (sent as GET).
constexpr int ClampFetchMethod(int v) { return (v >= 1 && v <= 7) ? v : 0; }

// Fetch authentication / proxy flags: 1 AllowUnsafe (no authentication), 2 SafeOnly (Basic
// excluded), 3 Any (Basic included). An unknown value used to mean Any, which lets a
// garbled argument send the password in clear with Basic over plain HTTP; it now means
// SafeOnly.
constexpr int kFetchAuthAllowUnsafe = 1;
constexpr int kFetchAuthSafeOnly = 2;
constexpr int kFetchAuthAny = 3;
constexpr int ClampFetchAuthFlags(int v) { return (v >= 1 && v <= 3) ? v : kFetchAuthSafeOnly; }

// Booleans from the host: only 1 is true.
constexpr bool ClampBool(int v) { return v == 1; }

}  // namespace qtx
