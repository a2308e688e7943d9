// CNarvioCallContact: a call's contact as the transcription service takes it (names, company,
// e-mail addresses, phones with the service's phone types), holding the texts the engine's
// C record points at. Built by the phone from the call's contact; application thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/callback_slots.h"

class CNarvioCallContact {
 public:
  std::u16string displayName;
  std::u16string firstName;
  std::u16string middleName;
  std::u16string lastName;
  std::u16string company;

  // A contact phone of type 4 is an e-mail address; the others take ToNarvioPhoneType of
  // their type bits.
  void AddPhone(int32_t typeBits, const std::u16string& number);
  const std::vector<std::string>& Emails() const { return emails_; }

  // Points into this object: valid while it lives unchanged.
  const NarvioContactInfo& ToInfo();

 private:
  struct Phone {
    int32_t type;
    std::string number;
  };
  std::vector<std::string> emails_;
  std::vector<Phone> phones_;
  // The UTF-8 texts and arrays the C record points at, rebuilt by ToInfo.
  std::string texts_[5];
  std::vector<const char*> emailPointers_;
  std::vector<NarvioContactPhoneInfo> phoneInfos_;
  NarvioContactInfo info_{};
};
