// STUN message codec (RFC 5389, with the RFC 5780 and RFC 3489 address attributes): builds the
// engine's Binding Request (SOFTWARE only) and parses responses without trusting any length
// field. Used by STUN discovery and port resolution; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/net/socket_address.h"

namespace qtx::stun {

inline constexpr uint16_t kBindingRequest = 0x0001;
inline constexpr uint16_t kBindingSuccess = 0x0101;
inline constexpr uint16_t kBindingError = 0x0111;
inline constexpr uint32_t kMagicCookie = 0x2112A442;
inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kTransactionIdSize = 12;

inline constexpr uint16_t kAttrMappedAddress = 0x0001;
inline constexpr uint16_t kAttrChangedAddress = 0x0005;
inline constexpr uint16_t kAttrXorMappedAddress = 0x0020;
inline constexpr uint16_t kAttrXorMappedAddressOld = 0x8020;  // pre-standard code point
inline constexpr uint16_t kAttrSoftware = 0x8022;
inline constexpr uint16_t kAttrOtherAddress = 0x802C;

struct Attribute {
  uint16_t type;
  std::vector<uint8_t> value;
};

struct Message {
  uint16_t type = 0;
  std::string transactionId;  // the 12 bytes as they came
  std::vector<Attribute> attributes;

  const Attribute* Find(uint16_t type) const;
  // Decodes an address attribute; XOR attributes are unmasked with the cookie and id.
  // false when absent or malformed.
  bool GetAddress(uint16_t attributeType, SocketAddress& out) const;
  // MAPPED-ADDRESS, failing that XOR-MAPPED-ADDRESS, failing that 0x8020.
  bool GetMappedAddress(SocketAddress& out) const;
  // OTHER-ADDRESS, failing that CHANGED-ADDRESS.
  bool GetOtherAddress(SocketAddress& out) const;
};

// Binding Request with one SOFTWARE attribute (the value padded to a multiple of four).
// An id that is not 12 bytes gives an empty buffer.
std::vector<uint8_t> BuildBindingRequest(const std::string& transactionId, const std::string& software);

// false for anything that is not a well-formed STUN message: short header, bad cookie,
// top bits set, a length that is not a multiple of four or exceeds the datagram, or an
// attribute running past the end.
bool Parse(const uint8_t* data, size_t length, Message& out);

}  // namespace qtx::stun
