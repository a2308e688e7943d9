// CTextMessage: sending through the subscription's peer, recording a received message, the
// engine's delivery result, and the message's history row (one, of message events, for the
// contact it was sent from, or the one a received text's number finds). Application thread
// only.
#include <vector>

#include "app/account/Account.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactEventHandler.h"
#include "app/contacts/ContactOfNumber.h"
#include "app/contacts/ContactPhone.h"
#include "app/contacts/ContactSubscription.h"
#include "app/contacts/ContactsPhone.h"
#include "app/contacts/TextMessage.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/history/HistoryDetailCommon.h"
#include "app/history/HistoryService.h"
#include "app/history/MessageEvents.h"
#include "xservice/history/XHistory.h"

namespace {

constexpr char kSource[] = "TextMessage";
// The message events of a history row.
constexpr uint32_t kEventOrigin = 0x20001000;
constexpr uint32_t kEventResult = kMessageEventResult;
constexpr uint32_t kEventMime = 0x20001200;
constexpr uint32_t kEventBody = 0x20001300;
constexpr uint32_t kEventType = 0x20001600;
constexpr int32_t kOriginSent = 1;
constexpr int32_t kOriginReceived = 2;
constexpr int kCauseUnableToSend = 127;
constexpr int kNotAsked = -2;  // the layer code when the engine was not asked

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

void RequestRefresh(CPhone* phone, const char16_t* why) {
  Debug(__LINE__, Concat(u"History filter refresh request because of a new text message ", why, u" grouped by (",
                         std::to_string(XHistory::kGroupContact), u")."));
  if (CHistoryService* history = GetContactHistory(phone)) history->RequestFilterRefresh(XHistory::kGroupContact);
}

// The pairs of a live subscription, held for the walk; none once it is gone.
CContactSubscription::Entries EntriesOf(const TRefCountPtr<CContactSubscription>& subscription) {
  return subscription ? subscription->GetPhoneEntries() : CContactSubscription::Entries();
}

}  // namespace

void CTextMessage::SetSender(CContact* contact, CContactPhone* contactPhone) {
  sender_ = contact && contactPhone ? MakeCounted<CContactSubscriptionPhone>(contact, contactPhone)
                                    : TRefCountPtr<CContactSubscriptionPhone>();
}

CContactSubscription::Entries CTextMessage::RowEntries() const {
  // Every contact with the number shares the subscription: recorded for each, one text read
  // as two in History and the chat; recorded for the first, a text sent from the second
  // contact was the first's, and the hidden contact made for the number kept the texts of
  // the contact saved for it later.
  if (sender_) return {sender_};
  const TRefCountPtr<CContactSubscription> subscription = subscription_.Lock();
  if (!subscription) return {};
  const PeerLookup lookup(GetPhone(), subscription->GetNumber(), subscription->GetAccount());
  TRefCountPtr<CContactSubscriptionPhone> best;
  ContactRank bestRank;
  for (const TRefCountPtr<CContactSubscriptionPhone>& entry : EntriesOf(subscription)) {
    CContact* contact = entry ? entry->GetContact() : nullptr;
    if (!contact) continue;
    const ContactRank rank = RankOf(GetPhone(), contact->GetStoreContact(), contact->GetService(), lookup);
    if (best && !RanksBefore(rank, bestRank)) continue;
    best = entry;
    bestRank = rank;
  }
  return best ? CContactSubscription::Entries{best} : CContactSubscription::Entries{};
}

std::u16string CTextMessage::GetHistoryPeer() const {
  const TRefCountPtr<CContactSubscription> subscription = subscription_.Lock();
  return subscription ? subscription->GetNumber() : remoteAddress_;
}

XHistory::History* CTextMessage::GetHistoryRow(const std::u16string& contact) const {
  const auto it = historyRows_.find(contact);
  return it == historyRows_.end() ? nullptr : it->second;
}

void CTextMessage::KeepHistoryRow(const std::u16string& contact, XHistory::History* row) {
  XHistory::History*& kept = historyRows_[contact];
  if (kept && kept != row) kept->Release();
  kept = row;
}

void CTextMessage::DetachHistory() {
  for (auto& [contact, row] : historyRows_) {
    void* data = nullptr;
    if (row->GetUserData(&data) == 0 && data) static_cast<CHistoryDetailCommon*>(data)->SetTextMessage(nullptr);
    row->Release();
  }
  historyRows_.clear();
}

void CTextMessage::AddEvent(CContact* contact, uint32_t code, const CVariant& value, const CDetailedErrorNoAPI* error,
                            bool incoming, XHistory::History** kept) {
  CHistoryService* history = GetContactHistory(GetPhone());
  if (!history || !contact) return;
  history->AddMessageEvent(*this, contact->GetKey(), code, value, error, incoming, kept);
}

void CTextMessage::UpdateCommon(CContact* contact, CContactPhone* contactPhone, const std::u16string& address) {
  CHistoryService* history = GetContactHistory(GetPhone());
  if (!history || !contact || !contactPhone) return;
  XHistory::History* row = GetHistoryRow(contact->GetKey());
  if (!row) return;
  CContactService* service = contact->GetService();
  // The row's common part shows the contact from now on. Its number is the phone entry's
  // key, the same whether the peer wrote "zed" or the entry holds "sip:zed@<the domain>", so
  // that both directions are one conversation (the chat's, the history's filter by number).
  const std::u16string key = PeerKeyOf(*contactPhone);
  history->UpdateHistoryCommon(row, key.empty() ? address : key, contactPhone->ResolveAccountId(),
                               static_cast<IHistoryContact*>(contact),
                               service ? service->GetIdent() : std::u16string());
}

void CTextMessage::RecordSent(const CContactSubscription::Entries& entries, const std::u16string& remoteAddress) {
  for (const TRefCountPtr<CContactSubscriptionPhone>& entry : entries) {
    CContact* contact = entry->GetContact();
    AddEvent(contact, kEventOrigin, CVariant(kOriginSent), nullptr, false);
    AddEvent(contact, kEventMime, CVariant(contentType_), nullptr, false);
    AddEvent(contact, kEventBody, CVariant(text_), nullptr, false);
    UpdateCommon(contact, entry->GetContactPhone(), remoteAddress);
    if (kind_ == ETEXT_MESSAGE_KIND_CHAT) AddEvent(contact, kEventType, CVariant(int32_t{0}), nullptr, false);
    AddEvent(contact, kEventMime, CVariant(contentType_), nullptr, false);
    AddEvent(contact, kEventBody, CVariant(text_), nullptr, false);
  }
  RequestRefresh(GetPhone(), u"sent");
}

void CTextMessage::Refused(const CContactSubscription::Entries& entries) {
  state_ = ETEXT_MESSAGE_DONE_FAILED;
  IContactEventHandler* events = GetContactEventHandler(GetPhone());
  for (const TRefCountPtr<CContactSubscriptionPhone>& entry : entries) {
    AddEvent(entry->GetContact(), kEventResult, CVariant(), error_.Get(), false);
    // Told as every other outcome is: the client hears of the text it lost with the reason.
    if (events) events->OnOutgoingMessage(entry->GetContact(), entry->GetContactPhone(), this);
  }
}

void CTextMessage::FailUnsent(const std::u16string& number, const std::u16string& reason) {
  remoteAddress_ = number;
  const CContactSubscription::Entries entries = RowEntries();
  RecordSent(entries, number);
  error_->Set(kCauseUnableToSend, reason, EERROR_LAYER_APPLICATION, 0, 0);
  Refused(entries);
}

bool CTextMessage::Send(const std::u16string& remoteAddress) {
  const TRefCountPtr<CContactSubscription> subscription = subscription_.Lock();
  const CContactSubscription::Entries entries = RowEntries();
  RecordSent(entries, remoteAddress);

  int64_t result = kNotAsked;
  XWrapperImp::IPeerControl* peer = subscription ? subscription->GetPeerControl() : nullptr;
  if (kind_ == ETEXT_MESSAGE_KIND_CHAT && peer) {
    XWrapperImp::IMessageControl* control = nullptr;
    result = peer->SendPlainMessage(U16ToUTF8(text_).c_str(), &control, this);
    if (result == 0)
      messageControl_.reset(control);
    else if (control)
      control->Release();
  } else if (kind_ == ETEXT_MESSAGE_KIND_SMS && subscription) {
    result = SendSms(subscription.Get(), remoteAddress);
  }
  if (result == 0) {
    subscription->AddPendingMessage(this);
    state_ = ETEXT_MESSAGE_PENDING;
    for (const TRefCountPtr<CContactSubscriptionPhone>& entry : entries) {
      sentFor_.push_back({TWeakPtr<CContact>(entry->GetContact()), TWeakPtr<CContactPhone>(entry->GetContactPhone())});
      // Stored as awaiting its answer until it comes: a run that ends first (a crash, a kill)
      // leaves it so, and the next start reads it failed, where it read as delivered.
      XHistory::History* awaiting = nullptr;
      AddEvent(entry->GetContact(), kMessageEventAwaiting, CVariant(), nullptr, false, &awaiting);
      if (awaiting) awaiting_.push_back(awaiting);
    }
    return true;
  }
  // The engine refuses the texts of an account whose registration failed: said so.
  CAccount* account = subscription ? subscription->GetAccount() : nullptr;
  if (account && account->state.GetValue() != EACCOUNT_STATE_REGISTERED) {
    error_->Set(kCauseUnableToSend, kAccountNotRegistered, EERROR_LAYER_APPLICATION, 0, 0);
  } else {
    error_->Set(kCauseUnableToSend, u"Unable to send message", EERROR_LAYER_WRAPPER, static_cast<int>(result), 0);
  }
  Refused(entries);
  return false;
}

void CTextMessage::OnReceived(const std::u16string& name, const std::u16string& address) {
  state_ = ETEXT_MESSAGE_DONE_OK;
  const CContactSubscription::Entries entries = RowEntries();
  for (const TRefCountPtr<CContactSubscriptionPhone>& entry : entries)
    RecordReceived(entry->GetContact(), entry->GetContactPhone(), name, address);
}

void CTextMessage::RecordReceived(CContact* contact, CContactPhone* contactPhone, const std::u16string& name,
                                  const std::u16string& address) {
  if (!contact) return;
  const TRefCountPtr<CContact> held(contact);
  state_ = ETEXT_MESSAGE_DONE_OK;
  remoteAddress_ = address;
  contact->SetNameFromText(name);
  AddEvent(contact, kEventOrigin, CVariant(kOriginReceived), nullptr, true);
  AddEvent(contact, kEventMime, CVariant(u"text/plain"), nullptr, true);
  AddEvent(contact, kEventBody, CVariant(text_), nullptr, true);
  UpdateCommon(contact, contactPhone, address);
  if (IContactEventHandler* events = GetContactEventHandler(GetPhone()))
    events->OnIncomingMessage(contact, contactPhone, this);
  AddEvent(contact, kEventType, CVariant(kind_), nullptr, true);
  AddEvent(contact, kEventMime, CVariant(contentType_), nullptr, true);
  AddEvent(contact, kEventBody, CVariant(text_), nullptr, true);
  RequestRefresh(GetPhone(), u"received");
  DetachHistory();
}

void CTextMessage::OnSent(int32_t, const void*) {
  state_ = ETEXT_MESSAGE_DONE_OK;
  Finish();
}

void CTextMessage::OnFailed(int32_t, const void*, int32_t code) {
  error_->SetFromEngineError(static_cast<unsigned>(code));
  state_ = ETEXT_MESSAGE_DONE_FAILED;
  Finish();
}

void CTextMessage::AwaitAnswerAlone() {
  if (state_ != ETEXT_MESSAGE_PENDING || !messageControl_ || keptByPhone_) return;
  IContactsPhone* phone = GetContactsPhone(GetPhone());
  if (phone == nullptr) return;
  phone->KeepTextUntilAnswered(this);
  keptByPhone_ = true;
}

void CTextMessage::FailAtStop() {
  if (state_ != ETEXT_MESSAGE_PENDING) return;
  // One on the wire may have arrived: it reads that no answer came, the others that they
  // never left.
  const bool onTheWire = messageControl_ && messageControl_->OnTheWire();
  error_->Set(kCauseUnableToSend, onTheWire ? u"no answer: the program stopped" : u"not sent: the program stopped",
              EERROR_LAYER_APPLICATION, 0, 0);
  state_ = ETEXT_MESSAGE_DONE_FAILED;
  Finish(false);
}

void CTextMessage::Finish(bool tell) {
  const TRefCountPtr<CTextMessage> self(this);
  const TRefCountPtr<CContactSubscription> subscription = subscription_.Lock();
  const CDetailedErrorNoAPI* error = state_ == ETEXT_MESSAGE_DONE_FAILED ? error_.Get() : nullptr;
  IContactEventHandler* events = GetContactEventHandler(GetPhone());
  // The rows' marks of a text awaiting its answer become its outcome, whether its contacts
  // are still there or not: a row left awaiting would read failed after the next start.
  CHistoryService* history = GetContactHistory(GetPhone());
  for (XHistory::History* awaiting : awaiting_) {
    if (history) history->RewriteEvent(awaiting, kEventResult, error);
    awaiting->Release();
  }
  const bool rewritten = !awaiting_.empty();
  awaiting_.clear();
  // The pairs the sending recorded: a subscription that stopped meanwhile lists none, and
  // the answer, failed or not, must reach the row and the user interface all the same.
  for (const SentFor& pair : sentFor_) {
    const TRefCountPtr<CContact> contact = pair.contact.Lock();
    const TRefCountPtr<CContactPhone> contactPhone = pair.contactPhone.Lock();
    if (!contact || !contactPhone) continue;
    if (!rewritten) AddEvent(contact.Get(), kEventResult, CVariant(), error, false);
    if (events && tell) events->OnOutgoingMessage(contact.Get(), contactPhone.Get(), this);
  }
  sentFor_.clear();
  DetachHistory();
  if (subscription) subscription->RemovePendingMessage(this);
  if (keptByPhone_) {
    keptByPhone_ = false;
    if (IContactsPhone* phone = GetContactsPhone(GetPhone())) phone->ReleaseAnsweredText(this);
  }
}

int64_t CTextMessage::SendSms(CContactSubscription* subscription, const std::u16string& number) {
  XWrapperImp::IUserControl* user = subscription != nullptr ? subscription->GetUserControl() : nullptr;
  if (user == nullptr) return kNotAsked;
  // The message reference (TP-MR, RP-MR) is one octet on the wire; the centre's report and
  // every part's answer carry it back.
  static uint32_t lastReference = 0;
  lastReference = (lastReference + 1) & 0xFF;
  XWrapperImp::IMessageControl* control = nullptr;
  const int64_t result =
      user->SendSMS(U16ToUTF8(number).c_str(), lastReference, U16ToUTF8(text_).c_str(), 0, &control, this);
  if (result == 0)
    messageControl_.reset(control);
  else if (control)
    control->Release();
  return result;
}

// Every part of the SMS was accepted by the network: the send succeeded.
void CTextMessage::OnSmsAccepted() {
  Debug(__LINE__, u"Sent SMS message has been accepted.");
  if (state_ != ETEXT_MESSAGE_PENDING) return;
  state_ = ETEXT_MESSAGE_DONE_OK;
  Finish();
}

void CTextMessage::OnSmsDelivered(int32_t number, const char*) {
  Debug(__LINE__, Concat(u"SMS message ", std::to_string(number), u" has been delivered successfuly."));
}

namespace {

// The reason of a refused SMS from the network's Q.850 cause (RFC 3398 maps the SIP status).
std::u16string SmsRefusal(int32_t cause) {
  static const struct {
    int32_t cause;
    const char16_t* text;
  } kReasons[] = {
      {1, u"Unallocated number"},       {3, u"No route to destination"}, {17, u"User busy"},
      {18, u"No user responding"},      {20, u"Subscriber absent"},      {21, u"Rejected"},
      {27, u"Destination out of order"}, {28, u"Invalid number format"}, {29, u"Facility rejected"},
      {31, u"Normal, unspecified"},     {34, u"No circuit available"},   {38, u"Network out of order"},
      {41, u"Temporary failure"},       {42, u"Congestion"},             {47, u"Resource unavailable"},
      {50, u"Facility not subscribed"}, {57, u"Not authorised"},         {58, u"Not available"},
      {65, u"Not implemented"},         {79, u"Service not implemented"}, {88, u"Incompatible destination"},
      {102, u"No answer in time"},      {111, u"Protocol error"},        {127, u"Interworking, unspecified"},
  };
  std::u16string text = u"SMS refused by the network (cause " + UTF8ToU16(std::to_string(cause)) + u")";
  for (const auto& r : kReasons)
    if (r.cause == cause) return text + u": " + r.text;
  return text;
}

}  // namespace

// A part was refused or never answered: the send failed, with the network's reason. The
// engine's code names its error record (the refusal's status and reason phrase, or the
// centre's RP cause); without its error map it is the Q.850 cause itself.
void CTextMessage::OnSmsFailed(int32_t number, int32_t code) {
  Debug(__LINE__, Concat(u"SMS message ", std::to_string(number), u" sending failed"));
  if (state_ != ETEXT_MESSAGE_PENDING) return;
  error_->Clear();
  error_->SetFromEngineError(static_cast<unsigned>(code));
  if (!error_->IsError()) error_->Set(code, SmsRefusal(code), EERROR_LAYER_SIP, code, 0);
  state_ = ETEXT_MESSAGE_DONE_FAILED;
  Finish();
}
