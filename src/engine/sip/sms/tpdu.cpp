// The six TPDUs of SMS, read with the bounds-checked ParseBuffer.
#include "engine/sip/sms/tpdu.h"

#include <ctime>

#include "engine/sip/sms/pdu_helper.h"
#include "sip/base/ParseBuffer.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

void WriteOctet(std::ostream& os, uint32_t value) { os.put(static_cast<char>(value & 0xFF)); }

// Length in digits, type of address, semi-octets. Text that is no number (empty, or not
// digits) is sent as the empty address rather than as octets the peer would misread.
void WriteAddress(std::ostream& os, const sip::Data& text) {
  uint8_t value[128];
  int32_t digits = static_cast<int32_t>(text.size());
  const int32_t octets = text.empty() ? 0 : EncodeSemiOctets(text.data(), &digits, value, sizeof value);
  if (octets == 0 || digits > 255) {
    WriteOctet(os, 0);
    WriteOctet(os, 0x81);  // unknown type, ISDN numbering plan: the usual form of no address
    return;
  }
  WriteOctet(os, static_cast<uint32_t>(digits));
  WriteOctet(os, TypeOfAddress(text.data(), text.size()));
  os.write(reinterpret_cast<const char*>(value), octets);
}

// The length octet counts semi-octets (digits; for an alphanumeric address the useful
// semi-octets of its packed septets), so the value takes ceil(L / 2) octets.
sip::Data ReadAddress(sip::ParseBuffer& pb, size_t area, uint32_t* type = nullptr) {
  const uint8_t digits = pb.octet();
  const char* from = pb.position();
  const size_t octets = 1 + (digits + 1u) / 2;
  pb.skipN(octets);
  if (type != nullptr) *type = static_cast<uint8_t>(*from);
  if (digits == 0) return {};
  char text[160];
  const int32_t n = DecodeAddress(reinterpret_cast<const uint8_t*>(from), static_cast<int32_t>(octets), text,
                                  static_cast<int32_t>(area < sizeof text ? area : sizeof text));
  return sip::Data(text, static_cast<size_t>(n));
}

int64_t ReadTimestamp(sip::ParseBuffer& pb) {
  const char* from = pb.position();
  pb.skipN(kSmsTimestampOctets);
  return DecodeTimestamp(reinterpret_cast<const uint8_t*>(from));
}

void WriteTimestamp(std::ostream& os, int64_t seconds) {
  uint8_t octets[kSmsTimestampOctets];
  if (seconds == 0) {
    EncodeTimestamp(octets);
  } else {
    EncodeTimestampAt(seconds, octets);
  }
  os.write(reinterpret_cast<const char*>(octets), sizeof octets);
}

sip::Data Rest(sip::ParseBuffer& pb) {
  const char* from = pb.position();
  pb.skipToEnd();
  return pb.data(from);
}

template <typename Body>
bool ParseTpdu(const sip::Data& octets, const char* failure, Body body) {
  sip::ParseBuffer pb(octets.data(), octets.size(), "TPDU");
  try {
    body(pb);
    return true;
  } catch (const sip::ParseException& e) {
    QTX_LOG("WRAPPER", utils::logger::kError, failure << e.getMessage().c_str());
    return false;
  }
}

// By length only: the user data is the text, and texts carry one-time codes.
void PrintUd(std::ostream& os, const sip::Data& ud) { os << "TP-UD: " << ud.size() << " octets\n"; }

// TP-PI (TS 23.040 §9.2.3.27) and the elements it announces, shared by the two reports
// for RP-ACK.
template <typename Report>
void ReadPi(sip::ParseBuffer& pb, Report& p) {
  const uint8_t pi = pb.octet();
  p.tpPiPid = pi & 1;
  p.tpPiDcs = (pi >> 1) & 1;
  p.tpPiUd = (pi >> 2) & 1;
}

template <typename Report>
void ReadAnnounced(sip::ParseBuffer& pb, Report& p) {
  if (p.tpPiPid) p.tpPid = pb.octet();
  if (p.tpPiDcs) p.tpDcs = pb.octet();
  if (p.tpPiUd) {
    p.tpUdl = pb.octet();
    p.tpUd = Rest(pb);
  }
}

template <typename Report>
void WritePi(std::ostream& os, const Report& p) {
  WriteOctet(os, p.tpPiPid | p.tpPiDcs << 1 | p.tpPiUd << 2);
}

template <typename Report>
void WriteAnnounced(std::ostream& os, const Report& p) {
  if (p.tpPiPid) WriteOctet(os, p.tpPid);
  if (p.tpPiDcs) WriteOctet(os, p.tpDcs);
  if (p.tpPiUd) {
    WriteOctet(os, p.tpUdl);
    os.write(p.tpUd.data(), static_cast<std::streamsize>(p.tpUd.size()));
  }
}

template <typename Report>
void PrintAnnounced(std::ostream& os, const Report& p) {
  if (p.tpPiPid) os << "TP-PID: " << p.tpPid << "\n";
  if (p.tpPiDcs) os << "TP-DCS: " << p.tpDcs << "\n";
  if (p.tpPiUd) PrintUd(os, p.tpUd);
}

struct StatusRow {
  uint32_t value;
  const char* text;
  TpStatusResult result;
};

constexpr StatusRow kStatus[] = {
    {0, "Message received by the SME", kTpDelivered},
    {1, "Message forwarded, but SC can't confirm delivery", kTpUnconfirmed},
    {2, "Short message replaced by the SC", kTpUnconfirmed},
    {32, "Congestion", kTpUnconfirmed},
    {33, "SME busy", kTpUnconfirmed},
    {34, "No response from SME", kTpUnconfirmed},
    {35, "Service rejected", kTpUnconfirmed},
    {36, "Quality of service not available", kTpUnconfirmed},
    {37, "Error in SME", kTpUnconfirmed},
    {64, "Remote procedure error", kTpFailed},
    {65, "Incompatible destination", kTpFailed},
    {66, "Connection rejected by SME", kTpFailed},
    {67, "Not obtainable", kTpFailed},
    {68, "Quality of service not available", kTpFailed},
    {69, "No interworking available", kTpFailed},
    {70, "SMS Validity Period Expired", kTpFailed},
    {71, "SMS Deleted by originating SME", kTpFailed},
    {72, "SMS Deleted by SC Administration", kTpFailed},
    {73, "SMS does not exist", kTpFailed},
    {96, "Congestion", kTpFailed},
    {97, "SME busy", kTpFailed},
    {98, "No response from SME", kTpFailed},
    {99, "Service rejected", kTpFailed},
    {100, "Quality of service not available", kTpFailed},
    {101, "Error in SME", kTpFailed},
};

const StatusRow* FindStatus(uint32_t value) {
  for (const auto& row : kStatus) {
    if (row.value == value) return &row;
  }
  return nullptr;
}

}  // namespace

// ---- SMS-SUBMIT

bool SmsSubmit::Parse(const sip::Data& octets) {
  return ParseTpdu(octets, "Failed parsing SmsSubmit: ", [this](sip::ParseBuffer& pb) {
    const uint8_t first = pb.octet();
    tpMti = first & 0x03;
    tpRd = (first >> 2) & 1;
    tpVpf = (first >> 3) & 0x03;
    tpSrr = (first >> 5) & 1;
    tpUdhi = (first >> 6) & 1;
    tpRp = (first >> 7) & 1;
    tpMr = pb.octet();
    tpDa = ReadAddress(pb, 64);
    tpPid = pb.octet();
    tpDcs = pb.octet();
    // Only the relative format is kept; the enhanced and absolute ones take seven octets.
    if (tpVpf == 2) {
      tpVp = pb.octet();
    } else if (tpVpf != 0) {
      pb.skipN(7);
    }
    tpUdl = pb.octet();
    tpUd = Rest(pb);
  });
}

std::ostream& SmsSubmit::Encode(std::ostream& os) const {
  WriteOctet(os, tpMti | tpRd << 2 | tpVpf << 3 | tpSrr << 5 | tpUdhi << 6 | tpRp << 7);
  WriteOctet(os, tpMr);
  WriteAddress(os, tpDa);
  WriteOctet(os, tpPid);
  WriteOctet(os, tpDcs);
  if (tpVpf == 2) {
    WriteOctet(os, tpVp);
  } else if (tpVpf != 0) {
    // Enhanced and absolute periods take seven octets (TS 23.040 §9.2.3.12); one octet
    // there would shift every later field for the service centre.
    WriteOctet(os, tpVp);
    for (int i = 1; i < kSmsTimestampOctets; ++i) WriteOctet(os, 0);
  }
  WriteOctet(os, tpUdl);
  os.write(tpUd.data(), static_cast<std::streamsize>(tpUd.size()));
  return os;
}

std::ostream& operator<<(std::ostream& os, const SmsSubmit& p) {
  os << "TP-MTI: " << p.tpMti << "\nTP-RD: " << p.tpRd << "\nTP-VPF: " << p.tpVpf << "\nTP-SRR: " << p.tpSrr
     << "\nTP-UDHI: " << p.tpUdhi << "\nTP-RP: " << p.tpRp << "\nTP-MR: " << p.tpMr << "\n";
  if (!p.tpDa.empty()) os << "TP-DA: " << p.tpDa.c_str() << "\n";
  os << "TP-PID: " << p.tpPid << "\nTP-DCS: " << p.tpDcs << "\n";
  if (p.tpVpf != 0) os << "TP-VP: " << p.tpVp << "\n";
  os << "TP-UDL: " << p.tpUdl << "\n";
  PrintUd(os, p.tpUd);
  return os;
}

// ---- SMS-SUBMIT-REPORT for RP-ACK

bool SmsSubmitReportForRpAck::Parse(const sip::Data& octets) {
  return ParseTpdu(octets, "Failed parsing SmsSubmitReportForRpAck: ", [this](sip::ParseBuffer& pb) {
    const uint8_t first = pb.octet();
    tpMti = first & 0x03;
    tpUdhi = (first >> 6) & 1;
    ReadPi(pb, *this);
    tpScts = ReadTimestamp(pb);
    ReadAnnounced(pb, *this);
  });
}

std::ostream& SmsSubmitReportForRpAck::Encode(std::ostream& os) const {
  WriteOctet(os, tpMti | tpUdhi << 6);
  WritePi(os, *this);
  WriteTimestamp(os, tpScts);
  WriteAnnounced(os, *this);
  return os;
}

std::ostream& operator<<(std::ostream& os, const SmsSubmitReportForRpAck& p) {
  os << "TP-MTI: " << p.tpMti << "\nTP-UDHI: " << p.tpUdhi << "\nTP-PI-PID: " << p.tpPiPid
     << "\nTP-PI-DCS: " << p.tpPiDcs << "\nTP-PI-UD: " << p.tpPiUd << "\nTP-SCTS: " << p.tpScts << "\n";
  PrintAnnounced(os, p);
  return os;
}

// ---- the two reports for RP-ERROR

bool SmsReportForRpError::ParseAs(const sip::Data& octets, const char* failure) {
  return ParseTpdu(octets, failure, [this](sip::ParseBuffer& pb) {
    tpMti = pb.octet();
    tpFcs = pb.octet();
  });
}

std::ostream& SmsReportForRpError::Encode(std::ostream& os) const {
  WriteOctet(os, tpMti);
  WriteOctet(os, tpFcs);
  return os;
}

std::ostream& operator<<(std::ostream& os, const SmsReportForRpError& p) {
  return os << "TP-MTI: " << p.tpMti << "\nTP-FCS: " << p.tpFcs << "\n";
}

// ---- SMS-DELIVER and SMS-STATUS-REPORT

bool SmsDeliver::Parse(const sip::Data& octets) {
  return ParseTpdu(octets, "Failed parsing SmsDeliver: ", [this](sip::ParseBuffer& pb) {
    const uint8_t first = pb.octet();
    tpMti = first & 0x03;
    tpMms = (first >> 2) & 1;
    tpSri = (first >> 5) & 1;
    tpUdhi = (first >> 6) & 1;
    tpRp = (first >> 7) & 1;
    // TS 23.040 §9.2.3.6: the TP-MR of the SMS-SUBMIT this report is about; the RP-MR of the
    // report's own RP-DATA is the network's and names nothing we sent.
    if (tpMti == 2) tpMr = pb.octet();
    tpOa = ReadAddress(pb, 160, &tpOaType);
    if (tpMti == 0) {
      tpPid = pb.octet();
      tpDcs = pb.octet();
    }
    tpScts = ReadTimestamp(pb);
    if (tpMti != 0) {
      pb.skipN(kSmsTimestampOctets);  // TP-DT
      tpSt = pb.octet();
      return;
    }
    tpUdl = pb.octet();
    tpUd = Rest(pb);
  });
}

std::ostream& SmsDeliver::Encode(std::ostream& os) const {
  WriteOctet(os, tpMti | tpMms << 2 | tpSri << 5 | tpUdhi << 6 | tpRp << 7);
  WriteAddress(os, tpOa);
  WriteOctet(os, tpPid);
  WriteOctet(os, tpDcs);
  WriteTimestamp(os, tpScts);
  WriteOctet(os, tpUdl);
  os.write(tpUd.data(), static_cast<std::streamsize>(tpUd.size()));
  return os;
}

std::ostream& operator<<(std::ostream& os, const SmsDeliver& p) {
  os << "TP-MTI: " << p.tpMti << "\nTP-MMS: " << p.tpMms << "\nTP-RP: " << p.tpRp << "\nTP-UDHI: " << p.tpUdhi
     << "\nTP-SRI: " << p.tpSri << "\n";
  if (!p.tpOa.empty()) os << "TP-OA: " << p.tpOa.c_str() << "\n";
  // ctime's text ends with its own line feed; gmtime_r keeps the dump free of the local zone.
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(p.tpScts);
  char when[32] = "?";
  if (gmtime_r(&t, &tm) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
  os << "TP-PID: " << p.tpPid << "\nTP-DCS: " << p.tpDcs << "\nTP-SCTS: " << p.tpScts << " (" << when << ")\n";
  if (p.tpMti == 2) os << "TP-ST: " << p.tpSt << "\n";
  os << "TP-UDL: " << p.tpUdl << "\n";
  PrintUd(os, p.tpUd);
  return os;
}

// ---- SMS-DELIVER-REPORT for RP-ACK

bool SmsDeliverReportForRpAck::Parse(const sip::Data& octets) {
  return ParseTpdu(octets, "Failed parsing SmsDeliverReportForRpAck: ", [this](sip::ParseBuffer& pb) {
    tpMti = pb.octet();
    ReadPi(pb, *this);
    ReadAnnounced(pb, *this);
  });
}

std::ostream& SmsDeliverReportForRpAck::Encode(std::ostream& os) const {
  WriteOctet(os, tpMti);
  WritePi(os, *this);
  WriteAnnounced(os, *this);
  return os;
}

std::ostream& operator<<(std::ostream& os, const SmsDeliverReportForRpAck& p) {
  os << "TP-MTI: " << p.tpMti << "\nTP-PI-PID: " << p.tpPiPid << "\nTP-PI-DCS: " << p.tpPiDcs
     << "\nTP-PI-UD: " << p.tpPiUd << "\n";
  PrintAnnounced(os, p);
  return os;
}

// ---- tables

TpStatusResult GetTpStatusResult(uint32_t tp_st) {
  const StatusRow* row = FindStatus(tp_st);
  return row ? row->result : kTpUnconfirmed;
}

const char* GetTpStatusText(uint32_t tp_st) {
  const StatusRow* row = FindStatus(tp_st);
  return row ? row->text : "Unknown status";
}

bool IsGsm7Dcs(uint32_t dcs) { return (dcs & ~0x60u) == 0x00; }
bool IsUcs2Dcs(uint32_t dcs) { return (dcs & ~0x60u) == 0x08; }
bool IsMwiDcs(uint32_t dcs) { return (dcs & ~0x18u) == 0xC0; }
bool IsMwiActiveDcs(uint32_t dcs) { return (dcs & ~0x10u) == 0xC8; }

}  // namespace qtx
