// The signature check of a downloaded installer package: a CMS SignedData (DER, content
// attached) whose one signer is the build's signing certificate, named by its SHA-256
// fingerprint. Any thread; no state.
#pragma once

#include <string>

struct VerifiedPackage {
  bool ok = false;
  std::string content;  // the signed content (the .deb) when ok
  std::string failure;  // why not, when not ok
};

// Reads the file once (no link followed) and verifies what was read: the content handed back
// is exactly the content whose signature was checked.
VerifiedPackage VerifyPackage(const std::string& path, const std::string& fingerprintHex);

// The SHA-256 fingerprint of a DER certificate as lower-case hex.
std::string CertificateFingerprint(const std::string& der);

// Writes the content as "Update.deb" into a fresh folder private to the user (mkdtemp,
// 0700); the file's path, or empty on failure.
std::string WritePrivateCopy(const std::string& content, const std::string& temporaryFolder);
