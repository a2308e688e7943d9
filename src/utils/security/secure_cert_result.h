// Outcome codes of certificate loading and certificate trust checks, shared by the crypto
// helpers, the certificate stores, the SIP TLS layer and the engine's certificate entries.
// Plain values, usable from any thread.
#pragma once

namespace qtx::utils::crypto {

enum SecureCertResult : int {
  Ok = 0,
  InvalidSuite = 1,
  NotInitialized = 2,
  FileError = 3,
  UnknownFormat = 4,
  BrokenPEM = 5,
  BrokenPKCS12 = 6,
  BadPassword = 7,
  NoCert = 8,
  NoKey = 9,
  UnusableCert = 10,
  UnusableKey = 11,
  CertNotPaired = 12,
  ResultConfirm = 13,
};

// The value's name for log lines ("Ok", "ResultConfirm", ...); "" for values outside 0..13.
const char* SecureCertResultName(int result);

}  // namespace qtx::utils::crypto
