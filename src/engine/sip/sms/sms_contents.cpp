// The SMS body; see sms_contents.h.
#include "engine/sip/sms/sms_contents.h"

#include <sstream>

#include "engine/sip/sms/pdu_helper.h"
#include "engine/sip/sms/sms_user_data.h"
#include "sip/base/ParseBuffer.h"
#include "sip/message/ContentsFactory.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

constexpr const char* kTypeNames[] = {
    "SMS-DELIVER",       "SMS-DELIVER-REPORT-FOR-RP-ACK", "SMS-DELIVER-REPORT-FOR-RP-ERROR",
    "SMS-SUBMIT",        "SMS-SUBMIT-REPORT-FOR-RP-ACK",  "SMS-SUBMIT-REPORT-FOR-RP-ERROR",
    "SMS-STATUS-REPORT", "SMS-STATUS-REPORT-FOR-RP-ACK",  "UNKNOWN",
};

template <typename Pdu>
std::string Dump(const Pdu& pdu) {
  std::ostringstream os;
  os << pdu;
  return os.str();
}

}  // namespace

const sip::Mime& SmsContents::getStaticType() {
  static const sip::Mime type("application", "vnd.3gpp.sms");
  return type;
}

bool SmsContents::init() {
  static sip::ContentsFactory<SmsContents> factory;
  return true;
}

const char* SmsContents::GetTypeName(int32_t type) {
  if (type < 0 || type > kSmsUnknown) return "UNKNOWN";
  return kTypeNames[type];
}

void SmsContents::parse(sip::ParseBuffer& pb) {
  // A failed parse runs again on the next access: start from an empty record each time.
  record_ = Record();
  const char* from = pb.position();
  pb.skipToEnd();
  const sip::Data octets = pb.data(from);
  if (octets.empty()) pb.fail(__FILE__, __LINE__, "empty SMS body");
  switch (PeekRpMti(static_cast<uint8_t>(octets[0]))) {
    case kRpDataToPhone: ParseRpData(octets, pb); return;
    case kRpAckToPhone: {
      RpAck ack;
      if (!ack.Parse(octets)) pb.fail(__FILE__, __LINE__, "truncated RP-ACK");
      QTX_LOG("WRAPPER", utils::logger::kDebug, "SmsContents::parse: RpAck: " << ack);
      // The report TPDU is optional (TS 24.011 §7.3.3): an RP-ACK alone confirms as well.
      record_.referenceId = ack.messageReference;
      record_.type = kSmsSubmitReportForRpAck;
      return;
    }
    case kRpErrorToPhone:
      if (!record_.error.Parse(octets)) pb.fail(__FILE__, __LINE__, "truncated RP-ERROR");
      QTX_LOG("WRAPPER", utils::logger::kDebug, "SmsContents::parse: RpError: " << record_.error);
      record_.type = kSmsSubmitReportForRpError;
      record_.referenceId = record_.error.messageReference;
      record_.errorCode = record_.error.cause.empty() ? 0 : static_cast<uint8_t>(record_.error.cause[0]);
      return;
    default: pb.fail(__FILE__, __LINE__, "not an RP message to a phone");
  }
}

void SmsContents::ParseRpData(const sip::Data& octets, sip::ParseBuffer& pb) {
  RpData rp;
  if (!rp.Parse(octets)) pb.fail(__FILE__, __LINE__, "truncated RP-DATA");
  QTX_LOG("WRAPPER", utils::logger::kDebug, "SmsContents::parse: RpData: " << rp);
  if (!record_.deliver.Parse(rp.userData)) pb.fail(__FILE__, __LINE__, "truncated TPDU");
  QTX_LOG("WRAPPER", utils::logger::kDebug, "SmsContents::parse: SmsDeliver: " << Dump(record_.deliver));
  // An international sender of a text is reported with its "+", as numbers are written: a
  // contact kept as "+4917012" is then found for it, and a national one stays apart.
  const bool international = record_.deliver.tpMti == 0 &&
                             GetTypeOfNumber(static_cast<uint8_t>(record_.deliver.tpOaType)) == 1;
  record_.phoneNumber = international && !record_.deliver.tpOa.empty() ? sip::Data("+") : sip::Data();
  record_.phoneNumber += record_.deliver.tpOa;
  record_.referenceId = rp.messageReference;
  if (record_.deliver.tpMti == 2) {
    record_.type = kSmsStatusReport;
    record_.statusReport = GetTpStatusResult(record_.deliver.tpSt);
    if (record_.statusReport == kTpFailed) record_.errorCode = static_cast<int32_t>(record_.deliver.tpSt);
    return;
  }
  if (record_.deliver.tpMti != 0) pb.fail(__FILE__, __LINE__, "not an SMS-DELIVER");
  const SmsReceivedText text = DecodeDeliverUserData(record_.deliver);
  // Without its header nothing of the text can be placed, nor which message it belongs to.
  if (text.status == SmsTextStatus::kMalformedHeader) pb.fail(__FILE__, __LINE__, "user data header past its end");
  if (text.concatenated) {
    // A message that says it has no parts, or a part past its count, cannot be joined.
    if (text.concatenation.parts == 0 || text.concatenation.number == 0 ||
        text.concatenation.number > text.concatenation.parts) {
      pb.fail(__FILE__, __LINE__, "concatenation header out of range");
    }
    record_.flags |= kFlagConcatenated;
    record_.messageIdentifier = static_cast<int32_t>(text.concatenation.reference);
    record_.messageParts = static_cast<int32_t>(text.concatenation.parts);
    record_.messagePartNumber = static_cast<int32_t>(text.concatenation.number);
  }
  if (IsUcs2Dcs(record_.deliver.tpDcs)) record_.flags |= kFlagUcs2;
  record_.text = text.utf8;
  record_.type = kSmsDeliver;
}

void SmsContents::encodeParsed(std::ostream& os) const {
  const Record& r = record_;
  switch (r.type) {
    case kSmsSubmit: {
      SmsSubmit submit;
      submit.tpMti = 1;
      submit.tpVpf = 2;  // relative
      submit.tpSrr = 1;  // a status report is always asked for
      submit.tpMr = static_cast<uint32_t>(r.referenceId);
      submit.tpDa = r.phoneNumber;
      submit.tpVp = 255;  // 63 weeks
      SmsConcatenation part{static_cast<uint32_t>(r.messageIdentifier), static_cast<uint32_t>(r.messageParts),
                            static_cast<uint32_t>(r.messagePartNumber)};
      if (!BuildSubmitUserData(r.text, (r.flags & kFlagUcs2) != 0, (r.flags & kFlagConcatenated) ? &part : nullptr,
                               submit)) {
        QTX_LOG("WRAPPER", utils::logger::kError,
                "SmsContents::encodeParsed: part of " << r.text.size() << " octets does not fit one TPDU");
        return;
      }
      std::ostringstream tpdu;
      submit.Encode(tpdu);
      RpData rp;
      rp.messageType = kRpDataToNetwork;
      rp.messageReference = r.referenceId;
      rp.destination = r.smsCenter;
      rp.userData = tpdu.str();
      rp.Encode(os);
      return;
    }
    case kSmsDeliverReportForRpAck:
    case kSmsStatusReportForRpAck: {
      RpAck ack;
      ack.messageType = kRpAckToNetwork;
      ack.messageReference = r.referenceId;
      if (r.type == kSmsDeliverReportForRpAck) {
        std::ostringstream tpdu;
        SmsDeliverReportForRpAck().Encode(tpdu);
        ack.userData = tpdu.str();
      }
      ack.Encode(os);
      return;
    }
    default: return;
  }
}

}  // namespace qtx
