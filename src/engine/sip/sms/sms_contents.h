// application/vnd.3gpp.sms body of SMS over IP (3GPP TS 24.341): one relay-layer message
// carrying a TPDU. Read into a flat record (type, addresses, reference, concatenation,
// text, outcome) when a MESSAGE arrives; written from such a record for the three PDUs the
// engine sends: a text part (RP-DATA with SMS-SUBMIT), the acknowledgement of a received
// text (RP-ACK with SMS-DELIVER-REPORT) and of a status report (RP-ACK alone). A body that
// is no RP message the engine can read fails to parse, so that its MESSAGE gets a 400.
// One thread per object.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "engine/sip/sms/rpdu.h"
#include "engine/sip/sms/tpdu.h"
#include "sip/base/Data.h"
#include "sip/message/Contents.h"

namespace qtx {

class SmsContents : public sip::Contents {
 public:
  enum SmsType : int32_t {
    kSmsDeliver = 0,                  // received RP-DATA with an SMS-DELIVER
    kSmsDeliverReportForRpAck = 1,    // sent: RP-ACK for a received SMS-DELIVER
    kSmsDeliverReportForRpError = 2,  // not produced
    kSmsSubmit = 3,                   // sent: RP-DATA with an SMS-SUBMIT
    kSmsSubmitReportForRpAck = 4,     // received RP-ACK for a sent message
    kSmsSubmitReportForRpError = 5,   // received RP-ERROR for a sent message
    kSmsStatusReport = 6,             // received RP-DATA with an SMS-STATUS-REPORT
    kSmsStatusReportForRpAck = 7,     // sent: RP-ACK for a status report
    kSmsUnknown = 8,
  };
  // Bits of the flags; others are carried unchanged.
  static constexpr int32_t kFlagConcatenated = 2;  // one part; user data starts with the header
  static constexpr int32_t kFlagUcs2 = 4;

  SmsContents() : Contents(getStaticType()) {}
  SmsContents(const sip::HeaderFieldValue& hfv, const sip::Mime& type) : Contents(hfv, type) {}
  SmsContents(const SmsContents& other) = default;
  SmsContents& operator=(const SmsContents& other) = default;

  static const sip::Mime& getStaticType();
  static bool init();
  std::unique_ptr<sip::Contents> clone() const override { return std::make_unique<SmsContents>(*this); }
  const char* errorContext() const override { return "SmsContents::parse"; }

  // Throws ParseException (context "SmsContents::parse") for a truncated RP message or
  // TPDU, a user data header that runs past its length, or an RP-MTI a phone never
  // receives. A text in an unsupported coding parses, with an empty text.
  void parse(sip::ParseBuffer& pb) override;
  // Types 3, 1 and 7; any other writes nothing. A text part that does not fit one TPDU
  // writes nothing either (the splitter never makes one).
  void encodeParsed(std::ostream& os) const override;

  static const char* GetTypeName(int32_t type);
  const char* GetTypeName() const { return GetTypeName(Get().type); }

  SmsType GetType() const { return Get().type; }
  void SetType(SmsType type) { Set().type = type; }
  const sip::Data& GetSmsCenter() const { return Get().smsCenter; }
  void SetSmsCenter(const sip::Data& v) { Set().smsCenter = v; }
  const sip::Data& GetPhoneNumber() const { return Get().phoneNumber; }
  void SetPhoneNumber(const sip::Data& v) { Set().phoneNumber = v; }
  // Sent: the splitter's codes or UCS-2 octets of one part; received: UTF-8.
  const sip::Data& GetText() const { return Get().text; }
  void SetText(const sip::Data& v) { Set().text = v; }
  int32_t GetReferenceId() const { return Get().referenceId; }
  void SetReferenceId(int32_t v) { Set().referenceId = v; }
  int32_t GetFlags() const { return Get().flags; }
  void SetFlags(int32_t v) { Set().flags = v; }
  int32_t GetMessageIdentifier() const { return Get().messageIdentifier; }
  void SetMessageIdentifier(int32_t v) { Set().messageIdentifier = v; }
  int32_t GetMessageParts() const { return Get().messageParts; }
  void SetMessageParts(int32_t v) { Set().messageParts = v; }
  int32_t GetMessagePartNumber() const { return Get().messagePartNumber; }
  void SetMessagePartNumber(int32_t v) { Set().messagePartNumber = v; }
  // RP-Cause of a received RP-ERROR, or TP-ST of a failed status report; else 0.
  int32_t GetErrorCode() const { return Get().errorCode; }
  void SetErrorCode(int32_t v) { Set().errorCode = v; }
  // TpStatusResult of a received status report; else 0.
  int32_t GetStatusReport() const { return Get().statusReport; }
  bool IsMessageWaiting() const { return IsMwiDcs(Get().deliver.tpDcs); }
  bool IsMessageWaitingActive() const { return IsMwiActiveDcs(Get().deliver.tpDcs); }

  const SmsDeliver& GetReceivedDeliver() const { return Get().deliver; }
  const SmsSubmitReportForRpAck& GetReceivedSubmitReport() const { return Get().submitReport; }
  const RpError& GetReceivedError() const { return Get().error; }

 private:
  struct Record {
    sip::Data smsCenter;    // RP-DA of a sent RP-DATA; empty when received
    sip::Data phoneNumber;  // TP-DA sent, TP-OA received
    sip::Data text;
    int32_t referenceId = 0;  // RP-MR (and TP-MR of a submit)
    int32_t flags = 0;
    int32_t messageIdentifier = 0;  // concatenation reference
    int32_t messageParts = 0;
    int32_t messagePartNumber = 0;
    int32_t errorCode = 0;
    int32_t statusReport = 0;
    SmsDeliver deliver;
    SmsSubmitReportForRpAck submitReport;
    RpError error;
    SmsType type = kSmsUnknown;
  };

  const Record& Get() const {
    checkParsed();
    return record_;
  }
  Record& Set() {
    writable();
    return record_;
  }
  void ParseRpData(const sip::Data& octets, sip::ParseBuffer& pb);

  Record record_;
};

}  // namespace qtx
