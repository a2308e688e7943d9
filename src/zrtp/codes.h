// Codes shared by the whole ZRTP library: the error codes of RFC 6189 with their texts, the
// validators the account settings use for algorithm codes, the hex dump of log lines and the
// log category "ZRTP". Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "sip/base/Log.h"
#include "zrtp/zrtp.h"

namespace zrtp {

// RFC 6189 section 5.9 error codes.
constexpr error_code_t kNoError = 0;
constexpr error_code_t kMalformedPacket = 0x10;
constexpr error_code_t kCriticalError = 0x20;
constexpr error_code_t kUnsupportedVersion = 0x30;
constexpr error_code_t kHelloMismatch = 0x40;
constexpr error_code_t kUnsupportedHash = 0x51;
constexpr error_code_t kUnsupportedCipher = 0x52;
constexpr error_code_t kUnsupportedKeyAgreement = 0x53;
constexpr error_code_t kUnsupportedAuthTag = 0x54;
constexpr error_code_t kUnsupportedSas = 0x55;
constexpr error_code_t kNoSharedSecret = 0x56;
constexpr error_code_t kBadPublicValue = 0x61;
constexpr error_code_t kBadHvi = 0x62;
constexpr error_code_t kUntrustedMitm = 0x63;
constexpr error_code_t kBadConfirmMac = 0x70;
constexpr error_code_t kNonceReuse = 0x80;
constexpr error_code_t kEqualZids = 0x90;
constexpr error_code_t kSsrcCollision = 0x91;
constexpr error_code_t kServiceUnavailable = 0xA0;
constexpr error_code_t kProtocolTimeout = 0xB0;
constexpr error_code_t kGoClearNotAllowed = 0x100;

const char* toString(error_code_t code);

// error_code_t is a plain integer, so its stream output goes through this wrapper:
// `log << ErrorText{code}` writes the code's text.
struct ErrorText {
  error_code_t code;
};
std::ostream& operator<<(std::ostream& os, const ErrorText& e);

bool isValidHash(uint32_t code);
bool isValidCipher(uint32_t code);
bool isValidAuthTag(uint32_t code);
bool isValidKeyAgreement(uint32_t code);
bool isValidSasType(uint32_t code);

// Lower-case hex pairs separated by ":" ("01:ab"); nothing for no bytes.
std::string HexDump(const uint8_t* data, size_t length);
struct Hex {
  const uint8_t* data;
  size_t length;
};
std::ostream& operator<<(std::ostream& os, const Hex& h);
// An 8-byte identifier as its hex dump, most significant byte first.
std::string HexId(uint64_t id);

// A 4-character algorithm code or an 8-character message type as its characters.
std::string CodeText(uint32_t code);
std::string TypeText(uint64_t type);

constexpr uint64_t TypeCode(const char (&c)[9]) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(c[i]);
  return v;
}

sip::Subsystem& LogSubsystem();

}  // namespace zrtp

#define ZRTP_DEBUG(e) SIP_DEBUG_LOG(::zrtp::LogSubsystem(), e)
#define ZRTP_ERROR(e) SIP_ERR_LOG(::zrtp::LogSubsystem(), e)
