// Events of SMS over IP: a sent text accepted by the network, delivered or failed, and a
// received text. Created on the SIP thread by the SMS handling, invoked on the host's polling
// thread. They print as their class name only: the texts carry one-time codes.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/event.h"

namespace qtx {

// Slot 127: every part of the sent text got its 2xx.
class CSMSAccepted : public IEvent {
 public:
  explicit CSMSAccepted(qtx_id message) : message_(message) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id message_;
};

// Slot 128: the service centre's RP-ACK. message is kNoId when no sent text matches it.
class CSMSDelivered : public IEvent {
 public:
  CSMSDelivered(qtx_id user, qtx_id message, int32_t reference, const char* number);
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id user_;
  qtx_id message_;
  int32_t reference_;
  std::string number_;
};

// Slot 129: a failure response to a part, an RP-ERROR or a failed status report, with its
// error value (ErrorMsg::ReportSms or the SIP report).
class CSMSFailed : public IEvent {
 public:
  CSMSFailed(qtx_id user, qtx_id message, int32_t reference, int32_t error_code)
      : user_(user), message_(message), reference_(reference), errorCode_(error_code) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id user_;
  qtx_id message_;
  int32_t reference_;
  int32_t errorCode_;
};

// Slot 130: a received text, whole (the parts of a concatenated one joined), in UTF-8.
class CSMSReceived : public IEvent {
 public:
  CSMSReceived(qtx_id user, int32_t reference, const char* sender, const char* text);
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id user_;
  int32_t reference_;
  std::string sender_;
  std::string text_;
};

}  // namespace qtx
