// STUN codec; see stun_message.h.
#include "engine/net/stun_message.h"

#include <arpa/inet.h>

#include <cstring>

namespace qtx::stun {

namespace {

// Encodes and decodes STUN messages in network byte order, one byte at a time, so the host's
// endianness and the buffer's alignment do not matter. Parsing splits a datagram into type, id and
// attributes; the address getters then search those attributes and decode on demand.
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v >> 16));
  Put16(b, static_cast<uint16_t>(v));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return (static_cast<uint32_t>(Get16(p)) << 16) | Get16(p + 2);
}

}  // namespace

std::vector<uint8_t> BuildBindingRequest(const std::string& transactionId, const std::string& software) {
  std::vector<uint8_t> b;
  // The longest accepted value, 763 bytes, pads to 764. Callers recognise refusal by the empty
  // buffer.
  if (transactionId.size() != kTransactionIdSize || software.size() > 763) return b;
  // Rounds up to a multiple of four: 5 becomes 8. The attribute's own length field keeps the
  // unpadded 5, while the header's body length counts 4 + 8 = 12.
  const size_t padded = (software.size() + 3) & ~size_t{3};
  Put16(b, kBindingRequest);
  Put16(b, static_cast<uint16_t>(4 + padded));
  Put32(b, kMagicCookie);
  b.insert(b.end(), transactionId.begin(), transactionId.end());
  Put16(b, kAttrSoftware);
  Put16(b, static_cast<uint16_t>(software.size()));
  b.insert(b.end(), software.begin(), software.end());
  b.resize(kHeaderSize + 4 + padded, 0);
  return b;
}

bool Parse(const uint8_t* data, size_t length, Message& out) {
  out = Message();
  if (data == nullptr || length < kHeaderSize) return false;
  if ((data[0] & 0xC0) != 0) return false;
  const uint16_t bodyLength = Get16(data + 2);
  // Bytes after the declared body are tolerated and ignored.
  if ((bodyLength & 3) != 0 || kHeaderSize + bodyLength > length) return false;
  if (Get32(data + 4) != kMagicCookie) return false;
  out.type = Get16(data);
  out.transactionId.assign(reinterpret_cast<const char*>(data + 8), kTransactionIdSize);
  size_t pos = kHeaderSize;
  const size_t end = kHeaderSize + bodyLength;
  while (pos < end) {
    if (end - pos < 4) return false;
    const uint16_t type = Get16(data + pos);
    const uint16_t len = Get16(data + pos + 2);
    pos += 4;
    // Compared with what remains, not by adding to pos, so a large length cannot carry the read
    // past the end.
    if (len > end - pos) return false;
    out.attributes.push_back({type, std::vector<uint8_t>(data + pos, data + pos + len)});
    const size_t padded = (static_cast<size_t>(len) + 3) & ~size_t{3};
    if (padded > end - pos) return false;
    pos += padded;
  }
  return true;
}

const Attribute* Message::Find(uint16_t t) const {
  // With duplicates of a type, the first one wins.
  for (const Attribute& a : attributes) {
    if (a.type == t) return &a;
  }
  return nullptr;
}

bool Message::GetAddress(uint16_t attributeType, SocketAddress& out) const {
  const Attribute* a = Find(attributeType);
  if (a == nullptr || a->value.size() < 4) return false;
  const uint8_t* v = a->value.data();
  const uint8_t family = v[1];
  const bool isXor = attributeType == kAttrXorMappedAddress || attributeType == kAttrXorMappedAddressOld;
  uint16_t port = Get16(v + 2);
  // The port is masked with the cookie's upper half, 0x2112: 5060 (0x13C4) travels as 0x32D6.
  if (isXor) port ^= static_cast<uint16_t>(kMagicCookie >> 16);
  out = SocketAddress();
  if (family == 0x01) {
    if (a->value.size() != 8) return false;
    uint32_t ip = Get32(v + 4);
    if (isXor) ip ^= kMagicCookie;
    out.v4.sin_family = AF_INET;
    out.v4.sin_port = htons(port);
    out.v4.sin_addr.s_addr = htonl(ip);
    return true;
  }
  if (family == 0x02) {
    if (a->value.size() != 20) return false;
    uint8_t ip[16];
    std::memcpy(ip, v + 4, 16);
    // The IPv6 mask is the cookie in network order followed by the 12 id bytes, so transactionId
    // must hold the full id, as Parse leaves it.
    if (isXor) {
      uint8_t mask[16];
      const uint32_t cookie = htonl(kMagicCookie);
      std::memcpy(mask, &cookie, 4);
      std::memcpy(mask + 4, transactionId.data(), kTransactionIdSize);
      for (int i = 0; i < 16; ++i) ip[i] ^= mask[i];
    }
    out.v6.sin6_family = AF_INET6;
    out.v6.sin6_port = htons(port);
    std::memcpy(&out.v6.sin6_addr, ip, 16);
    return true;
  }
  return false;
}

bool Message::GetMappedAddress(SocketAddress& out) const {
  // A malformed attribute counts like an absent one, so the next kind is tried.
  return GetAddress(kAttrMappedAddress, out) || GetAddress(kAttrXorMappedAddress, out) ||
         GetAddress(kAttrXorMappedAddressOld, out);
}

bool Message::GetOtherAddress(SocketAddress& out) const {
  return GetAddress(kAttrOtherAddress, out) || GetAddress(kAttrChangedAddress, out);
}

}  // namespace qtx::stun
