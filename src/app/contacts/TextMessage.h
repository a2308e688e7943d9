// CTextMessage: one instant message exchanged with a contact, as the API object the "contact"
// callback hands to the user interface with "incoming_message" and "outgoing_message": its
// identifier, text, delivery state and detailed error. It records itself in the history (one
// message row per contact) and, sent, waits for the engine's delivery result as the handler
// of its own message control. Application thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/base/DetailedError.h"
#include "app/framework/APIObject.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/glue/HandlerInterfaces.h"
#include "app/history/HistoryRecord.h"

class CContact;
class CContactPhone;
class CContactSubscription;
class CContactSubscriptionPhone;

enum eTextMessageState_tag : int32_t {
  ETEXT_MESSAGE_PENDING = 0,
  ETEXT_MESSAGE_DONE_OK = 1,
  ETEXT_MESSAGE_DONE_FAILED = 2,
};
enum eTextMessageKind_tag : int32_t { ETEXT_MESSAGE_KIND_CHAT = 0, ETEXT_MESSAGE_KIND_SMS = 1 };

class CTextMessage : public TRefCount,
                     public XWrapperImp::IMessageHandler,
                     public CPhoneAwareClass,
                     public CAPIObject,
                     public IHistoryMessage {
 public:
  // A chat message of that content type (a received one, or one being sent); subscription
  // may be null (a message a search delivers).
  CTextMessage(CPhone* phone, CContactSubscription* subscription, std::u16string contentType, std::u16string text);
  // A message of kind to send, with a generated ident; chat messages are "text/plain".
  CTextMessage(CPhone* phone, CContactSubscription* subscription, int32_t kind, std::u16string text);
  ~CTextMessage() override;

  // The contact and phone the message is sent from: its history row and its
  // "outgoing_message" are theirs, whatever other contact holds the number.
  void SetSender(CContact* contact, CContactPhone* contactPhone);
  // Records the message for its sender (without one, for the pair the rule of
  // ContactOfNumber.h picks) and hands it to the engine. True when the engine took it; false
  // (the message failed, with its error) otherwise.
  bool Send(const std::u16string& remoteAddress);
  // The reason of a text refused while its account is not registered.
  static constexpr char16_t kAccountNotRegistered[] = u"not sent: the account is not registered";
  // A message that cannot go (no subscription watches its phone): recorded for its sender as
  // failed with the reason, and told ("outgoing_message"), as one the engine refuses is.
  void FailUnsent(const std::u16string& number, const std::u16string& reason);
  // A message of the subscription's peer: recorded for the pair of the subscription the rule
  // picks, the contact a call of the number finds.
  void OnReceived(const std::u16string& name, const std::u16string& address);
  // A message recorded for one contact and phone, the user interface told.
  void RecordReceived(CContact* contact, CContactPhone* contactPhone, const std::u16string& name,
                      const std::u16string& address);
  // Lets the history rows go (they no longer reach the message).
  void DetachHistory();
  const std::u16string& GetRemoteAddress() const { return remoteAddress_; }
  bool HasMessageControl() const { return static_cast<bool>(messageControl_); }
  // Its subscription stops (the account starting over, the contact going) while the engine's
  // answer is still to come: the phone holds the message until that answer, which the engine
  // gives every text it took, and it is told as any other.
  void AwaitAnswerAlone();
  // The program stops before the engine's answer came: stored as failed, so that the history
  // does not read it delivered after the next start: "no answer" for one on the wire, which
  // may have arrived, "not sent" for one that never left. Nothing for a text answered.
  void FailAtStop();

  // IMessageHandler: the delivery result of the message control's message.
  void OnSent(int32_t, const void*) override;
  void OnFailed(int32_t, const void*, int32_t code) override;
  void OnSmsAccepted() override;
  void OnSmsDelivered(int32_t number, const char*) override;
  void OnSmsFailed(int32_t number, int32_t) override;

  // IHistoryMessage.
  std::u16string GetHistoryPeer() const override;
  XHistory::History* GetHistoryRow(const std::u16string& contact) const override;
  void KeepHistoryRow(const std::u16string& contact, XHistory::History* row) override;

  const std::u16string& GetIdent() const { return ident_.GetValue(); }
  const std::u16string& GetText() const { return text_; }
  const std::u16string& GetContentType() const { return contentType_; }
  int32_t GetState() const { return state_; }
  void SetState(int32_t state) { state_ = state; }
  int32_t GetKind() const { return kind_; }
  CDetailedError* GetError() const { return error_.Get(); }

  // Fires the callback of kind whose arguments hand the message to the script side: one
  // counted reference for the event, kept for the consumers that took it (each holds it toward
  // its bound; one at its bound holds it for its callback only). It goes back once each of
  // them has called "release" or ended (a client whose connection closed): nobody is left who
  // could release it. None took it: given back at once. True when one took it.
  bool FireHandingOver(uint32_t kind, const std::vector<CVariant>& arguments);
  // The API method "release" of consumer: gives up its share of the oldest reference an event
  // handed it (without a consumer, the oldest of all); a consumer that holds none gives up
  // nothing. False when there was none left to give up.
  bool ReleaseScriptReference(IAPIProviderBase* consumer = nullptr);

 private:
  struct ControlRelease {
    void operator()(XWrapperImp::IMessageControl* control) const { control->Release(); }
  };
  // One history event of the message for contact (incoming marks a new row new); kept, when
  // given, takes the written event (null when none was).
  void AddEvent(CContact* contact, uint32_t code, const CVariant& value, const CDetailedErrorNoAPI* error,
                bool incoming, XHistory::History** kept = nullptr);
  // The row's common fields (address, dial account, contact, provider) for contact.
  void UpdateCommon(CContact* contact, CContactPhone* contactPhone, const std::u16string& address);
  // The events of a text sent, for each pair (the row's common fields naming remoteAddress).
  void RecordSent(const std::vector<TRefCountPtr<CContactSubscriptionPhone>>& entries,
                  const std::u16string& remoteAddress);
  // The text failed before the engine had it (its error set): its rows' outcome and each
  // pair's "outgoing_message".
  void Refused(const std::vector<TRefCountPtr<CContactSubscriptionPhone>>& entries);
  // The delivery result for the message's pair, then the pending list lets the message go.
  // tell: the contacts' "outgoing_message" events go out (not at the stop: no one is left to
  // read them, and what they would hold outlives the phone).
  void Finish(bool tell = true);
  // The one pair the message is recorded for and told of: its sender, else the subscription's
  // pair the rule picks; none without either.
  std::vector<TRefCountPtr<CContactSubscriptionPhone>> RowEntries() const;
  // Hands an SMS to the account's engine user; the engine's answer (kNotAsked without one).
  int64_t SendSms(CContactSubscription* subscription, const std::u16string& number);
  // The script side's references (TextMessage.cpp): the hand-over of that number, or null once
  // given back; one given back (its consumers' entries dropped); a consumer that ended.
  struct HandOver;
  HandOver* FindHandOver(uint64_t number);
  void GiveBack(size_t index);
  void ConsumerEnded(const IAPIProviderBase* consumer);

  CPropertyIdent ident_;
  // Weak: the subscription may go first; a gone one makes the message record nothing more.
  TWeakPtr<CContactSubscription> subscription_;
  TRefCountPtr<CContactSubscriptionPhone> sender_;  // null for a received message
  // Owned: deleting it takes the message out of the engine's notices, so none reaches a
  // message that is gone.
  std::unique_ptr<XWrapperImp::IMessageControl, ControlRelease> messageControl_;
  // The pairs a sent message was recorded for: its answer is told for them, also once the
  // subscription has let its phones go. Weak: a pair holds the subscription that holds the
  // pending message, and counted they would keep each other for good.
  struct SentFor {
    TWeakPtr<CContact> contact;
    TWeakPtr<CContactPhone> contactPhone;
  };
  std::vector<SentFor> sentFor_;
  bool keptByPhone_ = false;  // awaiting its answer alone, held by the phone
  std::u16string remoteAddress_;
  std::map<std::u16string, XHistory::History*> historyRows_;  // counted, by contact identifier
  // The events that store a sent text as awaiting its answer, one a row (counted): each
  // becomes the outcome in its place.
  std::vector<XHistory::History*> awaiting_;
  TRefCountPtr<CDetailedError> error_;
  std::u16string text_;
  std::u16string contentType_;
  int32_t state_ = ETEXT_MESSAGE_PENDING;
  int32_t kind_ = ETEXT_MESSAGE_KIND_CHAT;
  // One counted reference per event that handed the message over and was not given back,
  // oldest first, with the consumers that took the event and have not ended (each holds an
  // entry of KeepUntilEnd for it).
  struct HandOver {
    uint64_t number;
    std::vector<IAPIProviderBase*> takers;
  };
  std::vector<HandOver> handOvers_;
  uint64_t lastHandOver_ = 0;
  // Tells this message from a later one made at its address, for a consumer's end that comes
  // after it is gone.
  const uint64_t serial_;
};

CAPIClass* GetTextMessageClass(uint64_t typeKey);
// The message as a SCRIPTOBJECT value holding a reference; an object-less one for none.
CVariant TextMessageValue(CTextMessage* message);
