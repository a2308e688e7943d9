// Transfer-layer PDUs of SMS (3GPP TS 23.040 §9.2.2): one plain record per TPDU type with
// its parse, its encoding and a one-element-a-line print form for the log (TP-UD by its
// length: it is the text), plus the data coding scheme tests and the TP-Status table. No text conversion: the user data
// coding (sms_user_data.h) fills and reads TP-UD. Plain values, one thread per object.
#pragma once

#include <cstdint>
#include <ostream>

#include "sip/base/Data.h"

namespace qtx {

// TP-MTI of the first octet's low two bits; 0 is a DELIVER (or DELIVER-REPORT), 1 a SUBMIT
// (or SUBMIT-REPORT), 2 a STATUS-REPORT from the network.
inline uint32_t PeekTpMti(uint8_t first_octet) { return first_octet & 0x03; }

// Parse of every record: false with one log line ("Failed parsing SmsDeliver: " and why)
// when the octets end early; the fields read before that keep their values, nothing is
// read past the end. Addresses are length, type of address and value as TS 23.040 §9.1.2.5
// lays them out (the type octet is there even for an empty address); a number with a
// leading "+" is written as international (0x91), one without as national (0x81); both are
// read as the digits without "+". TP-UDL is kept as read and
// written as stored: it counts septets for GSM 7-bit text, octets otherwise, which only the
// user data coding knows. A field wider than its octet is written as its low 8 bits.

struct SmsSubmit {
  uint32_t tpMti = 0, tpRd = 0, tpVpf = 0, tpRp = 0, tpUdhi = 0, tpSrr = 0, tpMr = 0;
  sip::Data tpDa;
  uint32_t tpPid = 0, tpDcs = 0;
  uint32_t tpVp = 0;   // the relative period (TP-VPF 2); the 7-octet formats are skipped
  uint32_t tpUdl = 0;  // TP-UDL
  sip::Data tpUd;      // the octets after TP-UDL (header included when TP-UDHI)

  bool Parse(const sip::Data& octets);
  std::ostream& Encode(std::ostream& os) const;
};

struct SmsSubmitReportForRpAck {
  uint32_t tpMti = 0, tpUdhi = 0, tpPiPid = 0, tpPiDcs = 0, tpPiUd = 0;
  int64_t tpScts = 0;  // seconds since the epoch; 0 encodes the current time
  uint32_t tpPid = 0, tpDcs = 0, tpUdl = 0;
  sip::Data tpUd;

  bool Parse(const sip::Data& octets);
  std::ostream& Encode(std::ostream& os) const;
};

// The two reports for RP-ERROR share one layout: the first octet, kept whole, and TP-FCS.
struct SmsReportForRpError {
  uint32_t tpMti = 0, tpFcs = 0;

  std::ostream& Encode(std::ostream& os) const;

 protected:
  bool ParseAs(const sip::Data& octets, const char* failure);
};

struct SmsSubmitReportForRpError : SmsReportForRpError {
  bool Parse(const sip::Data& octets) { return ParseAs(octets, "Failed parsing SmsSubmitReportForRpError: "); }
};

// SMS-DELIVER, and SMS-STATUS-REPORT when TP-MTI is 2: TP-OA is then TP-RA, TP-MR that of
// the SMS-SUBMIT the report is about and TP-ST the status; TP-DT and the optional elements
// after TP-ST are not kept.
struct SmsDeliver {
  uint32_t tpMti = 0, tpMms = 0, tpRp = 0, tpUdhi = 0, tpSri = 0;
  uint32_t tpMr = 0;  // status report only
  sip::Data tpOa;
  uint32_t tpOaType = 0;  // TP-OA's type-of-address octet as read (0 for no address)
  uint32_t tpPid = 0, tpDcs = 0;
  int64_t tpScts = 0;  // seconds since the epoch; 0 encodes the current time
  uint32_t tpUdl = 0;
  sip::Data tpUd;
  uint32_t tpSt = 0;

  bool Parse(const sip::Data& octets);
  std::ostream& Encode(std::ostream& os) const;
};

struct SmsDeliverReportForRpAck {
  uint32_t tpMti = 0, tpPiPid = 0, tpPiDcs = 0, tpPiUd = 0, tpPid = 0, tpDcs = 0, tpUdl = 0;
  sip::Data tpUd;

  bool Parse(const sip::Data& octets);
  std::ostream& Encode(std::ostream& os) const;
};

struct SmsDeliverReportForRpError : SmsReportForRpError {
  bool Parse(const sip::Data& octets) { return ParseAs(octets, "Failed parsing SmsDeliverReportForRpError: "); }
};

std::ostream& operator<<(std::ostream& os, const SmsSubmit& pdu);
std::ostream& operator<<(std::ostream& os, const SmsSubmitReportForRpAck& pdu);
std::ostream& operator<<(std::ostream& os, const SmsReportForRpError& pdu);
std::ostream& operator<<(std::ostream& os, const SmsDeliver& pdu);
std::ostream& operator<<(std::ostream& os, const SmsDeliverReportForRpAck& pdu);

// Outcome of a status report's TP-ST (TS 23.040 §9.2.3.15).
enum TpStatusResult : int32_t { kTpUnconfirmed = 0, kTpDelivered = 1, kTpFailed = 2 };
TpStatusResult GetTpStatusResult(uint32_t tp_st);
// The status text for the log; "Unknown status" for a value not in the table.
const char* GetTpStatusText(uint32_t tp_st);

// Data coding schemes (TS 23.038 §4) the SMS layer reads: GSM 7-bit or UCS-2 without a
// message class, and the voicemail message-waiting group (store or discard).
bool IsGsm7Dcs(uint32_t dcs);
bool IsUcs2Dcs(uint32_t dcs);
bool IsMwiDcs(uint32_t dcs);
bool IsMwiActiveDcs(uint32_t dcs);

}  // namespace qtx
