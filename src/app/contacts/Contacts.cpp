// The contact list view: the merged list's comparators and filter, position access, the
// selection, and the services' notices turned into contact events. Application thread.
#include "app/contacts/Contacts.h"

#include "app/contacts/Contact.h"
#include "app/contacts/ContactEventHandler.h"
#include "app/contacts/ContactService.h"
#include "app/framework/APIProvider.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "xservice/common/Text.h"
#include "xservice/contact/Manager.h"
#include "xservice/contact/Query.h"

namespace {

constexpr char kSource[] = "Contacts";

void Log(const std::u16string& text) { LogApp(kSource, __LINE__, eLogLevelDebug, text); }

using NameGetter = XError (XContact::Name::*)(XContact::XString*);

constexpr NameGetter kFirstOrder[4] = {&XContact::Name::GetDisplay, &XContact::Name::GetFirst,
                                       &XContact::Name::GetMiddle, &XContact::Name::GetLast};
constexpr NameGetter kLastOrder[4] = {&XContact::Name::GetDisplay, &XContact::Name::GetLast, &XContact::Name::GetFirst,
                                      &XContact::Name::GetMiddle};

// The first non-empty name part in the mode's order, then the parts after it in that order,
// then the company, each case-folded and ended by U+0000: compared code unit by code unit, an
// empty name sorts before any other, names that differ only in letter case are equal, equal
// first parts are decided by the other names (with the first part alone, "Anna Jung" and
// "Anna Adler" stayed in the order they came) and equal names by the company. A contact
// without a name or company record counts as one with empty ones, so the order stays total.
void BuildSortKey(XContact::Contact* contact, const NameGetter (&order)[4], std::u16string* key) {
  const size_t start = key->size();
  XContact::Name* name = nullptr;
  if (contact && contact->GetName(&name) == 0 && name) {
    bool keyed = false;
    for (NameGetter get : order) {
      XContact::XString part{};
      if ((name->*get)(&part) != 0) part = XContact::XString{};
      keyed = keyed || part.length > 0;
      if (!keyed) continue;
      XCommonImp::AppendFolded(part.data, part.length, key);
      key->push_back(u'\0');
    }
  }
  if (name) name->Release();
  if (key->size() == start) key->push_back(u'\0');
  XContact::Info* info = nullptr;
  if (contact && contact->GetInfo(&info) == 0 && info) {
    XContact::XString company{};
    info->GetCompany(&company);
    XCommonImp::AppendFolded(company.data, company.length, key);
  }
  if (info) info->Release();
}

void FirstNameKey(XContact::Contact* contact, void*, std::u16string* key) { BuildSortKey(contact, kFirstOrder, key); }
void LastNameKey(XContact::Contact* contact, void*, std::u16string* key) { BuildSortKey(contact, kLastOrder, key); }

// ONLINE, PHONE, BUSY, LUNCH, AWAY, BE_BACK, then everything else.
int32_t PresenceRank(XContact::Contact* contact, void*) {
  void* data = nullptr;
  if (contact->GetUserData(&data) != 0 || !data) return 6;
  switch (static_cast<CContact*>(data)->GetPresenceState()) {
    case 3: return 0;
    case 6: return 1;
    case 5: return 2;
    case 7: return 3;
    case 4: return 4;
    case 8: return 5;
    default: return 6;
  }
}

// Per sort mode: the name key, and the presence rank before it in modes 2 and 3.
struct SortOrder {
  XContact::SortKeyFunction key;
  XContact::SortRankFunction rank;
};
constexpr SortOrder kSortOrders[4] = {
    {&FirstNameKey, nullptr}, {&LastNameKey, nullptr}, {&FirstNameKey, &PresenceRank}, {&LastNameKey, &PresenceRank}};

}  // namespace

CContactService* ServiceRecordOf(XContact::Service* service) {
  void* data = nullptr;
  if (!service || service->GetUserData(&data) != 0) return nullptr;
  return static_cast<CContactService*>(data);
}

CContactsBasic::CContactsBasic() : CAPIObject(GetContactsBasicClass(APITypeKey<CContactsBasic>())) {}

void CContactsBasic::ClearSelection() {
  for (const TRefCountPtr<CContact>& contact : *this) contact->SetSelected(false);
  Clear();
}

CContacts::CContacts(IContactEventHandler* sink) : CAPIObject(GetContactsClass(APITypeKey<CContacts>())), sink_(sink) {
  XContact::CreateManager(&manager_);
  Log(u"CONTACTS : Changing sort mode to 0");
  if (manager_ && manager_->SetSortKey(kSortOrders[0].key, kSortOrders[0].rank, nullptr) == 0) sortMode_ = 0;
}

CContacts::~CContacts() {
  closing_ = true;
  if (manager_) manager_->Release();
  manager_ = nullptr;
}

bool CContacts::SetSortMode(uint32_t mode) {
  Log(u"CONTACTS : Changing sort mode to " + Int64ToU16(mode));
  if (mode > 3 || !manager_) return false;
  return manager_->SetSortKey(kSortOrders[mode].key, kSortOrders[mode].rank, nullptr) == 0;
}

bool CContacts::Filter(const std::u16string& text, uint32_t mode, bool favouritesOnly, bool force) {
  const int32_t flags = favouritesOnly ? 1 : 0;
  if (!force && text == filterText_ && mode == sortMode_ && flags == flags_) return false;
  if (SetSortMode(mode)) sortMode_ = mode;
  XContact::Filter* filter = nullptr;
  if (XContact::CreateTextFilter(text.data(), static_cast<uint32_t>(text.size()), 4, false, favouritesOnly, &filter) !=
          0 ||
      !filter)
    return false;
  Log(u"CONTACTS : Filter starting.");
  const bool started = manager_ && manager_->Search(filter, 0) == 0;
  filter->Release();
  if (!started) return false;
  filterText_ = text;
  flags_ = flags;
  return true;
}

TRefCountPtr<CContact> CContacts::ContactOf(XContact::Contact* contact, XContact::Service* service) {
  void* data = nullptr;
  if (contact && contact->GetUserData(&data) == 0 && data) return TRefCountPtr<CContact>(static_cast<CContact*>(data));
  // Without a sink (a CSV import without a phone) there is nobody to make the contact.
  if (!contact || !sink_) return {};
  return sink_->CreateContactObject(contact, ServiceRecordOf(service), false);
}

TRefCountPtr<CContact> CContacts::GetContactAt(uint32_t index) {
  XContact::Contact* contact = nullptr;
  XContact::Service* service = nullptr;
  if (!manager_ || manager_->GetContact(index, &contact, &service) != 0 || !contact) {
    if (service) service->Release();
    return {};
  }
  TRefCountPtr<CContact> result = ContactOf(contact, service);
  contact->Release();
  if (service) service->Release();
  return result;
}

bool CContacts::SelectContact(CContact* contact, bool select) {
  if (!contact) return false;
  if (select) {
    if (selected_.Contains(contact)) return false;
    selected_.Append(TRefCountPtr<CContact>(contact));
    contact->SetSelected(true);
    return true;
  }
  if (!selected_.Contains(contact)) return false;
  const TRefCountPtr<CContact> hold(contact);
  selected_.Remove(contact);
  contact->SetSelected(false);
  return true;
}

bool CContacts::SelectAllContacts(bool select) {
  selected_.ClearSelection();
  int32_t count = 0;
  if (!select || !manager_ || manager_->GetCount(&count) != 0) return true;
  for (int32_t i = 0; i < count; ++i) {
    TRefCountPtr<CContact> contact = GetContactAt(static_cast<uint32_t>(i));
    if (!contact || selected_.Contains(contact.Get())) continue;
    selected_.Append(contact);
    contact->SetSelected(true);
  }
  return true;
}

void CContacts::Unselect(XContact::Contact* contact) {
  void* data = nullptr;
  if (!contact || contact->GetUserData(&data) != 0 || !data) return;
  SelectContact(static_cast<CContact*>(data), false);
}

void CContacts::OnSearchComplete(XContact::Service* service) {
  if (closing_) return;
  CContactService* record = ServiceRecordOf(service);
  if (!record) return;
  // A search of a filter set before the current one (a directory's first, made as it became
  // ready, or a text typed over by the next) is not the filter's end: told, a client read the
  // list at it and found the earlier filter's contacts. The current filter's search runs next
  // and ends it, so each service still ends every filter once.
  bool superseded = false;
  if (service->GetEndSuperseded(&superseded) == 0 && superseded) {
    Log(u"CONTACTS : A search of an earlier filter ended; Service name = " + record->GetName());
    return;
  }
  int32_t count = 0;
  if (!manager_ || manager_->GetCount(&count) != 0) count = 0;
  Log(u"CONTACTS : Filter completed; Service name = " + record->GetName() + u"; Total contact count = " +
      Int64ToU16(count));
  CAPIProviderManager::GetInstance().FireCallback(
      eAPICallbackContactService,
      {CVariant(record), CVariant(u"search_completed"), CVariant(static_cast<int>(record->GetError()))});
}

void CContacts::OnContactInserted(XContact::Contact* contact, XContact::Service* service) {
  if (closing_ || !callbackMode) return;
  if (CContactService* record = ServiceRecordOf(service))
    Log(u"CONTACTS : Contact inserted; Service name = " + record->GetName());
  if (TRefCountPtr<CContact> c = ContactOf(contact, service); c && sink_) sink_->OnContactAddedToFilter(c.Get());
}

void CContacts::OnContactUpdated(XContact::Contact* contact, XContact::Service* service) {
  if (closing_) return;
  if (CContactService* record = ServiceRecordOf(service))
    Log(u"CONTACTS : Contact updated; Service name = " + record->GetName());
  if (TRefCountPtr<CContact> c = ContactOf(contact, service); c && sink_) sink_->OnContactUpdated(c.Get());
}

void CContacts::OnContactRemoved(XContact::Contact* contact, XContact::Service* service) {
  if (closing_) return;
  Unselect(contact);
  if (!callbackMode) return;
  if (CContactService* record = ServiceRecordOf(service))
    Log(u"CONTACTS : Contact removed; Service name = " + record->GetName());
  if (TRefCountPtr<CContact> c = ContactOf(contact, service); c && sink_) sink_->OnContactRemovedFromFilter(c.Get());
}

void CContacts::OnContactDeleted(XContact::Contact* contact, XContact::Service* service) {
  if (closing_) return;
  if (CContactService* record = ServiceRecordOf(service))
    Log(u"CONTACTS : Contact deleted; Service name = " + record->GetName());
  Unselect(contact);
  if (TRefCountPtr<CContact> c = ContactOf(contact, service); c && sink_) sink_->OnContactRemoved(c.Get());
}

void CContacts::OnStatusChanged(XContact::Service* service, int32_t status) {
  if (closing_) return;
  if (CContactService* record = ServiceRecordOf(service)) record->OnStatusChanged(status);
}

void CContacts::OnError(XContact::Service* service, int32_t code) {
  if (closing_) return;
  if (CContactService* record = ServiceRecordOf(service)) record->SetError(static_cast<uint32_t>(code));
}
