// The contact manager: the merged list of several sources, sorted in turns of its own as contacts
// arrive and finished at the read.
#include "xservice/contact/Manager.h"

#include <algorithm>

#include "xservice/common/Deferred.h"
#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/contact/Query.h"

namespace XContactImp {

namespace {

int32_t CompareAddresses(XContact::Contact* a, XContact::Contact* b, void*) {
  if (a == b) return 0;
  return std::less<XContact::Contact*>()(a, b) ? -1 : 1;
}

constexpr uint32_t kGoneSlot = UINT32_MAX - 1;  // an erased mark in the index

// Contacts keyed and sorted in one turn of the tidying: a few milliseconds.
constexpr size_t kTidySlice = 8192;

size_t HashOf(const XContact::Contact* contact) {
  // Addresses step by the allocator's alignment: their low bits say nothing, and the table
  // takes the low bits of the hash, so the product's high bits are folded in.
  const uint64_t h = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(contact)) >> 4) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h ^ (h >> 32));
}

}  // namespace

Manager::Manager() : compare_(CompareAddresses) {
  XContact::CreateAllFilter(false, false, &filter_);
  XCommonImp::NewDeferredGroup(&group_);
}

Manager::~Manager() {
  XCommonImp::CancelDeferred(&group_);
  if (filter_) filter_->Release();
  for (Entry& e : entries_)
    if (e.contact) e.contact->Release();  // listed, returning and parked alike
  for (auto& [service, limit] : services_) service->Release();
}

uint32_t Manager::SlotOf(const XContact::Contact* contact) const {
  if (index_.empty()) return kNoSlot;
  const size_t mask = index_.size() - 1;
  for (size_t at = HashOf(contact) & mask;; at = (at + 1) & mask) {
    const uint32_t slot = index_[at];
    if (slot == kNoSlot) return kNoSlot;
    if (slot != kGoneSlot && entries_[slot].contact == contact) return slot;
  }
}

void Manager::Rehash(size_t capacity) {
  index_.assign(capacity, kNoSlot);
  indexUsed_ = 0;
  const size_t mask = capacity - 1;
  for (uint32_t slot = 0; slot < entries_.size(); ++slot) {
    if (!entries_[slot].contact) continue;
    size_t at = HashOf(entries_[slot].contact) & mask;
    while (index_[at] != kNoSlot) at = (at + 1) & mask;
    index_[at] = slot;
    ++indexUsed_;
  }
}

uint32_t Manager::NewSlot(XContact::Contact* contact) {
  uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  entries_[slot] = Entry{};
  entries_[slot].contact = contact;
  // At most three quarters full, erased marks counted, so that a search soon meets an empty
  // place; made again at most half full of the live slots.
  if ((indexUsed_ + 1) * 4 > index_.size() * 3) {
    size_t capacity = 16;
    while (capacity < (entries_.size() - free_.size()) * 2) capacity *= 2;
    Rehash(capacity);  // places the new slot too
    return slot;
  }
  const size_t mask = index_.size() - 1;
  size_t at = HashOf(contact) & mask;
  while (index_[at] != kNoSlot && index_[at] != kGoneSlot) at = (at + 1) & mask;
  if (index_[at] == kNoSlot) ++indexUsed_;
  index_[at] = slot;
  return slot;
}

void Manager::FreeSlot(uint32_t slot) {
  const size_t mask = index_.size() - 1;
  size_t at = HashOf(entries_[slot].contact) & mask;
  while (index_[at] != slot) at = (at + 1) & mask;
  index_[at] = kGoneSlot;
  DropKey(entries_[slot]);
  entries_[slot] = Entry{};
  free_.push_back(slot);
}

void Manager::SetKey(Entry& e, const std::u16string& key) {
  DropKey(e);
  e.keyAt = static_cast<uint32_t>(keys_.size());
  e.keyLength = static_cast<uint32_t>(key.size());
  keys_ += key;
  e.keyBuilt = true;
}

void Manager::DropKey(Entry& e) {
  if (e.keyBuilt) keyGarbage_ += e.keyLength;
  e.keyBuilt = false;
  e.keyLength = 0;
}

bool Manager::Before(uint32_t sa, uint32_t sb) const {
  const Entry* a = &entries_[sa];
  const Entry* b = &entries_[sb];
  if (key_) {
    if (a->rank != b->rank) return a->rank < b->rank;
    if (int order = KeyOf(*a).compare(KeyOf(*b)); order != 0) return order < 0;
  } else if (int32_t order = compare_(a->contact, b->contact, userData_); order != 0) {
    return order < 0;
  }
  return std::less<XContact::Contact*>()(a->contact, b->contact);
}

void Manager::SortIfNeeded() {
  Compact();
  if (!needsSort_) return;
  const bool tidied = key_ && !rank_;
  if (key_) {
    // The runs' contacts have their keys and no rank: only what came after them is read.
    const size_t from = tidied && RunsKnown() ? runs_.back() : 0;
    std::u16string key;
    for (size_t i = from; i < contacts_.size(); ++i) {
      Entry& e = entries_[contacts_[i]];
      if (!e.keyBuilt) {
        key.clear();
        key_(e.contact, userData_, &key);
        SetKey(e, key);
      }
      e.rank = rank_ ? rank_(e.contact, userData_) : 0;
    }
    CompactKeys();
  }
  // The array is mostly in order already: what stayed keeps its place through a compaction
  // and what came in is at the end. Only the part from the first step out of order is sorted,
  // then merged with the ordered run before it.
  const auto before = [this](uint32_t a, uint32_t b) { return Before(a, b); };
  if (tidied && RunsKnown()) {
    // What the tidying has not reached yet becomes one run more, then the runs are merged.
    if (runs_.back() < contacts_.size()) {
      std::sort(contacts_.begin() + static_cast<std::ptrdiff_t>(runs_.back()), contacts_.end(), before);
      runs_.push_back(contacts_.size());
    }
    while (runs_.size() > 1) MergeLastRuns();
  } else {
    const auto ordered = std::is_sorted_until(contacts_.begin(), contacts_.end(), before);
    if (ordered != contacts_.end()) {
      std::sort(ordered, contacts_.end(), before);
      std::inplace_merge(contacts_.begin(), ordered, contacts_.end(), before);
    }
  }
  runs_.clear();
  if (tidied && !contacts_.empty()) runs_.push_back(contacts_.size());
  needsSort_ = false;
}

void Manager::CompactKeys() {
  // Keys rebuilt leave their old text behind: once that is most of it, the text is made
  // again of the keys in use.
  if (keyGarbage_ * 2 > keys_.size()) {
    std::u16string kept;
    kept.reserve(keys_.size() - keyGarbage_);
    for (Entry& e : entries_) {
      if (!e.contact || !e.keyBuilt) continue;
      const uint32_t at = static_cast<uint32_t>(kept.size());
      kept += KeyOf(e);
      e.keyAt = at;
    }
    keys_.swap(kept);
    keyGarbage_ = 0;
  }
}

void Manager::MergeLastRuns() {
  const size_t n = runs_.size();
  const auto at = [this](size_t end) { return contacts_.begin() + static_cast<std::ptrdiff_t>(end); };
  // Runs already in order one after the other (contacts that arrive sorted) need no merge.
  const size_t mid = runs_[n - 2];
  if (Before(contacts_[mid], contacts_[mid - 1]))
    std::inplace_merge(at(n >= 3 ? runs_[n - 3] : 0), at(mid), at(runs_[n - 1]),
                       [this](uint32_t a, uint32_t b) { return Before(a, b); });
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(n - 2));
}

void Manager::PostTidy() {
  // Ranks are read afresh at every sort: with them the read sorts, as it always did.
  if (tidyPosted_ || group_ == 0 || !key_ || rank_) return;
  tidyPosted_ = true;
  XCommonImp::PostCall(group_, [this] { Tidy(); });
}

void Manager::Tidy() {
  tidyPosted_ = false;
  PlaceReturned();
  PlaceMoved();
  if (!needsSort_ || !key_ || rank_) return;
  if (!RunsKnown()) {
    // The ordered start of the array, up to the first contact without its key.
    size_t end = 0;
    while (end < contacts_.size() && entries_[contacts_[end]].keyBuilt &&
           (end == 0 || !Before(contacts_[end], contacts_[end - 1])))
      ++end;
    if (end != 0) runs_.push_back(end);
  }
  const size_t start = RunsKnown() ? runs_.back() : 0;
  const size_t end = std::min(contacts_.size(), start + kTidySlice);
  if (start < end) {
    std::u16string key;
    for (size_t i = start; i < end; ++i) {
      Entry& e = entries_[contacts_[i]];
      if (e.keyBuilt) continue;
      key.clear();
      key_(e.contact, userData_, &key);
      SetKey(e, key);
    }
    const auto at = [this](size_t i) { return contacts_.begin() + static_cast<std::ptrdiff_t>(i); };
    std::sort(at(start), at(end), [this](uint32_t a, uint32_t b) { return Before(a, b); });
    runs_.push_back(end);
  }
  // Runs of like size merged, as a binary counter adds: each contact takes part in a merge a
  // logarithmic number of times, and a small run is never merged into a large one (every batch
  // of a long import would be merged into the whole list again). Runs of unlike size are left
  // to the read, which merges them in a pass or two.
  for (size_t n = runs_.size(); n >= 2 && runs_[n - 1] - runs_[n - 2] >= runs_[n - 2] - (n >= 3 ? runs_[n - 3] : 0);
       n = runs_.size())
    MergeLastRuns();
  if (end < contacts_.size()) {
    PostTidy();
  } else if (runs_.size() <= 1) {
    CompactKeys();
    needsSort_ = false;  // sorted throughout
  }
}

void Manager::ForgetKeys() {
  runs_.clear();
  for (Entry& e : entries_) e.keyBuilt = false;
  keys_.clear();
  keyGarbage_ = 0;
  DropParked();
}

void Manager::DropParked(XContact::Service* source) {
  parkedInOrder_ = false;
  std::vector<XContact::Contact*> dropped;
  for (uint32_t i = 0; i < parked_.size(); ++i) {
    const Entry& e = entries_[parked_[i]];
    if (!e.parked || e.parkedAt != i || (source && e.source != source)) continue;
    dropped.push_back(Unpark(parked_[i]));
  }
  // Last: a release may free the contact and whatever it holds.
  for (XContact::Contact* c : dropped) c->Release();
}

XContact::Contact* Manager::Unpark(uint32_t slot) {
  XContact::Contact* contact = entries_[slot].contact;
  FreeSlot(slot);
  return contact;
}

void Manager::PlaceReturned() {
  if (returned_.empty()) return;
  const size_t from = contacts_.size();
  if (returned_.size() * 8 >= parked_.size()) {
    // Most came back: one pass over the parked in their order.
    for (uint32_t i = 0; i < parked_.size(); ++i) {
      Entry& e = entries_[parked_[i]];
      if (!e.returning || e.parkedAt != i) continue;
      e.returning = false;
      contacts_.push_back(parked_[i]);
    }
  } else {
    std::sort(returned_.begin(), returned_.end(),
              [this](uint32_t a, uint32_t b) { return entries_[a].parkedAt < entries_[b].parkedAt; });
    for (uint32_t slot : returned_) {
      entries_[slot].returning = false;
      contacts_.push_back(slot);
    }
  }
  returned_.clear();
  // In order among themselves: a run of their own once everything before them is in runs.
  if (parkedInOrder_ && key_ && !rank_ && (from == 0 || (RunsKnown() && runs_.back() == from)))
    runs_.push_back(contacts_.size());
}

XError Manager::SetCompare(XContact::CompareFunction compare, void* userData) {
  compare_ = compare ? compare : CompareAddresses;
  runs_.clear();
  DropParked();
  key_ = nullptr;
  rank_ = nullptr;
  userData_ = userData;
  needsSort_ = true;
  return 0;
}

XError Manager::SetSortKey(XContact::SortKeyFunction key, XContact::SortRankFunction rank, void* userData) {
  if (!key) return SetCompare(nullptr, nullptr);
  // The same key without ranks, as the application sets again with every search: the order
  // cannot change, and what is known of it (the sorted runs, the order of the parked) stays.
  if (key == key_ && userData == userData_ && !rank && !rank_) return 0;
  // The same key again keeps the keys built; the ranks are read afresh at the next sort.
  if (key != key_ || userData != userData_) ForgetKeys();
  runs_.clear();
  parkedInOrder_ = false;
  if (!rank)
    for (Entry& e : entries_) e.rank = 0;  // the tidying orders without ranks
  key_ = key;
  rank_ = rank;
  userData_ = userData;
  needsSort_ = true;
  PostTidy();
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
  const Entry& entry = entries_[contacts_[index]];
  entry.contact->AddRef();
  *rpContact = entry.contact;
  if (entry.source) {
    entry.source->AddRef();
    *rpService = entry.source;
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
  // A list of that source alone (a CSV import's) is emptied at once, and the unsubscription's
  // notices then find nothing: one at a time, a million of them held the application thread
  // about 150 ms.
  std::vector<XContact::Contact*> taken;
  if (AllFrom(service)) taken = TakeAll();
  service->Unsubscribe(this);
  Compact();
  DropParked(service);
  auto at = services_.find(service);
  if (at != services_.end()) {
    services_.erase(at);
    service->Release();
  }
  // Last: a release may free the contact and whatever it holds.
  for (XContact::Contact* c : taken) c->Release();
  return 0;
}

bool Manager::AllFrom(const XContact::Service* source) const {
  for (const Entry& e : entries_)
    if (e.contact && e.source != source) return false;
  return true;
}

std::vector<XContact::Contact*> Manager::TakeAll() {
  std::vector<XContact::Contact*> taken;
  taken.reserve(entries_.size() - free_.size());
  for (const Entry& e : entries_)
    if (e.contact) taken.push_back(e.contact);
  // Swapped with empty ones: their memory goes with the list.
  std::vector<Entry>().swap(entries_);
  std::vector<uint32_t>().swap(free_);
  std::vector<uint32_t>().swap(contacts_);
  std::vector<uint32_t>().swap(index_);
  std::vector<uint32_t>().swap(parked_);
  std::vector<uint32_t>().swap(returned_);
  std::u16string().swap(keys_);
  runs_.clear();
  indexUsed_ = 0;
  keyGarbage_ = 0;
  leaving_ = 0;
  moving_ = 0;
  parkedInOrder_ = false;
  needsSort_ = false;
  return taken;
}

void Manager::OnContactInserted(XContact::Contact* contact, XContact::Service* service) {
  if (!contact) return;
  if (const uint32_t slot = SlotOf(contact); slot != kNoSlot) {
    Entry& entry = entries_[slot];
    entry.source = service;
    if (entry.parked) {
      // Back after it left: its key and its reference are the entry's again.
      entry.parked = false;
      entry.returning = true;
      returned_.push_back(slot);
      needsSort_ = true;
      PostTidy();
      return;
    }
    // A second insert of the same object only moves it (a second array entry would point
    // to a freed contact once the first leaves); one removed meanwhile stays after all.
    if (entry.leaving) {
      entry.leaving = false;
      --leaving_;
      needsSort_ = true;
    }
    return;
  }
  const uint32_t slot = NewSlot(contact);
  entries_[slot].source = service;
  contact->AddRef();
  contacts_.push_back(slot);
  needsSort_ = true;
  PostTidy();
}

void Manager::OnContactUpdated(XContact::Contact* contact, XContact::Service*) {
  if (!contact) {
    needsSort_ = true;
    runs_.clear();
    parkedInOrder_ = false;
    ForgetKeys();
    return;
  }
  // A contact neither listed nor parked has no place in the order, and one parked leaves
  // the others' order as it was.
  const uint32_t slot = SlotOf(contact);
  if (slot == kNoSlot) return;
  Entry& e = entries_[slot];
  if (e.parked) {
    Unpark(slot)->Release();  // its kept key may be wrong
    return;
  }
  DropKey(e);
  needsSort_ = true;
  if (!key_ || rank_ || e.returning) {
    // Its place may be wrong now, wherever it is: by the compare function, a returning run.
    runs_.clear();
    parkedInOrder_ = false;
    return;
  }
  // By its key: only its own place is wrong, the others' order holds.
  if (!e.moving && !e.leaving) {
    e.moving = true;
    ++moving_;
  }
  PostTidy();
}

void Manager::OnContactRemoved(XContact::Contact* contact, XContact::Service*) { Remove(contact); }

void Manager::OnContactDeleted(XContact::Contact* contact, XContact::Service*) {
  const uint32_t slot = SlotOf(contact);
  if (slot == kNoSlot) return;
  if (entries_[slot].parked) {
    Unpark(slot)->Release();
    return;
  }
  entries_[slot].deleted = true;
  Remove(contact);
}

// Marks the contact only: found by identity, not by a search of the sorted array, which
// would miss a contact whose name changed before its update was reported and leave the
// array pointing to a contact whose reference is gone.
void Manager::Remove(XContact::Contact* contact) {
  const uint32_t slot = SlotOf(contact);
  if (slot == kNoSlot || entries_[slot].leaving || entries_[slot].parked) return;
  entries_[slot].leaving = true;
  ++leaving_;
}

void Manager::OnSearchComplete(XContact::Service*) {
  ++searchesEnded_;
  Compact();
}

void Manager::PlaceMoved() {
  if (moving_ == 0) return;
  std::vector<uint32_t> moved;
  moved.reserve(moving_);
  // The runs keep their order with the moved taken out; their ends move with what stays.
  size_t kept = 0, run = 0;
  for (size_t i = 0; i < contacts_.size(); ++i) {
    for (; run < runs_.size() && runs_[run] == i; ++run) runs_[run] = kept;
    const uint32_t slot = contacts_[i];
    Entry& e = entries_[slot];
    if (e.moving) {
      e.moving = false;
      moved.push_back(slot);
    } else {
      contacts_[kept++] = slot;
    }
  }
  for (; run < runs_.size(); ++run) runs_[run] = kept;
  std::copy(moved.begin(), moved.end(), contacts_.begin() + static_cast<std::ptrdiff_t>(kept));
  runs_.erase(std::unique(runs_.begin(), runs_.end()), runs_.end());
  if (!runs_.empty() && runs_.front() == 0) runs_.erase(runs_.begin());
  moving_ = 0;
}

void Manager::Compact() {
  PlaceReturned();
  PlaceMoved();
  if (leaving_ == 0) return;
  // Those kept from before the last search's end that did not come back go now; those of the
  // same search stay, and what leaves now parks after them.
  std::vector<XContact::Contact*> earlier;
  const bool sameSearch = parkedAt_ == searchesEnded_;
  if (!sameSearch) {
    for (uint32_t i = 0; i < parked_.size(); ++i) {
      const Entry& e = entries_[parked_[i]];
      if (e.parked && e.parkedAt == i) earlier.push_back(Unpark(parked_[i]));
    }
    parked_.clear();
    parkedAt_ = searchesEnded_;
  } else if (parked_.size() > entries_.size()) {
    // Mostly slots parked no more (back, or parked again further on): those still parked
    // move up, in their order, so that many leavings before a search ends keep it short.
    uint32_t at = 0;
    for (uint32_t i = 0; i < parked_.size(); ++i) {
      Entry& e = entries_[parked_[i]];
      if (!e.parked || e.parkedAt != i) continue;
      e.parkedAt = at;
      parked_[at++] = parked_[i];
    }
    parked_.resize(at);
  }
  // What leaves now keeps the list's order among itself, which the list had if it was sorted;
  // after others parked before, the two together have no order.
  const size_t parkedBefore = parked_.size();
  if (parkedBefore == 0) parkedInOrder_ = !needsSort_ && key_ && !rank_;
  std::vector<XContact::Contact*> gone;
  std::vector<uint32_t> freed;
  gone.reserve(leaving_);
  // The runs keep their order with some contacts taken out; their ends move with what is kept.
  size_t kept = 0, run = 0;
  for (size_t i = 0; i < contacts_.size(); ++i) {
    for (; run < runs_.size() && runs_[run] == i; ++run) runs_[run] = kept;
    const uint32_t slot = contacts_[i];
    Entry& e = entries_[slot];
    if (!e.leaving) {
      contacts_[kept++] = slot;
      continue;
    }
    if (key_ && e.keyBuilt && !e.deleted) {
      // Parked: the entry keeps its slot, its key and its reference.
      e.leaving = false;
      e.parked = true;
      e.parkedAt = static_cast<uint32_t>(parked_.size());
      parked_.push_back(slot);
    } else {
      gone.push_back(e.contact);
      freed.push_back(slot);
    }
  }
  for (; run < runs_.size(); ++run) runs_[run] = kept;
  if (parked_.size() != parkedBefore && parkedBefore != 0) parkedInOrder_ = false;
  contacts_.resize(kept);
  // Runs left empty go.
  runs_.erase(std::unique(runs_.begin(), runs_.end()), runs_.end());
  if (!runs_.empty() && runs_.front() == 0) runs_.erase(runs_.begin());
  leaving_ = 0;
  for (uint32_t slot : freed) FreeSlot(slot);
  // Last, once the array and the slots agree: a release may free the contact and whatever it
  // holds.
  for (XContact::Contact* c : gone) c->Release();
  for (XContact::Contact* c : earlier) c->Release();
}

}  // namespace XContactImp

namespace XContact {

XError CreateManager(Manager** rpTarget) {
  if (!XOUT_IS_EMPTY(rpTarget, "rpTarget")) return -1;
  *rpTarget = new XContactImp::Manager;
  return 0;
}

}  // namespace XContact
