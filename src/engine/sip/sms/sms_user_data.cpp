// The concatenation header, GSM 7-bit and UCS-2 coding of an SMS's user data.
#include "engine/sip/sms/sms_user_data.h"

#include "engine/sip/sms/pdu_helper.h"
#include "utils/base/logger.h"
#include "utils/base/unicode.h"

namespace qtx {
namespace {

constexpr uint8_t kIeConcatenated8 = 0x00;   // TS 23.040 §9.2.3.24.1
constexpr uint8_t kIeConcatenated16 = 0x08;  // §9.2.3.24.8
constexpr uint32_t kMaxSeptets = 160;
constexpr uint32_t kHeaderOctets = 6;  // UDHL, element id, element length, three values

// Septets taken by `octets` of header: the text starts on the next septet boundary.
uint32_t HeaderSeptets(uint32_t octets) { return (octets * 8 + 6) / 7; }

void AppendUtf8(sip::Data& out, uint32_t code_point) {
  unsigned char utf8[8];
  size_t size = sizeof utf8;
  if (utils::EncodeUtf8(static_cast<int32_t>(code_point), utf8, &size) == 0) {
    out.append(reinterpret_cast<const char*>(utf8), size);
  }
}

// Walks the information elements; fills the concatenation from the first concatenation
// element. False when an element runs past the header.
bool ReadHeader(const uint8_t* header, uint32_t length, SmsReceivedText& out) {
  uint32_t at = 0;
  while (at < length) {
    if (length - at < 2) return false;
    const uint8_t id = header[at];
    const uint8_t size = header[at + 1];
    at += 2;
    if (size > length - at) return false;
    const uint8_t* value = header + at;
    at += size;
    if (out.concatenated) continue;
    if (id == kIeConcatenated8 && size == 3) {
      out.concatenation = {value[0], value[1], value[2]};
    } else if (id == kIeConcatenated16 && size == 4) {
      out.concatenation = {static_cast<uint32_t>(value[0] << 8 | value[1]), value[2], value[3]};
    } else {
      continue;  // port addressing, language shifts, ...: not ours to read
    }
    out.concatenated = true;
  }
  return true;
}

bool DecodeGsm7(const uint8_t* octets, uint32_t count, uint32_t fill_bits, uint32_t septets_announced,
                sip::Data& utf8) {
  uint8_t septets[kMaxSeptets + 2];
  if (count > kSmsMaxUserDataOctets) return false;
  int32_t n =
      UnpackSeptets(octets, static_cast<int32_t>(count), septets, sizeof septets, static_cast<int32_t>(fill_bits));
  if (n < 0) return false;
  // TP-UDL says how many septets there are. Unpacking alone drops a last '@' (code 0) in
  // the spare bits of the last octet; TP-UDL puts it back, and drops trailing padding.
  const uint32_t room = (count * 8 - (count ? fill_bits : 0)) / 7;
  if (septets_announced <= room) {
    while (static_cast<uint32_t>(n) < septets_announced) septets[n++] = 0;
    n = static_cast<int32_t>(septets_announced);
  }
  std::string text;
  const bool ok = AppendGsmAsUtf8(septets, n, text, std::string::npos);
  utf8.append(text.data(), text.size());
  if (!ok) QTX_LOG("WRAPPER", utils::logger::kDebug, "GSM0338::GSM8ToUnicode failed!");
  return ok;
}

bool DecodeUcs2(const uint8_t* octets, uint32_t count, sip::Data& utf8) {
  for (uint32_t i = 0; i < count;) {
    size_t used = count - i;
    uint32_t code_point = 0;
    if (utils::DecodeUtf16BE(octets + i, &used, &code_point) != 0 || used == 0) {
      QTX_LOG("WRAPPER", utils::logger::kDebug, "utils::string::UTF16ToUnicode failed!");
      return false;
    }
    // An unpaired surrogate has no UTF-8 form; the replacement character keeps the text valid.
    if (code_point >= 0xD800 && code_point <= 0xDFFF) code_point = 0xFFFD;
    AppendUtf8(utf8, code_point);
    i += static_cast<uint32_t>(used);
  }
  return true;
}

}  // namespace

bool BuildSubmitUserData(const sip::Data& text, bool ucs2, const SmsConcatenation* concatenation, SmsSubmit& submit) {
  const auto* codes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<uint32_t>(text.size());
  const uint32_t header = concatenation ? kHeaderOctets : 0;
  uint8_t ud[kSmsMaxUserDataOctets];
  uint32_t udl = 0;
  uint32_t octets = 0;
  if (ucs2) {
    if (size % 2 != 0 || header + size > kSmsMaxUserDataOctets) return false;
    for (uint32_t i = 0; i < size; ++i) ud[header + i] = codes[i];
    octets = header + size;
    udl = octets;
  } else {
    const uint32_t header_septets = header ? HeaderSeptets(header) : 0;
    if (header_septets + size > kMaxSeptets) return false;
    for (uint32_t i = 0; i < size; ++i) {
      if (codes[i] > 0x7F) return false;
    }
    const int32_t packed =
        PackSeptets(codes, static_cast<int32_t>(size), ud + header, static_cast<int32_t>(sizeof ud - header),
                    static_cast<int32_t>(header_septets * 7 - header * 8));
    if (packed < 0) return false;
    octets = header + static_cast<uint32_t>(packed);
    udl = header_septets + size;
  }
  if (concatenation) {
    ud[0] = kHeaderOctets - 1;
    ud[1] = kIeConcatenated8;
    ud[2] = 3;
    ud[3] = static_cast<uint8_t>(concatenation->reference);
    ud[4] = static_cast<uint8_t>(concatenation->parts);
    ud[5] = static_cast<uint8_t>(concatenation->number);
  }
  submit.tpUdhi = concatenation ? 1 : 0;
  submit.tpDcs = ucs2 ? 0x08 : 0x00;
  submit.tpUdl = udl;
  submit.tpUd = sip::Data(reinterpret_cast<const char*>(ud), octets);
  return true;
}

SmsReceivedText DecodeDeliverUserData(const SmsDeliver& deliver) {
  SmsReceivedText out;
  const auto* ud = reinterpret_cast<const uint8_t*>(deliver.tpUd.data());
  const auto size = static_cast<uint32_t>(deliver.tpUd.size());
  uint32_t header = 0;  // octets of the header, its length octet included
  if (deliver.tpUdhi) {
    if (size < 1 || ud[0] + 1u > size) {
      QTX_LOG("WRAPPER", utils::logger::kDebug, "Failed parsing sms deliver user data: header past the user data");
      out.status = SmsTextStatus::kMalformedHeader;
      return out;
    }
    header = ud[0] + 1u;
    if (!ReadHeader(ud + 1, ud[0], out)) {
      QTX_LOG("WRAPPER", utils::logger::kDebug, "Failed parsing sms deliver user data: header element past the header");
      out.status = SmsTextStatus::kMalformedHeader;
      return out;
    }
  }
  if (IsMwiDcs(deliver.tpDcs)) {
    out.status = SmsTextStatus::kMessageWaiting;
    return out;
  }
  bool ok = false;
  if (IsGsm7Dcs(deliver.tpDcs)) {
    const uint32_t header_septets = HeaderSeptets(header);
    const uint32_t announced = deliver.tpUdl > header_septets ? deliver.tpUdl - header_septets : 0;
    ok = DecodeGsm7(ud + header, size - header, header_septets * 7 - header * 8, announced, out.utf8);
  } else if (IsUcs2Dcs(deliver.tpDcs)) {
    uint32_t count = size - header;
    if (deliver.tpUdl >= header && deliver.tpUdl - header < count) count = deliver.tpUdl - header;
    ok = DecodeUcs2(ud + header, count, out.utf8);
  } else {
    QTX_LOG("WRAPPER", utils::logger::kDebug, "Unsupported data coding scheme");
    out.status = SmsTextStatus::kUnsupportedCoding;
    return out;
  }
  out.status = ok ? SmsTextStatus::kText : SmsTextStatus::kMalformed;
  return out;
}

}  // namespace qtx
