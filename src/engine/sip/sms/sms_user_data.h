// User data of the SMS a softphone sends and receives (3GPP TS 23.040 §9.2.3.16 and
// §9.2.3.24, TS 23.038): the concatenation header (8- and 16-bit references), GSM 7-bit
// codes packed after the header's fill bits, and UCS-2. Builds TP-UDL and TP-UD of an
// SMS-SUBMIT from the splitter's codes, and decodes a received SMS-DELIVER's user data to
// UTF-8. Stateless; any thread.
#pragma once

#include <cstdint>

#include "engine/sip/sms/tpdu.h"
#include "sip/base/Data.h"

namespace qtx {

// One part of a concatenated message.
struct SmsConcatenation {
  uint32_t reference = 0;  // the same for every part of one message
  uint32_t parts = 0;      // number of parts, 1 to 255
  uint32_t number = 0;     // this part, from 1
};

// TP-UD holds at most 140 octets: 160 GSM 7-bit codes, or 134 octets of UCS-2 after a
// six-octet header (153 codes with one).
constexpr uint32_t kSmsMaxUserDataOctets = 140;

// Fills TP-UDHI, TP-DCS (0 or 8), TP-UDL and TP-UD of `submit`. `text` holds GSM 7-bit
// codes, one per octet (0x1B before an extension code), or UCS-2 big-endian octets when
// `ucs2`; `concatenation` (may be null) adds the header with an 8-bit reference. False,
// with `submit` untouched, when the text does not fit one TPDU or a code is above 0x7F:
// a part cut short would be sent as if it were whole.
bool BuildSubmitUserData(const sip::Data& text, bool ucs2, const SmsConcatenation* concatenation, SmsSubmit& submit);

enum class SmsTextStatus {
  kText,               // utf8 holds the decoded text
  kMessageWaiting,     // a message-waiting indication: no text
  kUnsupportedCoding,  // neither GSM 7-bit nor UCS-2 (8-bit data, a message class, ...)
  kMalformed,          // the text ends early or holds a bad code
  kMalformedHeader,    // the header runs past the user data, or an element past the header
};

struct SmsReceivedText {
  SmsTextStatus status = SmsTextStatus::kMalformed;
  bool concatenated = false;
  SmsConcatenation concatenation;  // when concatenated
  sip::Data utf8;                  // kText: the whole text; kMalformed: what decoded before the fault
};

// Decodes the user data of a received SMS-DELIVER (TP-UDHI, TP-DCS, TP-UDL, TP-UD).
// Header elements other than the concatenation ones are skipped, as the receiving entity
// must.
SmsReceivedText DecodeDeliverUserData(const SmsDeliver& deliver);

}  // namespace qtx
