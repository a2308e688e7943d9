// Fuzz target: the same bytes as every SMS PDU a network sends (RP-DATA, RP-ACK, RP-ERROR,
// the TPDUs inside them), the received text decoded from them, and the SMS body of a
// received MESSAGE. Refusals are expected; reads past the end and crashes are not.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "engine/sip/sms/rpdu.h"
#include "engine/sip/sms/sms_contents.h"
#include "engine/sip/sms/sms_user_data.h"
#include "engine/sip/sms/tpdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that the sanitizer sees any read past the last octet.
  const sip::Data bytes(reinterpret_cast<const char*>(data), size);
  std::ostringstream log;

  qtx::RpData rp;
  if (rp.Parse(bytes)) {
    qtx::SmsDeliver deliver;
    deliver.Parse(rp.userData);
    log << rp << deliver;
    const qtx::SmsReceivedText text = qtx::DecodeDeliverUserData(deliver);
    if (text.status == qtx::SmsTextStatus::kText && text.concatenated && text.concatenation.parts > 255) {
      __builtin_trap();  // the header holds one octet for the count
    }
  }
  qtx::RpAck ack;
  ack.Parse(bytes);
  qtx::RpError error;
  error.Parse(bytes);
  log << ack << error;

  qtx::SmsSubmitReportForRpAck report;
  report.Parse(bytes);
  qtx::SmsSubmit submit;
  if (submit.Parse(bytes)) submit.Encode(log);
  qtx::SmsDeliverReportForRpAck deliver_report;
  deliver_report.Parse(bytes);
  log << report << submit << deliver_report;

  // The body as the SIP stack builds it from a received MESSAGE.
  qtx::SmsContents::init();
  const qtx::SmsContents body(sip::HeaderFieldValue(bytes.data(), bytes.size()), qtx::SmsContents::getStaticType());
  if (body.isWellFormed()) {
    if (body.GetType() == qtx::SmsContents::kSmsDeliver && (body.GetFlags() & qtx::SmsContents::kFlagConcatenated) &&
        (body.GetMessagePartNumber() < 1 || body.GetMessagePartNumber() > body.GetMessageParts())) {
      __builtin_trap();  // a part the reassembly could not place must have been refused
    }
    qtx::SmsContents reply(body);
    reply.SetType(qtx::SmsContents::kSmsDeliverReportForRpAck);
    reply.encodeParsed(log);
  }
  return 0;
}
