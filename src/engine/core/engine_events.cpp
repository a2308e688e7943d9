// Invoke of the queue unit's engine events (engine_events.h). Runs on the host's polling
// thread; temporary arrays live only for the one slot call.
#include "engine/core/engine_events.h"

#include <algorithm>

namespace qtx {
namespace {

std::vector<uint8_t> CopyBytes(const void* data, int32_t length) {
  if (data == nullptr || length <= 0) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + length);
}

// Array of C strings over `texts`, ended by a null entry so a host can also find the end
// without a count.
std::vector<const char*> CStrings(const std::vector<std::string>& texts) {
  std::vector<const char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(t.c_str());
  out.push_back(nullptr);
  return out;
}

}  // namespace

CMessageReceived::CMessageReceived(qtx_id userData, qtx_id id, std::string from, std::string to,
                                   std::string contentType, int32_t bodyLength, const void* body)
    : userData_(userData), id_(id), text1_(std::move(from)), text2_(std::move(to)),
      text3_(std::move(contentType)), body_(CopyBytes(body, bodyLength)) {}

void CMessageReceived::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotMessageReceived>(table, userData_, id_, text1_.c_str(), text2_.c_str(), text3_.c_str(),
      static_cast<int32_t>(body_.size()), body_.data());
}

namespace {
// Slots 60 and 61 take the length as a 32-bit value; a larger body is handed over cut.
int32_t SlotLength(const std::vector<uint8_t>& body) {
  return static_cast<int32_t>(std::min<size_t>(body.size(), static_cast<size_t>(INT32_MAX)));
}
}  // namespace

void CMessageSent::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotMessageSent>(table, userId_, contactId_,
                                                                   messageId_, SlotLength(body_), body_.data());
}

void CMessageFailed::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotMessageFailed>(table, userId_, contactId_, messageId_, SlotLength(body_), body_.data(), errorCode_);
}

CSecureCertificateError::CSecureCertificateError(int32_t code, std::string t1, std::string t2,
                                                 std::string t3, std::string t4, const char* t5,
                                                 const char* t6, const void* data, int32_t length)
    : code_(code),
      texts_{std::move(t1), std::move(t2), std::move(t3), std::move(t4), t5 != nullptr ? t5 : "",
             t6 != nullptr ? t6 : ""},
      data_(CopyBytes(data, length)) {}

void CSecureCertificateError::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotSecureCertificateError>(table, code_, texts_[0].c_str(), texts_[1].c_str(),
      texts_[2].c_str(), texts_[3].c_str(), texts_[4].c_str(), texts_[5].c_str(), data_.data(),
      static_cast<int32_t>(data_.size()));
}

void CContactRegStatus::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotContactRegStatus>(table, id1_, i1_, id2_, t1_.c_str(), i2_, i3_, t2_.c_str(), t3_.c_str());
}

void CContactRegError::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotContactRegError>(table, id_, error_);
}

void CContactChatAcceptTypes::Invoke(const qtx_slot* table) {
  const std::vector<const char*> types = CStrings(types_);
  RaiseSlot<kSlotContactChatAcceptTypes>(table, userData_, id_,
                                                     types.data());
}

void CChatSessionAcceptTypes::Invoke(const qtx_slot* table) {
  const std::vector<const char*> types = CStrings(types_);
  RaiseSlot<kSlotChatSessionAcceptTypes>(table, id_, types.data());
}

void CFileTransferRequest::Invoke(const qtx_slot* table) {
  const FileTransferOffer& o = offer_;
  RaiseSlot<kSlotFileTransferRequest>(table, o.transfer, o.user, o.contact, o.text1.c_str(), o.text2.c_str(),
      o.text3.c_str(), o.int1, o.text4.c_str(), o.size, o.text5.c_str(), o.text6.c_str(),
      o.text7.c_str(), o.int2, o.bytes.data(), static_cast<int32_t>(o.bytes.size()), o.int64a, o.int64b);
}

void CFileTransferProgress::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotFileTransferProgress>(table, userData_, id_, a_, b_, c_, d_, e_);
}

void CChatSessionMessageReceived::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotChatSessionMessageReceived>(table, userData_, id1_, id2_, sender_.part1.c_str(),
      sender_.part2.c_str(), sender_.uri.c_str(), text1_.c_str(), static_cast<int32_t>(text2_.size()),
      text2_.c_str(), text3_.c_str(), -1);
}

void CChatSessionIsComposing::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotChatSessionIsComposing>(table, userData_, id1_, id2_, sender_.part1.c_str(),
      sender_.part2.c_str(), sender_.uri.c_str(), state_);
}

void AudioDeviceOpenError::Invoke(const qtx_slot* table) {
  std::vector<qtx_audio_device_error> records;
  records.reserve(failures_.size());
  for (const auto& f : failures_) {
    const char* name = "Something went horribly wrong";
    if (f.kind == 0 || f.kind == 2) {
      name = f.inputName.c_str();
    } else if (f.kind == 1) {
      name = f.outputName.c_str();
    }
    records.push_back(qtx_audio_device_error{name, f.kind, f.error});
  }
  RaiseSlot<kSlotAudioDeviceOpenError>(table, records.data(),
                                                         static_cast<int32_t>(records.size()));
}

void CNetworkChangeDetected::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotNetworkChangeDetected>(table);
}

CCallRemoteCodecList::CCallRemoteCodecList(qtx_id call, const std::vector<int32_t>& codecIds)
    : call_(call) {
  size_t n = 0;
  for (int32_t id : codecIds) {
    if (id == 16) flag_ = 1;
    if (n < kMaxCodecs) ids_[n++] = (id == 44) ? 32 : id;
  }
  std::fill(ids_ + n, ids_ + kMaxCodecs + 1, -1);
}

void CCallRemoteCodecList::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCallRemoteCodecList>(table, call_, flag_, ids_);
}

void CAudioLevelChange::Invoke(const qtx_slot* table) {
  RaiseSlotLike<kSlotAudioInputLevelChange>(table, slot_, device_, level_);
}

IEvent* MakeAudioInputLevelChange(int32_t device, double level) {
  return new CAudioInputLevelChange(device, level);
}
IEvent* MakeAudioOutputLevelChange(int32_t device, double level) {
  return new CAudioOutputLevelChange(device, level);
}
IEvent* MakeAudioRingLevelChange(int32_t device, double level) {
  return new CAudioRingLevelChange(device, level);
}

void CCustomEvent::Invoke(const qtx_slot* /*table*/) {
  if (function_ != nullptr) function_(user_);
}

}  // namespace qtx
