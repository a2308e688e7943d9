// The call's contact record for the transcription service (NarvioCallContact.h).
#include "app/narvio/NarvioCallContact.h"

#include "app/framework/TextConvert.h"
#include "app/narvio/NarvioService.h"

namespace {
constexpr int32_t kEmailPhoneType = 4;
constexpr int32_t kServiceContactType = 0;  // "contact": a person of the user's own address book
}  // namespace

void CNarvioCallContact::AddPhone(int32_t typeBits, const std::u16string& number) {
  if (number.empty()) return;
  if (typeBits == kEmailPhoneType) {
    emails_.push_back(U16ToUTF8(number));
  } else {
    phones_.push_back({ToNarvioPhoneType(typeBits), U16ToUTF8(number)});
  }
}

const NarvioContactInfo& CNarvioCallContact::ToInfo() {
  const std::u16string* sources[5] = {&displayName, &firstName, &middleName, &lastName, &company};
  const char* pointers[5];
  for (int i = 0; i < 5; ++i) {
    texts_[i] = U16ToUTF8(*sources[i]);
    pointers[i] = sources[i]->empty() ? nullptr : texts_[i].c_str();  // an empty name is not given
  }
  emailPointers_.clear();
  for (const auto& e : emails_) emailPointers_.push_back(e.c_str());
  phoneInfos_.clear();
  for (const auto& p : phones_) phoneInfos_.push_back({p.type, p.number.c_str()});
  info_ = NarvioContactInfo{};
  info_.displayName = pointers[0];
  info_.firstName = pointers[1];
  info_.middleName = pointers[2];
  info_.lastName = pointers[3];
  info_.company = pointers[4];
  info_.type = kServiceContactType;
  info_.emailCount = emailPointers_.size();
  info_.emails = emailPointers_.empty() ? nullptr : emailPointers_.data();
  info_.phoneCount = phoneInfos_.size();
  info_.phones = phoneInfos_.empty() ? nullptr : phoneInfos_.data();
  return info_;
}
