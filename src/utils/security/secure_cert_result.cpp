// Names of the certificate result codes for log lines.
#include "utils/security/secure_cert_result.h"

namespace qtx::utils::crypto {

const char* SecureCertResultName(int result) {
  static const char* const kNames[] = {
      "Ok",         "InvalidSuite", "NotInitialized", "FileError",    "UnknownFormat",
      "BrokenPEM",  "BrokenPKCS12", "BadPassword",    "NoCert",       "NoKey",
      "UnusableCert", "UnusableKey", "CertNotPaired", "ResultConfirm",
  };
  if (result < 0 || result > ResultConfirm) return "";
  return kNames[result];
}

}  // namespace qtx::utils::crypto
