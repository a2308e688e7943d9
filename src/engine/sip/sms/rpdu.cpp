// RP-DATA, RP-ACK and RP-ERROR octets, read with the bounds-checked ParseBuffer.
#include "engine/sip/sms/rpdu.h"

#include "engine/sip/sms/pdu_helper.h"
#include "sip/base/ParseBuffer.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

// The decoding area of one address: 20 digits or an alphanumeric text, both far below it.
constexpr int32_t kAddressArea = 64;
// EncodeSemiOctets' room: the one-octet length field leaves at most 62 value octets.
constexpr int32_t kAddressRoom = 62;

void WriteOctet(std::ostream& os, int32_t value) { os.put(static_cast<char>(value & 0xFF)); }

void WriteAddress(std::ostream& os, const sip::Data& text) {
  uint8_t value[kAddressRoom];
  int32_t digits = static_cast<int32_t>(text.size());
  const int32_t octets = text.empty() ? 0 : EncodeSemiOctets(text.data(), &digits, value, sizeof value);
  if (octets == 0) {
    WriteOctet(os, 0);
    return;
  }
  WriteOctet(os, octets + 1);
  WriteOctet(os, TypeOfAddress(text.data(), text.size()));
  os.write(reinterpret_cast<const char*>(value), octets);
}

// Length octet, then type of address and value; all L octets must be there before any is
// decoded. An address that does not decode stays empty.
sip::Data ReadAddress(sip::ParseBuffer& pb) {
  const uint8_t length = pb.octet();
  if (length == 0) return {};
  const char* from = pb.position();
  pb.skipN(length);
  char text[kAddressArea];
  const int32_t n = DecodeAddress(reinterpret_cast<const uint8_t*>(from), length, text, sizeof text);
  return sip::Data(text, static_cast<size_t>(n));
}

sip::Data ReadLengthAndValue(sip::ParseBuffer& pb) {
  const uint8_t length = pb.octet();
  const char* from = pb.position();
  pb.skipN(length);
  return sip::Data(from, length);
}

void WriteLengthAndValue(std::ostream& os, const sip::Data& value) {
  // One length octet: a longer value would give the peer a wrong length, so it is cut.
  const size_t n = value.size() > 255 ? 255 : value.size();
  WriteOctet(os, static_cast<int32_t>(n));
  os.write(value.data(), static_cast<std::streamsize>(n));
}

template <typename Record, typename Body>
bool ParseRecord(Record& rp, const sip::Data& octets, const char* failure, Body body) {
  sip::ParseBuffer pb(octets.data(), octets.size(), "RP message");
  try {
    rp.messageType = pb.octet() & 0x07;
    rp.messageReference = pb.octet();
    body(pb);
    return true;
  } catch (const sip::ParseException& e) {
    QTX_LOG("WRAPPER", utils::logger::kDebug, failure << e.getMessage().c_str());
    return false;
  }
}

// Lowercase hexadecimal without separators.
void AppendHex(std::ostream& os, const sip::Data& octets) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < octets.size(); ++i) {
    const auto o = static_cast<uint8_t>(octets[i]);
    os << kDigits[o >> 4] << kDigits[o & 0x0F];
  }
}

}  // namespace

bool RpData::Parse(const sip::Data& octets) {
  return ParseRecord(*this, octets, "Failed parsing RpData: ", [this](sip::ParseBuffer& pb) {
    originator = ReadAddress(pb);
    destination = ReadAddress(pb);
    userData = ReadLengthAndValue(pb);
  });
}

std::ostream& RpData::Encode(std::ostream& os) const {
  WriteOctet(os, messageType);
  WriteOctet(os, messageReference);
  WriteAddress(os, originator);
  WriteAddress(os, destination);
  WriteLengthAndValue(os, userData);
  return os;
}

bool RpAck::Parse(const sip::Data& octets) {
  return ParseRecord(*this, octets, "Failed parsing RpAck: ", [](sip::ParseBuffer&) {});
}

std::ostream& RpAck::Encode(std::ostream& os) const {
  WriteOctet(os, messageType);
  WriteOctet(os, messageReference);
  WriteOctet(os, 0x41);  // RP-User-Data element identifier
  WriteLengthAndValue(os, userData);
  return os;
}

bool RpError::Parse(const sip::Data& octets) {
  return ParseRecord(*this, octets,
                     "Failed parsing RpError: ", [this](sip::ParseBuffer& pb) { cause = ReadLengthAndValue(pb); });
}

std::ostream& RpError::Encode(std::ostream& os) const {
  WriteOctet(os, messageType);
  WriteOctet(os, messageReference);
  WriteLengthAndValue(os, cause);
  return os;
}

std::ostream& operator<<(std::ostream& os, const RpData& rp) {
  os << "RP-MTI: " << rp.messageType << "\nRP-MR: " << rp.messageReference << "\n";
  if (!rp.originator.empty()) os << "RP-OA: " << rp.originator.c_str() << "\n";
  if (!rp.destination.empty()) os << "RP-DA: " << rp.destination.c_str() << "\n";
  // By length only: the user data holds the text, and texts carry one-time codes.
  if (!rp.userData.empty()) os << "RP-UD: " << rp.userData.size() << " octets\n";
  return os;
}

std::ostream& operator<<(std::ostream& os, const RpAck& rp) {
  os << "RP-MTI: " << rp.messageType << "\nRP-MR: " << rp.messageReference << "\n";
  // By length only: the user data holds the text, and texts carry one-time codes.
  if (!rp.userData.empty()) os << "RP-UD: " << rp.userData.size() << " octets\n";
  return os;
}

std::ostream& operator<<(std::ostream& os, const RpError& rp) {
  os << "RP-MTI: " << rp.messageType << "\nRP-MR: " << rp.messageReference << "\n";
  if (!rp.cause.empty()) {
    os << "RP-C: ";
    AppendHex(os, rp.cause);
    os << "\n";
  }
  return os;
}

}  // namespace qtx
