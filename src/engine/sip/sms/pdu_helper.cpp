// Septets, semi-octets, addresses and time stamps of the SMS PDUs.
#include "engine/sip/sms/pdu_helper.h"

#include <cstring>
#include <ctime>

#include "engine/codec/gsm0338.h"
#include "utils/base/logger.h"
#include "utils/base/unicode.h"

namespace qtx {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date; no time zone or locale involved.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Tens digit in the low nibble, units in the high nibble.
uint8_t SwappedDigits(int value) { return static_cast<uint8_t>(((value % 10) << 4) | ((value / 10) % 10)); }
int SwappedValue(uint8_t octet) { return (octet & 0x0F) * 10 + (octet >> 4); }

}  // namespace

int32_t PackSeptets(const uint8_t* septets, int32_t count, uint8_t* out, int32_t capacity, int32_t fill_bits) {
  if (count < 0 || fill_bits < 0 || fill_bits > 7 || (count > 0 && septets == nullptr)) return -1;
  const int64_t octets = (7 * static_cast<int64_t>(count) + fill_bits + 7) / 8;
  if (octets > capacity || (octets > 0 && out == nullptr)) return -1;
  for (int64_t i = 0; i < octets; ++i) out[i] = 0;
  int64_t bit = fill_bits;
  for (int32_t i = 0; i < count; ++i, bit += 7) {
    const unsigned value = septets[i] & 0x7F;
    const int64_t at = bit / 8;
    const int shift = static_cast<int>(bit % 8);
    out[at] |= static_cast<uint8_t>(value << shift);
    if (shift > 1) out[at + 1] |= static_cast<uint8_t>(value >> (8 - shift));
  }
  return static_cast<int32_t>(octets);
}

int32_t UnpackSeptets(const uint8_t* octets, int32_t count, uint8_t* out, int32_t capacity, int32_t fill_bits) {
  if (count <= 0) return 0;
  if (octets == nullptr || out == nullptr || fill_bits < 0 || fill_bits > 7) return -1;
  if (capacity < 8 * static_cast<int64_t>(count) / 7 + 1) return -1;
  const int64_t total = 8 * static_cast<int64_t>(count);
  int32_t produced = 0;
  for (int64_t bit = fill_bits; bit < total; bit += 7) {
    const int64_t at = bit / 8;
    const int shift = static_cast<int>(bit % 8);
    unsigned value = octets[at] >> shift;
    if (shift > 1 && at + 1 < count) value |= static_cast<unsigned>(octets[at + 1]) << (8 - shift);
    value &= 0x7F;
    // The septet that reaches the top of the last octet may be padding: the sender has no
    // way to mark seven spare bits, so a 0 there is dropped.
    if (bit + 7 >= total && value == 0) break;
    out[produced++] = static_cast<uint8_t>(value);
  }
  return produced;
}

int32_t EncodeSemiOctets(const char* number, int32_t* digits, uint8_t* out, int32_t capacity) {
  if (number == nullptr || digits == nullptr || *digits < 0) return 0;
  int32_t length = *digits;
  if (length > 0 && number[0] == '+') {
    ++number;
    --length;
  }
  for (int32_t i = 0; i < length; ++i) {
    if (number[i] < '0' || number[i] > '9') return 0;
  }
  const int32_t octets = (length + 1) / 2;
  if (capacity < octets || (octets > 0 && out == nullptr)) return 0;
  *digits = length;
  for (int32_t i = 0; i < octets; ++i) {
    const uint8_t low = static_cast<uint8_t>(number[2 * i] - '0');
    const uint8_t high = 2 * i + 1 < length ? static_cast<uint8_t>(number[2 * i + 1] - '0') : 0x0F;
    out[i] = static_cast<uint8_t>(low | (high << 4));
  }
  return octets;
}

uint8_t TypeOfAddress(const char* number, size_t length) {
  return number != nullptr && length > 0 && number[0] == '+' ? 0x91 : 0x81;
}

int32_t DecodeSemiOctets(const uint8_t* octets, int32_t count, char* out, int32_t capacity) {
  if (count <= 0 || octets == nullptr || out == nullptr || capacity < 2 * static_cast<int64_t>(count)) return 0;
  int32_t written = 0;
  for (int32_t i = 0; i < count; ++i) {
    out[written++] = static_cast<char>(0x30 + (octets[i] & 0x0F));
    if ((octets[i] >> 4) != 0x0F) out[written++] = static_cast<char>(0x30 + (octets[i] >> 4));
  }
  return written;
}

int32_t DecodeAddress(const uint8_t* octets, int32_t count, char* out, int32_t capacity) {
  if (count < 1 || octets == nullptr) return 0;
  if (GetTypeOfNumber(octets[0]) == 5) return DecodeAlphanumericAddr(octets + 1, count - 1, out, capacity);
  if (count < 2) return 0;
  return DecodeSemiOctets(octets + 1, count - 1, out, capacity);
}

bool AppendGsmAsUtf8(const uint8_t* septets, int32_t count, std::string& out, size_t max_bytes) {
  for (int32_t i = 0; i < count;) {
    int32_t used = count - i;
    int32_t code_point = 0;
    if (GSM0338::GSM8ToUnicode(septets + i, &used, &code_point, 0) != 0) return false;
    unsigned char utf8[8];
    size_t size = sizeof utf8;
    if (utils::EncodeUtf8(code_point, utf8, &size) != 0) return false;
    if (out.size() + size > max_bytes) return true;
    out.append(reinterpret_cast<const char*>(utf8), size);
    i += used;
  }
  return true;
}

int32_t DecodeAlphanumericAddr(const uint8_t* octets, int32_t count, char* out, int32_t capacity) {
  if (octets == nullptr || out == nullptr || count < 1 || count > 140 || capacity < 2 * count) return 0;
  uint8_t septets[161];
  const int32_t n = UnpackSeptets(octets, count, septets, sizeof septets, 0);
  // A septet may take three UTF-8 bytes while the caller sized the area by two per octet:
  // the text ends at the last character that fits instead of overrunning it.
  std::string text;
  if (!AppendGsmAsUtf8(septets, n, text, static_cast<size_t>(capacity))) {
    QTX_LOG("WRAPPER", utils::logger::kDebug, "DecodeAlphanumericAddr: GSM0338::GSM8ToUnicode failed!");
  }
  std::memcpy(out, text.data(), text.size());
  return static_cast<int32_t>(text.size());
}

void EncodeTimestampAt(int64_t seconds, uint8_t out[kSmsTimestampOctets]) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from the day count (the inverse of DaysFromCivil).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp + (mp < 10 ? 3 : -9);
  const int64_t year = yoe + era * 400 + (month <= 2);
  const int64_t in_century = ((year - 2000) % 100 + 100) % 100;
  out[0] = SwappedDigits(static_cast<int>(in_century));
  out[1] = SwappedDigits(static_cast<int>(month));
  out[2] = SwappedDigits(static_cast<int>(day));
  out[3] = SwappedDigits(static_cast<int>(rest / 3600));
  out[4] = SwappedDigits(static_cast<int>(rest / 60 % 60));
  out[5] = SwappedDigits(static_cast<int>(rest % 60));
  out[6] = 0;
}

void EncodeTimestamp(uint8_t out[kSmsTimestampOctets]) {
  EncodeTimestampAt(static_cast<int64_t>(std::time(nullptr)), out);
}

int64_t DecodeTimestamp(const uint8_t in[kSmsTimestampOctets]) {
  const int64_t local = DaysFromCivil(2000 + SwappedValue(in[0]), SwappedValue(in[1]), SwappedValue(in[2])) * 86400 +
                        SwappedValue(in[3]) * 3600 + SwappedValue(in[4]) * 60 + SwappedValue(in[5]);
  const int quarters = (in[6] & 0x07) * 10 + (in[6] >> 4);
  const int64_t offset = static_cast<int64_t>(quarters) * 900 * ((in[6] & 0x08) ? -1 : 1);
  return local - offset;
}

}  // namespace qtx
