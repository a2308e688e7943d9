// Byte-level helpers under the SMS PDUs (3GPP TS 23.038, 23.040, 24.011): septet packing,
// semi-octet numbers, address values, alphanumeric addresses and the service-centre time
// stamp. Stateless, on caller buffers with explicit capacities; nothing is ever written
// past a capacity and outputs are not NUL-terminated. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qtx {

// Septets (low 7 bits used) laid out least significant bit first from bit fill_bits (0-7)
// of the first octet. Returns the octets written, ceil((7 * count + fill_bits) / 8), or -1
// when the capacity is short or an argument is out of range (nothing written then).
int32_t PackSeptets(const uint8_t* septets, int32_t count, uint8_t* out, int32_t capacity, int32_t fill_bits);

// The reverse. The capacity must hold floor(8 * count / 7) + 1 septets (-1 otherwise); no
// octets give 0. The last septet, the one formed by the top bits of the last octet, is
// output only when it is not 0: it cannot be told from padding.
int32_t UnpackSeptets(const uint8_t* octets, int32_t count, uint8_t* out, int32_t capacity, int32_t fill_bits);

// Digits "0"-"9" after an optional leading "+", two per octet, the first in the low
// nibble, an odd last digit with filler 0xF. digits: in the text length, out the digit
// count without the "+". Returns the octets written; 0 when the capacity is short or the
// text holds anything but digits.
int32_t EncodeSemiOctets(const char* number, int32_t* digits, uint8_t* out, int32_t capacity);

// The type-of-address octet a number is written with: 0x91 (international, E.164) for a
// number with a leading "+", 0x81 (national use, ISDN numbering plan) for one without, so
// that a national number is not read by the centre as a different, international one.
uint8_t TypeOfAddress(const char* number, size_t length);

// Each octet gives 0x30 + low nibble, then 0x30 + high nibble unless that is the filler.
// Returns the characters written; 0 when the capacity is below twice the octet count.
int32_t DecodeSemiOctets(const uint8_t* octets, int32_t count, char* out, int32_t capacity);

// Type-of-address octet followed by the value. Type of number 5 is an alphanumeric
// address (packed GSM 7-bit text, decoded to UTF-8); anything else semi-octet digits,
// without a "+". Returns the bytes written, 0 on error.
int32_t DecodeAddress(const uint8_t* octets, int32_t count, char* out, int32_t capacity);

// Packed GSM 7-bit text (1 to 140 octets) to UTF-8. The capacity must be at least twice
// the octet count; a character that no longer fits ends the text at the last whole
// character, so nothing is written past the capacity. Returns the bytes written.
int32_t DecodeAlphanumericAddr(const uint8_t* octets, int32_t count, char* out, int32_t capacity);

// Unpacked GSM codes (0x1B before an extension code) to UTF-8, appended to `out` while it
// stays within `max_bytes`; a character that would not fit ends the text there. False when
// a code does not read (an escape at the end, a code above 0x7F).
bool AppendGsmAsUtf8(const uint8_t* septets, int32_t count, std::string& out, size_t max_bytes);

inline uint8_t GetTypeOfNumber(uint8_t type_of_address) { return (type_of_address >> 4) & 0x07; }
inline uint8_t GetNumberingPlan(uint8_t type_of_address) { return type_of_address & 0x0F; }

constexpr int32_t kSmsTimestampOctets = 7;

// The current time as a service-centre time stamp in UTC (time-zone octet 0).
void EncodeTimestamp(uint8_t out[kSmsTimestampOctets]);
// The same for a given time (seconds since the epoch, UTC).
void EncodeTimestampAt(int64_t seconds, uint8_t out[kSmsTimestampOctets]);
// Seven octets (year within 2000-2099, month, day, hour, minute, second, zone in quarter
// hours with bit 3 of the low nibble set for zones behind GMT) to seconds since the epoch.
int64_t DecodeTimestamp(const uint8_t in[kSmsTimestampOctets]);

}  // namespace qtx
