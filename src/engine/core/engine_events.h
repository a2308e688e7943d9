// Engine events of the queue's own unit: messaging, certificates, contact registration,
// chat and file transfer, audio device and level changes, network change, remote codec
// lists, and the host's custom event. Posted from any engine thread; invoked once on the
// host's polling thread. Each event owns copies of everything it hands over.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/event.h"

namespace qtx {

// The three texts a chat event hands over for the sender's SIP address.
struct SipAddressTexts {
  std::string part1;  // first of the two address parts the chat layer picks
  std::string part2;  // second part
  std::string uri;    // the URI as text
};

// One entry of AudioDeviceOpenError.
struct AudioDeviceOpenFailure {
  std::string inputName;   // handed over for kinds 0 and 2
  std::string outputName;  // handed over for kind 1
  int32_t kind = 0;
  int32_t error = 0;
};

}  // namespace qtx

namespace qtx {

class CMessageReceived : public IEvent {
 public:
  CMessageReceived(qtx_id userData, qtx_id id, std::string from, std::string to,
                   std::string contentType, int32_t bodyLength, const void* body);
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id userData_;
  qtx_id id_;
  std::string text1_;
  std::string text2_;
  std::string text3_;
  std::vector<uint8_t> body_;  // own copy of the body bytes
};

// A message to a contact was delivered (slot 60: user, contact, message id, body length,
// body bytes). The body may hold NUL bytes.
class CMessageSent : public IEvent {
 public:
  CMessageSent(qtx_id userId, qtx_id contactId, qtx_id messageId, std::vector<uint8_t> body)
      : userId_(userId), contactId_(contactId), messageId_(messageId), body_(std::move(body)) {}
  void Invoke(const qtx_slot* table) override;

 protected:
  qtx_id userId_;
  qtx_id contactId_;
  qtx_id messageId_;
  std::vector<uint8_t> body_;  // own copy of the message bytes
};

// A message to a contact failed (slot 61: as slot 60, then the error code).
class CMessageFailed : public CMessageSent {
 public:
  CMessageFailed(qtx_id userId, qtx_id contactId, qtx_id messageId, std::vector<uint8_t> body, int32_t errorCode)
      : CMessageSent(userId, contactId, messageId, std::move(body)), errorCode_(errorCode) {}
  void Invoke(const qtx_slot* table) override;

 private:
  int32_t errorCode_;
};

class CSecureCertificateError : public IEvent {
 public:
  // The last two texts may be null (stored as ""); the buffer is copied.
  CSecureCertificateError(int32_t code, std::string t1, std::string t2, std::string t3, std::string t4,
                          const char* t5, const char* t6, const void* data, int32_t length);
  void Invoke(const qtx_slot* table) override;

 private:
  int32_t code_;
  std::string texts_[6];
  std::vector<uint8_t> data_;
};

class CContactRegStatus : public IEvent {
 public:
  CContactRegStatus(qtx_id id1, int32_t i1, qtx_id id2, std::string t1, int32_t i2, int32_t i3,
                    std::string t2, std::string t3)
      : id1_(id1), i1_(i1), id2_(id2), t1_(std::move(t1)), i2_(i2), i3_(i3), t2_(std::move(t2)),
        t3_(std::move(t3)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id id1_;
  int32_t i1_;
  qtx_id id2_;
  std::string t1_;
  int32_t i2_;
  int32_t i3_;
  std::string t2_;
  std::string t3_;
};

class CContactRegError : public IEvent {
 public:
  CContactRegError(qtx_id id, int32_t error) : id_(id), error_(error) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id id_;
  int32_t error_;
};

class CContactChatAcceptTypes : public IEvent {
 public:
  CContactChatAcceptTypes(qtx_id userData, qtx_id id, std::vector<std::string> types)
      : userData_(userData), id_(id), types_(std::move(types)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id userData_;
  qtx_id id_;
  std::vector<std::string> types_;
};

class CChatSessionAcceptTypes : public IEvent {
 public:
  CChatSessionAcceptTypes(qtx_id id, std::vector<std::string> types) : id_(id), types_(std::move(types)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id id_;
  std::vector<std::string> types_;
};

// Field order as the slot receives them.
struct FileTransferOffer {
  qtx_id transfer = 0;  // no user data yet: the transfer's id comes first
  qtx_id user = 0;
  qtx_id contact = 0;
  std::string text1, text2, text3;
  int32_t int1 = 0;
  std::string text4;
  int64_t size = 0;
  std::string text5, text6, text7;
  int32_t int2 = 0;
  std::string bytes;  // any bytes
  int64_t int64a = 0;
  int64_t int64b = 0;
};

class CFileTransferRequest : public IEvent {
 public:
  explicit CFileTransferRequest(FileTransferOffer offer) : offer_(std::move(offer)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  FileTransferOffer offer_;
};

class CFileTransferProgress : public IEvent {
 public:
  CFileTransferProgress(qtx_id userData, qtx_id id, int64_t a, int64_t b, int32_t c, int64_t d, int64_t e)
      : userData_(userData), id_(id), a_(a), b_(b), c_(c), d_(d), e_(e) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id userData_;
  qtx_id id_;
  int64_t a_, b_;
  int32_t c_;
  int64_t d_, e_;
};

class CChatSessionMessageReceived : public IEvent {
 public:
  CChatSessionMessageReceived(qtx_id userData, qtx_id id1, qtx_id id2, SipAddressTexts sender,
                              std::string text1, std::string text2, std::string text3)
      : userData_(userData), id1_(id1), id2_(id2), sender_(std::move(sender)), text1_(std::move(text1)),
        text2_(std::move(text2)), text3_(std::move(text3)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id userData_;
  qtx_id id1_;
  qtx_id id2_;
  SipAddressTexts sender_;
  std::string text1_;
  std::string text2_;  // handed over with its byte count
  std::string text3_;
};

class CChatSessionIsComposing : public IEvent {
 public:
  CChatSessionIsComposing(qtx_id userData, qtx_id id1, qtx_id id2, SipAddressTexts sender, int32_t state)
      : userData_(userData), id1_(id1), id2_(id2), sender_(std::move(sender)), state_(state) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id userData_;
  qtx_id id1_;
  qtx_id id2_;
  SipAddressTexts sender_;
  int32_t state_;
};

class AudioDeviceOpenError : public IEvent {
 public:
  explicit AudioDeviceOpenError(std::vector<AudioDeviceOpenFailure> failures) : failures_(std::move(failures)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  std::vector<AudioDeviceOpenFailure> failures_;
};

class CNetworkChangeDetected : public IEvent {
 public:
  void Invoke(const qtx_slot* table) override;
};

class CCallRemoteCodecList : public IEvent {
 public:
  static constexpr size_t kMaxCodecs = 45;
  // Ids in list order; id 44 is handed over as 32, the flag says whether 16 is present.
  // Ids beyond the first 45 are dropped.
  CCallRemoteCodecList(qtx_id call, const std::vector<int32_t>& codecIds);
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id call_;
  int32_t ids_[kMaxCodecs + 1];  // ended by -1
  uint8_t flag_ = 0;
};

// Level changes of the input, output and ring devices.
class CAudioLevelChange : public IEvent {
 public:
  CAudioLevelChange(int slot, int32_t device, double level) : slot_(slot), device_(device), level_(level) {}
  void Invoke(const qtx_slot* table) override;

 private:
  int slot_;
  int32_t device_;
  double level_;
};

class CAudioInputLevelChange : public CAudioLevelChange {
 public:
  CAudioInputLevelChange(int32_t device, double level) : CAudioLevelChange(kSlotAudioInputLevelChange, device, level) {}
};
class CAudioOutputLevelChange : public CAudioLevelChange {
 public:
  CAudioOutputLevelChange(int32_t device, double level) : CAudioLevelChange(kSlotAudioOutputLevelChange, device, level) {}
};
class CAudioRingLevelChange : public CAudioLevelChange {
 public:
  CAudioRingLevelChange(int32_t device, double level) : CAudioLevelChange(kSlotAudioRingLevelChange, device, level) {}
};

IEvent* MakeAudioInputLevelChange(int32_t device, double level);
IEvent* MakeAudioOutputLevelChange(int32_t device, double level);
IEvent* MakeAudioRingLevelChange(int32_t device, double level);

// The host's own work item (qtxAddCustomEvent): calls the function with the user pointer on
// the polling thread and ignores the callback table.
class CCustomEvent : public IEvent {
 public:
  CCustomEvent(qtx_custom_fn function, void* user) : function_(function), user_(user) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_custom_fn function_;
  void* user_;
};

}  // namespace qtx
