// Relay-layer messages of SMS over IP (3GPP TS 24.011 §7.3): RP-DATA carries a TPDU between
// the phone and the service centre, RP-ACK confirms it, RP-ERROR refuses it with a cause.
// The SMS body owns one of these records; this layer reads no user data and no cause.
// Plain values, one thread per object.
#pragma once

#include <cstdint>
#include <ostream>

#include "sip/base/Data.h"

namespace qtx {

// RP-MTI values (TS 24.011 table 8.3).
enum RpMti : int32_t {
  kRpDataToNetwork = 0,
  kRpDataToPhone = 1,
  kRpAckToNetwork = 2,
  kRpAckToPhone = 3,
  kRpErrorToNetwork = 4,
  kRpErrorToPhone = 5,
};

// The message type of an RP message from its first octet.
inline int32_t PeekRpMti(uint8_t first_octet) { return first_octet & 0x07; }

// Parse of every record: false with one log line ("Failed parsing RpData: " and why) when
// the octets end early; the fields read before that keep their values, nothing is read
// past the end. Encode appends the message's octets to the stream.

struct RpData {
  int32_t messageType = 0;       // RP-MTI, the whole first octet when encoded
  int32_t messageReference = 0;  // RP-MR, low 8 bits on the wire
  sip::Data originator;          // RP-OA digits (or alphanumeric text); empty when absent
  sip::Data destination;         // RP-DA, likewise
  sip::Data userData;            // RP-UD: the TPDU, at most 255 octets

  bool Parse(const sip::Data& octets);
  std::ostream& Encode(std::ostream& os) const;
};

struct RpAck {
  int32_t messageType = 0;
  int32_t messageReference = 0;
  sip::Data userData;  // the report TPDU; written even when empty, not read when received

  bool Parse(const sip::Data& octets);
  std::ostream& Encode(std::ostream& os) const;
};

struct RpError {
  int32_t messageType = 0;
  int32_t messageReference = 0;
  sip::Data cause;  // RP-Cause value octets: the cause and any diagnostics

  bool Parse(const sip::Data& octets);
  std::ostream& Encode(std::ostream& os) const;
};

// Readable dumps for the log, one "RP-XX: value" line each; the user data by its length.
std::ostream& operator<<(std::ostream& os, const RpData& rp);
std::ostream& operator<<(std::ostream& os, const RpAck& rp);
std::ostream& operator<<(std::ostream& os, const RpError& rp);

}  // namespace qtx
