// The contact manager: the merged list of several sources, lazily sorted.
#include "xservice/contact/Manager.h"

#include <algorithm>

#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/contact/Query.h"

namespace XContactImp {

namespace {

int32_t CompareAddresses(XContact::Contact* a, XContact::Contact* b, void*) {
  if (a == b) return 0;
  return std::less<XContact::Contact*>()(a, b) ? -1 : 1;
}

}  // namespace

Manager::Manager() : compare_(CompareAddresses) { XContact::CreateAllFilter(false, false, &filter_); }

Manager::~Manager() {
  if (filter_) filter_->Release();
  for (auto& [contact, entry] : entries_) contact->Release();
  for (auto& [contact, parked] : parked_) contact->Release();
  for (auto& [service, limit] : services_) service->Release();
}

bool Manager::Before(const Entry* a, const Entry* b) const {
  if (key_) {
    if (a->rank != b->rank) return a->rank < b->rank;
    if (int order = a->key.compare(b->key); order != 0) return order < 0;
  } else if (int32_t order = compare_(a->contact, b->contact, userData_); order != 0) {
    return order < 0;
  }
  return std::less<XContact::Contact*>()(a->contact, b->contact);
}

void Manager::SortIfNeeded() {
  Compact();
  if (!needsSort_) return;
  if (key_) {
    for (Entry* e : contacts_) {
      if (!e->keyBuilt) {
        e->key.clear();
        key_(e->contact, userData_, &e->key);
        e->keyBuilt = true;
      }
      e->rank = rank_ ? rank_(e->contact, userData_) : 0;
    }
  }
  // The array is mostly in order already: what stayed keeps its place through a compaction
  // and what came in is at the end. Only the part from the first step out of order is sorted,
  // then merged with the ordered run before it.
  const auto before = [this](const Entry* a, const Entry* b) { return Before(a, b); };
  const auto ordered = std::is_sorted_until(contacts_.begin(), contacts_.end(), before);
  if (ordered != contacts_.end()) {
    std::sort(ordered, contacts_.end(), before);
    std::inplace_merge(contacts_.begin(), ordered, contacts_.end(), before);
  }
  needsSort_ = false;
}

void Manager::ForgetKeys() {
  for (auto& [contact, entry] : entries_) entry.keyBuilt = false;
  DropParked();
}

void Manager::DropParked(XContact::Service* source) {
  std::vector<XContact::Contact*> dropped;
  for (auto at = parked_.begin(); at != parked_.end();) {
    if (source && at->second.source != source) {
      ++at;
      continue;
    }
    dropped.push_back(at->first);
    at = parked_.erase(at);
  }
  // Last: a release may free the contact and whatever it holds.
  for (XContact::Contact* c : dropped) c->Release();
}

void Manager::DropParked(XContact::Contact* contact) {
  auto at = parked_.find(contact);
  if (at == parked_.end()) return;
  parked_.erase(at);
  contact->Release();
}

XError Manager::SetCompare(XContact::CompareFunction compare, void* userData) {
  compare_ = compare ? compare : CompareAddresses;
  DropParked();
  key_ = nullptr;
  rank_ = nullptr;
  userData_ = userData;
  needsSort_ = true;
  return 0;
}

XError Manager::SetSortKey(XContact::SortKeyFunction key, XContact::SortRankFunction rank, void* userData) {
  if (!key) return SetCompare(nullptr, nullptr);
  // The same key again keeps the keys built; the ranks are read afresh at the next sort.
  if (key != key_ || userData != userData_) ForgetKeys();
  key_ = key;
  rank_ = rank;
  userData_ = userData;
  needsSort_ = true;
  return 0;
}

XError Manager::GetCount(int32_t* count) {
  if (!count) return -1;
  Compact();
  *count = static_cast<int32_t>(contacts_.size());
  return 0;
}

XError Manager::GetContact(uint32_t index, XContact::Contact** rpContact, XContact::Service** rpService) {
  Compact();
  if (index >= contacts_.size()) {
    XLOG_ERROR("Invalid index");
    return -1;
  }
  if (!XOUT_IS_EMPTY(rpContact, "rpContact")) return -1;
  if (!XOUT_IS_EMPTY(rpService, "rpService")) return -1;
  SortIfNeeded();
  const Entry* entry = contacts_[index];
  entry->contact->AddRef();
  *rpContact = entry->contact;
  if (entry->source) {
    entry->source->AddRef();
    *rpService = entry->source;
  }
  return 0;
}

XError Manager::Search(XContact::Filter* filter, int32_t limit) {
  limit_ = limit;
  if (filter) filter->AddRef();
  if (filter_) filter_->Release();
  filter_ = filter;
  for (auto& [service, own] : services_) service->SetFilter(filter, limit != 0 ? limit : own);
  return 0;
}

XError Manager::AddService(XContact::Service* service, int32_t limit) {
  if (!service) {
    XLOG_ERROR("pService must be a valid pointer");
    return -1;
  }
  auto [at, added] = services_.emplace(service, limit);
  if (!added) {
    at->second = limit;
    return 0;
  }
  service->AddRef();
  if (XError result = service->Subscribe(this)) return result;
  return service->SetFilter(filter_, limit != 0 ? limit : limit_);
}

XError Manager::RemoveService(XContact::Service* service) {
  if (!service) {
    XLOG_ERROR("pService must be a valid pointer");
    return -1;
  }
  service->Unsubscribe(this);
  Compact();
  DropParked(service);
  auto at = services_.find(service);
  if (at != services_.end()) {
    services_.erase(at);
    service->Release();
  }
  return 0;
}

void Manager::OnContactInserted(XContact::Contact* contact, XContact::Service* service) {
  auto [at, added] = entries_.try_emplace(contact);
  Entry& entry = at->second;
  if (!added) {
    // A second insert of the same object only moves it (a second array entry would point
    // to a freed contact once the first leaves); one removed meanwhile stays after all.
    entry.source = service;
    if (entry.leaving) {
      entry.leaving = false;
      --leaving_;
      needsSort_ = true;
    }
    return;
  }
  entry.contact = contact;
  entry.source = service;
  if (auto at = parked_.find(contact); at != parked_.end()) {
    // Back after it left: its key and its reference become the entry's.
    entry.key = std::move(at->second.key);
    entry.keyBuilt = true;
    parked_.erase(at);
  } else {
    contact->AddRef();
  }
  contacts_.push_back(&entry);
  needsSort_ = true;
}

void Manager::OnContactUpdated(XContact::Contact* contact, XContact::Service*) {
  needsSort_ = true;
  if (!contact) {
    ForgetKeys();
    return;
  }
  auto at = entries_.find(contact);
  if (at != entries_.end()) at->second.keyBuilt = false;
  DropParked(contact);
}

void Manager::OnContactRemoved(XContact::Contact* contact, XContact::Service*) { Remove(contact); }

void Manager::OnContactDeleted(XContact::Contact* contact, XContact::Service*) {
  auto at = entries_.find(contact);
  if (at != entries_.end()) at->second.deleted = true;
  Remove(contact);
  DropParked(contact);
}

// Marks the contact only: found by identity, not by a search of the sorted array, which
// would miss a contact whose name changed before its update was reported and leave the
// array pointing to a contact whose reference is gone.
void Manager::Remove(XContact::Contact* contact) {
  auto at = entries_.find(contact);
  if (at == entries_.end() || at->second.leaving) return;
  at->second.leaving = true;
  ++leaving_;
}

void Manager::Compact() {
  if (leaving_ == 0) return;
  // Those kept from the compaction before that did not come back go now.
  std::unordered_map<XContact::Contact*, Parked> earlier;
  earlier.swap(parked_);
  std::vector<XContact::Contact*> gone, kept;
  gone.reserve(leaving_);
  contacts_.erase(std::remove_if(contacts_.begin(), contacts_.end(),
                                 [this, &gone, &kept](Entry* e) {
                                   if (!e->leaving) return false;
                                   if (key_ && e->keyBuilt && !e->deleted) {
                                     // The entry's reference moves to the kept key.
                                     parked_.emplace(e->contact, Parked{std::move(e->key), e->source});
                                     kept.push_back(e->contact);
                                   } else {
                                     gone.push_back(e->contact);
                                   }
                                   return true;
                                 }),
                  contacts_.end());
  leaving_ = 0;
  for (XContact::Contact* c : gone) entries_.erase(c);
  for (XContact::Contact* c : kept) entries_.erase(c);
  // Last, once the array and the maps agree: a release may free the contact and whatever it
  // holds.
  for (XContact::Contact* c : gone) c->Release();
  for (auto& [c, parked] : earlier) c->Release();
}

}  // namespace XContactImp

namespace XContact {

XError CreateManager(Manager** rpTarget) {
  if (!XOUT_IS_EMPTY(rpTarget, "rpTarget")) return -1;
  *rpTarget = new XContactImp::Manager;
  return 0;
}

}  // namespace XContact
