// The history detail item; see HistoryDetail.h.
#include "app/history/objects/HistoryDetail.h"

#include <memory>
#include <string>

#include "app/account/Account.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactPhones.h"
#include "app/contacts/ContactSearchHistory.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/contacts/ContactsPhone.h"
#include "app/contacts/TextMessage.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/TextConvert.h"
#include "app/history/HistoryEventColumns.h"
#include "app/history/HistoryService.h"
#include "app/history/objects/HistoryCall.h"
#include "app/history/objects/HistoryFilter.h"
#include "app/history/objects/HistoryItemValues.h"
#include "app/history/objects/HistoryPhone.h"
#include "app/history/objects/HistorySummaries.h"

namespace {

// Phone type "Phone" of the contact store, mapped to the default account and to presence.
constexpr int32_t kDefaultPhoneType = 8;
constexpr int32_t kDefaultAccountMapping = 2;
constexpr int32_t kDefaultPresenceMapping = 4;

// Keeps the codes 1 to 3 and turns everything else into 0: 3 stays 3, while 4 and -1 become 0.
int64_t OneToThree(int64_t v) { return v >= 1 && v <= 3 ? v : 0; }

// The stored contact texts of the row.
std::u16string ContactText(XHistory::History* row, XError (XHistory::Contact::*get)(XCommon::XString*)) {
  // QueryContact hands over a reference, so the text is taken out before the view is released. A
  // missing row or a failed query reads as an empty text.
  XHistory::Contact* fields = nullptr;
  if (!row || row->QueryContact(&fields) != 0 || !fields) return {};
  std::u16string text = HistoryText(fields, get);
  fields->Release();
  return text;
}

}  // namespace

// Registers the item with the row's common if the row already carries one. This has to happen in
// the body, since Common() reads row_. An item whose row has no common yet is registered later, by
// GetContactValue().
CHistoryDetail::CHistoryDetail(CPhone* phone, XHistory::History* row, CHistoryService* service, CHistoryFilter* filter)
    : CPhoneAwareClass(phone), CAPIObject(GetHistoryDetailClass(APITypeKey<CHistoryDetail>())), row_(row),
      service_(service), filter_(filter) {
  if (CHistoryDetailCommon* common = Common()) common->AddDetail(this, false);
}

CHistoryDetail::~CHistoryDetail() = default;

// The common travels as the row's untyped user data, so the cast is right only while that slot
// holds nothing but a CHistoryDetailCommon pointer. The answer is not counted, and it is null for
// a row to which none was attached.
CHistoryDetailCommon* CHistoryDetail::Common() const {
  void* data = nullptr;
  if (!row_ || row_->GetUserData(&data) != 0) return nullptr;
  return static_cast<CHistoryDetailCommon*>(data);
}

int32_t CHistoryDetail::GetType() const { return HistoryValue(row_.Get(), &XHistory::History::GetType); }

// Turns the row's current event into the one value shown for it. Events whose value is a text are
// settled first by their column; the rest are mapped by row type and event code, and an unknown
// pair gives an empty text.
CVariant CHistoryDetail::GetDetailValue() const {
  CVariant empty(u"");
  XHistory::Detail* detail = nullptr;
  // A row without a current event has nothing to convert (the store's detail view of such
  // a row reads nothing defined).
  if (!row_ || row_->GetDetail(&detail) != 0 || !detail) return empty;
  // The view holds the detail for the rest of the method, so none of the many returns below has to
  // release it.
  THistoryView<XHistory::Detail> held(detail);
  detail->Release();
  const int32_t hasError = HistoryValue(row_.Get(), &XHistory::History::HasSubEventError);
  const int32_t type = GetType();
  const auto event = static_cast<uint32_t>(HistoryValue(row_.Get(), &XHistory::History::GetSubEvent));
  const int64_t integer = HistoryValue(detail, &XHistory::Detail::GetInteger);
  // The codes are compared on the lower 32 bits, read as signed: 0x100000002 counts as 2 and
  // 0xFFFFFFFF as -1. Cases that pass a plain number on use the full 64-bit integer instead.
  const auto low = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(integer)));
  // These two are functions so that a text is read from the store only in the branch that answers
  // it.
  auto string = [&] { return CVariant(HistoryText(detail, &XHistory::Detail::GetString)); };
  auto mapped = [&] { return CVariant(HistoryText(detail, &XHistory::Detail::GetMapped)); };
  // Texts come from the column the history service wrote them to (the remote transfer
  // starts carry their party's text as the local ones do).
  const bool ownGroup = (event >> 28) == static_cast<uint32_t>(type) >> 4;
  const eHistoryColumn column = ownGroup ? HistoryEventColumn(event) : eHistoryColumn::kNone;
  if (column == eHistoryColumn::kString) return string();
  if (column == eHistoryColumn::kMapped) return mapped();
  switch (type) {
    case XHistory::kTypeCall:
      switch (event) {
        case 0x10001000:
        case 0x10001200:
        case 0x10001300:
        case 0x10001400:
        case 0x10003700:
        case 0x10003800: return CVariant::FromLong(OneToThree(low));
        // This event knows one code more than its neighbours: 4 stays 4, and 5 becomes 0.
        case 0x10001100: return CVariant::FromLong(low >= 1 && low <= 4 ? low : 0);
        case 0x10001500: return CVariant::FromLong(integer);
        default: return empty;
      }
    case XHistory::kTypeMessage: return event == 0x20001000 ? CVariant::FromLong(OneToThree(low)) : empty;
    case XHistory::kTypeAccount:
      switch (event) {
        // The stored code is renumbered: 1 becomes 2, 3 becomes 1, and 2 becomes 1 if the event
        // carries an error or 3 if it does not. Anything else is 0.
        case 0x30001000: return CVariant::FromLong(low == 1 ? 2 : low == 2 ? (hasError > 0 ? 1 : 3) : low == 3 ? 1 : 0);
        // Here 2 and 3 both become 1 whether or not there is an error, and 1 becomes 2.
        case 0x30001100: return CVariant::FromLong(low == 1 ? 2 : low == 2 || low == 3 ? 1 : 0);
        case 0x30001600:
        case 0x30001700:
        case 0x30001800:
        case 0x30001900: return CVariant::FromLong(integer);
        default: return empty;
      }
    case XHistory::kTypeFileTransfer:
      switch (event) {
        case 0x70001000:
        case 0x70001200: return CVariant::FromLong(OneToThree(low));
        // A stored 4 is folded into 2; codes 1 to 3 stay as they are and 5 becomes 0.
        case 0x70001100: return CVariant::FromLong(low == 4 ? 2 : OneToThree(low));
        case 0x70001300:
        case 0x70001400:
        // Reached when the column lookup above named neither text column; these events still
        // answer the detail's string.
        case 0x70001500: return string();
        case 0x70001600:
        case 0x70001700: return CVariant::FromLong(integer);
        default: return empty;
      }
    default: return empty;
  }
}

// Answers the contact of a call, message or file transfer, and a null pointer for other types. It
// goes from the row's number to the common, lets the common resolve the stored contact and
// provider idents, and falls back to a stand-by contact kept in the common until a real one is
// found.
CVariant CHistoryDetail::GetContactValue() {
  const int32_t type = GetType();
  if (type != XHistory::kTypeCall && type != XHistory::kTypeMessage && type != XHistory::kTypeFileTransfer) {
    return CVariant::FromPointer(nullptr);
  }
  const std::u16string number = ContactText(row_.Get(), &XHistory::Contact::GetPhone);
  // With a service the common is made if the row has none; without one, only a common already
  // attached to the row can be used.
  CHistoryDetailCommon* common = service_ ? service_->GetOrCreateDetailCommon(row_.Get(), number) : Common();
  if (!common) return CVariant::FromPointer(nullptr);
  // Keeps the common alive through the calls below, and with it the number that ident refers to.
  TRefCountPtr<CHistoryDetailCommon> held(common);
  common->ResolveContact(ContactText(row_.Get(), &XHistory::Contact::GetContact),
                         ContactText(row_.Get(), &XHistory::Contact::GetProvider), &CContactSearchHistory::StartFor);
  // The constructor could register this item only with a common that existed then; one made just
  // above does not know it yet.
  common->AddDetail(this, false);
  // Null here means that no contact is resolved so far, or that it is not a CContact; both lead to
  // the default contact.
  if (auto* resolved = dynamic_cast<CContact*>(common->GetContact())) return CVariant(resolved);
  // Made once per common, so all items that share the common answer the same default contact.
  if (!common->GetDefaultContact()) {
    // An unsaved contact named by the common's number, with that number as its one phone.
    TRefCountPtr<CContact> contact = MakeCounted<CContact>(GetPhone(), true);
    const std::u16string& ident = common->GetNumber();
    contact->SetNameParts(ident, u"", u"");
    // Without a number the contact keeps an empty name and gets no phone entry.
    if (!ident.empty()) {
      contact->GetPhones().AddPhone(kDefaultPhoneType, ident, kDefaultAccountMapping, kDefaultPresenceMapping, u"", u"",
                                    u"", 0, CVariant());
    }
    common->SetDefaultContact(contact.Get());
  }
  return CVariant(static_cast<CContact*>(common->GetDefaultContact()));
}

namespace {

// The summary of the row's own type, made on the first read from the row's view and kept.
template <class S, class V>
S* KeptSummary(XHistory::History* row, int32_t type, int32_t wanted, XError (XHistory::History::*query)(V**),
               TRefCountPtr<S>& kept) {
  // The type is checked before the query, so a row is asked only for the view that belongs to its
  // own type.
  if (type != wanted || !row) return nullptr;
  // A failed query leaves kept empty, so the next read tries again; once made, the same summary is
  // answered every time.
  if (!kept) {
    V* view = nullptr;
    if ((row->*query)(&view) != 0 || !view) return nullptr;
    kept = MakeCounted<S>(view);
    view->Release();
  }
  return kept.Get();
}

}  // namespace

// The pointer is not counted for the caller: callSummary_ owns the summary. The message and
// account summaries below follow the same rule.
CHistoryCall* CHistoryDetail::GetCallSummary() {
  return KeptSummary(row_.Get(), GetType(), XHistory::kTypeCall, &XHistory::History::QueryCall, callSummary_);
}

CHistoryMessage* CHistoryDetail::GetMessageSummary() {
  return KeptSummary(row_.Get(), GetType(), XHistory::kTypeMessage, &XHistory::History::QueryMessage, messageSummary_);
}

CHistoryAccount* CHistoryDetail::GetAccountSummary() {
  return KeptSummary(row_.Get(), GetType(), XHistory::kTypeAccount, &XHistory::History::QueryAccount, accountSummary_);
}

// The phone's history interface, where there is one, decides how the update is passed on;
// otherwise the callback is fired directly from here.
void CHistoryDetail::OnHistoryCommonUpdated() {
  if (IHistoryPhone* phone = GetHistoryPhone(GetPhone())) {
    phone->NotifyHistoryUpdatedCommon(this);
  } else {
    FireHistoryUpdatedCommon(this);
  }
}

// Null when the phone's services do not implement the history interface, which
// OnHistoryCommonUpdated() takes as its cue to fire by itself.
IHistoryPhone* GetHistoryPhone(CPhone* phone) { return dynamic_cast<IHistoryPhone*>(GetPhoneServices(phone)); }

void FireHistoryUpdatedCommon(CHistoryDetail* detail) {
  if (!detail) return;
  // Both references last until the callback returns, because its receivers may drop the last other
  // reference to the filter or the item. If the filter is already gone, an empty value takes its
  // place.
  TRefCountPtr<CHistoryFilter> filter(detail->GetFilter());
  TRefCountPtr<CHistoryDetail> held(detail);
  CAPIProviderManager::GetInstance().FireCallback(
      eAPICallbackHistoryFilter,
      {filter ? CVariant(filter.Get()) : CVariant(), CVariant(detail), CVariant(u"history_updated_common")});
}

namespace {

using C = CHistoryDetail;
using H = XHistory::History;

IAccessorBase* RowText(XError (H::*get)(XCommon::XString*)) {
  return NewReadOnlyAccessor<C>([get](C& d) { return CVariant(HistoryText(d.GetRow(), get)); });
}
IAccessorBase* RowLong(XError (H::*get)(int32_t*)) {
  return NewReadOnlyAccessor<C>([get](C& d) { return CVariant::FromLong(HistoryValue(d.GetRow(), get)); });
}
// A summary of the row's own type; the read fails for another type.
template <class S>
IAccessorBase* Summary(S* (C::*get)()) {
  // Returning false makes the read itself fail, so the user interface does not get a null summary.
  // The null second argument leaves the property without a setter.
  return new CAccessorCustom<C>(
      [get](C& d, TAPIGetterContext& context) {
        S* summary = (d.*get)();
        if (!summary) return false;
        context.result = CVariant(summary);
        return true;
      },
      nullptr);
}

}  // namespace

CAPIClass* GetHistoryDetailClass(uint64_t typeKey) {
  // One table serves all detail items and keeps the typeKey of the first call. Its accessors hold
  // no item; each read or write is given the one it concerns.
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"ident", RowText(&H::GetID));
    c->AddProperty(u"datetime", RowText(&H::GetDate));
    c->AddProperty(u"type", RowLong(&H::GetType));
    c->AddProperty(u"event", RowLong(&H::GetSubEvent));
    // The one property here that can be written.
    c->AddProperty(u"status", new CAccessorCustom<C>(
                                  [](C& d, TAPIGetterContext& context) {
                                    context.result = CVariant::FromLong(HistoryValue(d.GetRow(), &H::GetStatus));
                                    return true;
                                  },
                                  [](C& d, TAPISetterContext& context) {
                                    // The write succeeds only if there is a row, it takes the
                                    // status and it is saved; a refused SetStatus ends the chain
                                    // before Save().
                                    const auto status =
                                        static_cast<int32_t>(static_cast<uint32_t>(context.value.GetNumber()));
                                    // Saved at once: a status kept only in this row object would
                                    // be lost at the next search, which reads the file.
                                    return d.GetRow() && d.GetRow()->SetStatus(status) == 0 && d.GetRow()->Save() == 0;
                                  }), CIntegerRange::Of<int32_t>());
    c->AddProperty(u"groupMode", RowLong(&H::GetGroupMode));
    c->AddProperty(u"isError", NewReadOnlyAccessor<C>([](C& d) {
                     return CVariant::FromBool(HistoryValue(d.GetRow(), &H::HasSubEventError) > 0);
                   }));
    c->AddProperty(u"phone", NewReadOnlyAccessor<C>(
                                 [](C& d) { return CVariant(ContactText(d.GetRow(), &XHistory::Contact::GetPhone)); }));
    c->AddProperty(u"newCount", RowLong(&H::GetGroupCount));
    c->AddProperty(u"account", NewReadOnlyAccessor<C>([](C& d) {
                     IContactsPhone* phone = GetContactsPhone(d.GetPhone());
                     const std::u16string ident = ContactText(d.GetRow(), &XHistory::Contact::GetAccount);
                     TRefCountPtr<CAccount> account =
                         phone ? phone->FindContactAccount(ident) : TRefCountPtr<CAccount>();
                     // An account that is not found reads as a null pointer, whereas
                     // "contactService" below answers an empty value in the same situation.
                     return account ? CVariant(account.Get()) : CVariant::FromPointer(nullptr);
                   }));
    c->AddProperty(
        u"message", NewReadOnlyAccessor<C>([](C& d) {
          void* data = nullptr;
          // A null pointer says that the row is no message or has no common attached; a common
          // without a text message gives an empty value instead.
          if (d.GetType() != XHistory::kTypeMessage || !d.GetRow() || d.GetRow()->GetUserData(&data) != 0 || !data) {
            return CVariant::FromPointer(nullptr);
          }
          auto* message = dynamic_cast<CTextMessage*>(static_cast<CHistoryDetailCommon*>(data)->GetTextMessage());
          return message ? CVariant(message) : CVariant();
        }));
    c->AddProperty(u"fileTransfer", NewReadOnlyAccessor<C>([](C&) { return CVariant(); }));
    c->AddProperty(u"contact", NewReadOnlyAccessor<C>([](C& d) { return d.GetContactValue(); }));
    // Provider first, then a space, then the contact, all turned into hex together. The space is
    // there even if both texts are empty, so the order and the separator are part of the ident.
    c->AddProperty(u"contactIdent", NewReadOnlyAccessor<C>([](C& d) {
                     return CVariant(U16ToHex(ContactText(d.GetRow(), &XHistory::Contact::GetProvider) + u" " +
                                              ContactText(d.GetRow(), &XHistory::Contact::GetContact)));
                   }));
    c->AddProperty(u"contactService", NewReadOnlyAccessor<C>([](C& d) {
                     IContactServicesPhone* phone = GetContactServicesPhone(d.GetPhone());
                     CContactServices* services = phone ? phone->GetContactServiceList() : nullptr;
                     const std::u16string ident = ContactText(d.GetRow(), &XHistory::Contact::GetProvider);
                     TRefCountPtr<CContactService> service =
                         services ? services->FindService(ident) : TRefCountPtr<CContactService>();
                     return service ? CVariant(service.Get()) : CVariant();
                   }));
    c->AddProperty(u"detailDatetime", NewReadOnlyAccessor<C>([](C& d) {
                     XHistory::Detail* detail = nullptr;
                     if (!d.GetRow() || d.GetRow()->GetDetail(&detail) != 0 || !detail) return CVariant(u"");
                     // The date is copied into a string before the detail it came from is
                     // released.
                     std::u16string date = HistoryText(detail, &XHistory::Detail::GetDate);
                     detail->Release();
                     return CVariant(date);
                   }));
    c->AddProperty(u"detailValue", NewReadOnlyAccessor<C>([](C& d) { return d.GetDetailValue(); }));
    c->AddProperty(u"callSummary", Summary(&C::GetCallSummary));
    c->AddProperty(u"messageSummary", Summary(&C::GetMessageSummary));
    c->AddProperty(u"accountSummary", Summary(&C::GetAccountSummary));
    // Present in the table, but reading it fails for every row, file transfers included.
    c->AddProperty(u"fileTransferSummary",
                   new CAccessorCustom<C>([](C&, TAPIGetterContext&) { return false; }, nullptr));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}
