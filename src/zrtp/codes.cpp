// Error texts, validators, hex dump and the log category of the ZRTP library (codes.h).
#include "zrtp/codes.h"

namespace zrtp {

const char* toString(error_code_t code) {
  switch (code) {
    case kNoError: return "No error";
    case kMalformedPacket: return "Malformed packet";
    case kCriticalError: return "Critical software error";
    case kUnsupportedVersion: return "Unsupported ZRTP version";
    case kHelloMismatch: return "Hello components mismatch";
    case kUnsupportedHash: return "Hash Type not supported";
    case kUnsupportedCipher: return "Cipher Type not supported";
    case kUnsupportedKeyAgreement: return "Public key exchange not supported";
    case kUnsupportedAuthTag: return "SRTP auth tag not supported";
    case kUnsupportedSas: return "SAS rendering scheme not supported";
    case kNoSharedSecret: return "No shared secret available, DH mode required";
    case kBadPublicValue: return "DH Error: bad pvi or pvr";
    case kBadHvi: return "DH Error: hvi != hashed data";
    case kUntrustedMitm: return "Received relayed SAS from untrusted MiTM";
    case kBadConfirmMac: return "Auth Error: Bad Confirm pkt MAC";
    case kNonceReuse: return "Nonce reuse";
    case kEqualZids: return "Equal ZIDs in Hello";
    case kSsrcCollision: return "SSRC collision";
    case kServiceUnavailable: return "Service unavailable";
    case kProtocolTimeout: return "Protocol timeout error";
    case kGoClearNotAllowed: return "GoClear message received, but not allowed";
    default: return "Unknown error";
  }
}

std::ostream& operator<<(std::ostream& os, const ErrorText& e) { return os << toString(e.code); }

bool isValidHash(uint32_t code) { return code == FourCC("S256") || code == FourCC("S384"); }
bool isValidCipher(uint32_t code) { return code >= FourCC("AES1") && code <= FourCC("AES3"); }
bool isValidAuthTag(uint32_t code) { return code == FourCC("HS32") || code == FourCC("HS80"); }
bool isValidKeyAgreement(uint32_t code) {
  return code == FourCC("DH2k") || code == FourCC("DH3k") || code == FourCC("EC25") ||
         code == FourCC("EC38") || code == FourCC("Mult");
}
bool isValidSasType(uint32_t code) { return code == FourCC("B256") || code == FourCC("B32 "); }

std::string HexDump(const uint8_t* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    if (i != 0) out += ':';
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0f];
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Hex& h) { return os << HexDump(h.data, h.length); }

std::string HexId(uint64_t id) {
  uint8_t bytes[8];
  for (int i = 7; i >= 0; --i, id >>= 8) bytes[i] = static_cast<uint8_t>(id);
  return HexDump(bytes, 8);
}

std::string CodeText(uint32_t code) {
  std::string s(4, ' ');
  for (int i = 3; i >= 0; --i, code >>= 8) s[static_cast<size_t>(i)] = static_cast<char>(code & 0xff);
  return s;
}

std::string TypeText(uint64_t type) {
  std::string s(8, ' ');
  for (int i = 7; i >= 0; --i, type >>= 8) s[static_cast<size_t>(i)] = static_cast<char>(type & 0xff);
  return s;
}

sip::Subsystem& LogSubsystem() {
  static sip::Subsystem subsystem("ZRTP");
  return subsystem;
}

}  // namespace zrtp
