// The contact source base and the search control; see Service.h.
#include "xservice/contact/Service.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "xservice/common/Deferred.h"
#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/common/Text.h"

namespace XContactImp {

namespace {
template <class T>
void Drop(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

bool ById(const FoundSet::Entry& a, const FoundSet::Entry& b) { return a.first < b.first; }

// Sorts by address as std::less does. A search over a large store reports its contacts in the
// order of their identifiers, unrelated to their addresses: above a few thousand, sorting the
// addresses by their digits, in passes over only the bits in which they differ, takes a
// fraction of a comparison sort's time.
void SortByAddress(std::vector<XContact::Contact*>& contacts) {
  if (contacts.size() < 4096) {
    std::sort(contacts.begin(), contacts.end(), std::less<XContact::Contact*>());
    return;
  }
  const auto address = [](XContact::Contact* c) { return reinterpret_cast<uintptr_t>(c); };
  uintptr_t low = UINTPTR_MAX, high = 0;
  for (XContact::Contact* c : contacts) {
    low = std::min(low, address(c));
    high = std::max(high, address(c));
  }
  constexpr int kBits = 11;
  constexpr size_t kBuckets = size_t{1} << kBits;
  std::vector<XContact::Contact*> other(contacts.size());
  std::vector<size_t> count(kBuckets);
  // Least significant digit first: each pass keeps the order of the ones before among equal digits.
  for (int shift = 0; shift < 64 && ((high - low) >> shift) != 0; shift += kBits) {
    std::fill(count.begin(), count.end(), 0);
    for (XContact::Contact* c : contacts) ++count[((address(c) - low) >> shift) & (kBuckets - 1)];
    size_t at = 0;
    for (size_t& n : count) at += std::exchange(n, at);
    for (XContact::Contact* c : contacts) other[count[((address(c) - low) >> shift) & (kBuckets - 1)]++] = c;
    contacts.swap(other);
  }
}
}  // namespace

void FoundSet::FoldRows() {
  if (rowsFolded == rows.size()) return;
  // The rows stored since the last fold are sorted and merged in, each keeping its place
  // after an earlier one of the same identifier, which it then replaces.
  const auto mid = rows.begin() + static_cast<std::ptrdiff_t>(rowsFolded);
  std::stable_sort(mid, rows.end(), ById);
  std::inplace_merge(rows.begin(), mid, rows.end(), ById);
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (kept != 0 && rows[kept - 1].first == rows[i].first) {
      rows[kept - 1].second->Release();
      rows[kept - 1].second = rows[i].second;
    } else {
      if (kept != i) rows[kept] = std::move(rows[i]);
      ++kept;
    }
  }
  rows.resize(kept);
  rowsFolded = kept;
}

void FoundSet::ReleaseAll() {
  for (Entry& e : known) e.second->Release();
  for (Entry& e : rows) e.second->Release();
  known.clear();
  rows.clear();
  rowsFolded = 0;
}

Service::Handlers::Handlers(const std::set<XContact::Handler*>& handlers) : set(handlers) {
  for (XContact::Handler* h : set) h->AddRef();
}

Service::Handlers::~Handlers() {
  for (XContact::Handler* h : set) h->Release();
}

Service::Service(int32_t serviceFlags, int32_t capabilities)
    : capabilities_(capabilities), serviceFlags_(serviceFlags) {
  XCommonImp::NewDeferredGroup(&group_);
}

Service::~Service() {
  XCommonImp::CancelDeferred(&group_);
  Drop(pending_);
  Drop(filter_);
  Drop(running_);
  for (XContact::Contact* c : incoming_) c->Release();
  for (XContact::Contact* c : current_) c->Release();
  for (auto& [id, c] : contacts_) c->Release();
  for (XContact::Handler* h : handlers_) h->Release();
}

XError Service::CreateContact(XContact::Contact** rpContact) {
  if (!XOUT_IS_EMPTY(rpContact, "rpContact")) return XErrorCode::kInvalidArgument;
  return XErrorCode::kNotSupported;
}

void Service::StartContinuous() {
  XError result = Search(pending_, limit_, static_cast<XContact::Handler*>(this), &running_);
  Drop(pending_);
  if (result != XErrorCode::kOk) XLOG_ERROR("Cannot create search");
}

XError Service::SetFilter(XContact::Filter* filter, int32_t limit) {
  if (!filter) {
    XLOG_ERROR("Invalid filter");
    return XErrorCode::kInvalidArgument;
  }
  Query* query = nullptr;
  filter->GetQuery(&query);
  limit_ = limit;
  if (query) query->AddRef();
  Drop(filter_);
  filter_ = query;
  Drop(pending_);
  pending_ = query;
  if (status_ == XContact::kError) {
    EndFailedSearch();
    return XErrorCode::kOk;
  }
  if (running_ || status_ != XContact::kReady) return XErrorCode::kOk;
  XError result = Search(pending_, limit_, static_cast<XContact::Handler*>(this), &running_);
  Drop(pending_);
  if (result != XErrorCode::kOk) XLOG_ERROR("Cannot create search");
  return result;
}

XError Service::Find(XContact::Filter* filter, int32_t limit, XContact::Handler* handler,
                     XCommon::Control** rpControl) {
  if (!filter) {
    XLOG_ERROR("Invalid filter");
    return XErrorCode::kInvalidArgument;
  }
  Query* query = nullptr;
  filter->GetQuery(&query);
  XError result = Search(query, limit, handler, rpControl);
  Drop(query);
  return result;
}

XError Service::Subscribe(XContact::Handler* handler) {
  if (!handler) {
    XLOG_ERROR("pHandler must be a valid pointer");
    return XErrorCode::kInvalidArgument;
  }
  if (handlers_.count(handler)) {
    XLOG_ERROR("This handler already inserted");
    return XErrorCode::kOk;
  }
  handler->AddRef();
  handlers_.insert(handler);
  handler->AddRef();  // held through the replay: it may unsubscribe inside it
  if (error_ != 0) handler->OnError(this, error_);
  handler->OnStatusChanged(this, status_);
  std::vector<XContact::Contact*> contacts(current_.begin(), current_.end());
  for (XContact::Contact* c : contacts) c->AddRef();
  for (XContact::Contact* c : contacts) {
    handler->OnContactInserted(c, this);
    c->Release();
  }
  handler->Release();
  return XErrorCode::kOk;
}

XError Service::Unsubscribe(XContact::Handler* handler) {
  if (!handler) {
    XLOG_ERROR("pHandler must be a valid pointer");
    return XErrorCode::kInvalidArgument;
  }
  if (!handlers_.count(handler)) {
    XLOG_WARNING("This handler already removed");
    return XErrorCode::kOk;
  }
  std::vector<XContact::Contact*> contacts(current_.begin(), current_.end());
  for (XContact::Contact* c : contacts) c->AddRef();
  for (XContact::Contact* c : contacts) {
    handler->OnContactRemoved(c, this);
    c->Release();
  }
  if (handlers_.erase(handler)) handler->Release();
  if (handlers_.empty()) {
    Drop(pending_);
    Drop(running_);
  }
  return XErrorCode::kOk;
}

XError Service::SetUserData(void* data) {
  userData_ = data;
  return XErrorCode::kOk;
}

XError Service::GetUserData(void** data) {
  if (!data) return XErrorCode::kInvalidArgument;
  *data = userData_;
  return XErrorCode::kOk;
}

XError Service::GetCapabilities(int32_t* bits) {
  if (!bits) return XErrorCode::kInvalidArgument;
  *bits = capabilities_;
  return XErrorCode::kOk;
}

XError Service::GetEndSuperseded(bool* superseded) {
  if (!superseded) return XErrorCode::kInvalidArgument;
  *superseded = endSuperseded_;
  return XErrorCode::kOk;
}

void Service::OnContactInserted(XContact::Contact* contact, XContact::Service*) {
  if (!contact) return;
  // A contact reported twice is folded at the search's end.
  contact->AddRef();
  incoming_.push_back(contact);
}

void Service::FoldReports(std::vector<XContact::Contact*>& reports) {
  // A source may report them in order already (one pass to see it, not a sort).
  if (!std::is_sorted(reports.begin(), reports.end(), std::less<XContact::Contact*>())) SortByAddress(reports);
  // Every report took a reference: a contact reported twice gives its repeats' back.
  size_t kept = 0;
  for (size_t i = 0; i < reports.size(); ++i) {
    if (kept != 0 && reports[kept - 1] == reports[i]) {
      reports[i]->Release();
    } else {
      reports[kept++] = reports[i];
    }
  }
  reports.resize(kept);
}

void Service::OnSearchComplete(XContact::Service*) {
  Drop(running_);
  std::vector<XContact::Contact*> incoming;
  incoming.swap(incoming_);
  FoldReports(incoming);
  std::vector<XContact::Contact*> old;
  old.swap(current_);
  current_ = std::move(incoming);  // the references move with the vector
  // The differences first, each with a reference of its own: a handler may change what the
  // source shows while it is told.
  std::vector<XContact::Contact*> removed, inserted;
  std::set_difference(old.begin(), old.end(), current_.begin(), current_.end(), std::back_inserter(removed),
                      std::less<XContact::Contact*>());
  std::set_difference(current_.begin(), current_.end(), old.begin(), old.end(), std::back_inserter(inserted),
                      std::less<XContact::Contact*>());
  for (XContact::Contact* c : inserted) c->AddRef();
  {
    Handlers handlers(handlers_);
    for (XContact::Contact* c : removed) {
      for (XContact::Handler* h : handlers.set) h->OnContactRemoved(c, this);
    }
    for (XContact::Contact* c : inserted) {
      for (XContact::Handler* h : handlers.set) h->OnContactInserted(c, this);
    }
    for (XContact::Contact* c : inserted) c->Release();
    for (XContact::Contact* c : old) c->Release();
    // The newer filter's search starts below: the handlers may tell this end apart from it.
    endSuperseded_ = pending_ && status_ == XContact::kReady;
    for (XContact::Handler* h : handlers.set) h->OnSearchComplete(this);
    endSuperseded_ = false;
  }
  if (pending_ && !running_ && status_ == XContact::kReady) StartContinuous();
}

void Service::EndFailedSearch() {
  // A search that cannot run on a failed source still ends, after its error: whoever waits
  // for every source's end would otherwise wait for ever. It found nothing, so what the
  // search before showed goes too: kept, it stood in the list under the new filter, the
  // contacts of an earlier text listed for a text they do not match.
  if (!running_ && !pending_) return;
  Drop(running_);
  for (XContact::Contact* c : incoming_) c->Release();
  incoming_.clear();
  std::vector<XContact::Contact*> shown;  // the references move with the vector
  shown.swap(current_);
  Handlers handlers(handlers_);
  for (XContact::Contact* c : shown) {
    for (XContact::Handler* h : handlers.set) h->OnContactRemoved(c, this);
  }
  for (XContact::Contact* c : shown) c->Release();
  for (XContact::Handler* h : handlers.set) h->OnSearchComplete(this);
}

void Service::SetError(int32_t code) {
  error_ = code;
  if (code != 0) {
    {
      Handlers handlers(handlers_);
      for (XContact::Handler* h : handlers.set) h->OnError(this, code);
    }
    EndFailedSearch();
    SetStatus(XContact::kError);
  } else if (status_ == XContact::kConnecting) {
    SetStatus(XContact::kReady);
  }
}

// A worker may still report while the last reference goes: once the group is cancelled
// (0) the report is dropped, since a posted call holds no reference and would run on a
// source freed meanwhile.
void Service::PostError(int32_t code) {
  std::lock_guard<std::mutex> lock(groupMutex_);
  if (group_ != 0) XCommonImp::PostToContext(group_, this, &Service::ErrorFromWorker, code);
}

void Service::SetStatus(int32_t status) {
  status_ = status;
  {
    Handlers handlers(handlers_);
    for (XContact::Handler* h : handlers.set) h->OnStatusChanged(this, status);
  }
  // A query that waited for the source to become ready; while a continuous search still
  // runs it keeps waiting and runs from OnSearchComplete instead of being dropped.
  if (status == XContact::kReady && pending_ && !running_) StartContinuous();
}

void Service::NotifyContact(XContact::Contact* contact, ContactOp op) {
  Handlers handlers(handlers_);
  for (XContact::Handler* h : handlers.set) (h->*op)(contact, this);
}

bool Service::SearchArgumentsValid(const Query* query, const XContact::Handler* handler) {
  if (!query) {
    XLOG_ERROR("Invalid query");
    return false;
  }
  if (!handler) {
    XLOG_ERROR("Invalid handler");
    return false;
  }
  return true;
}

bool Service::LookupArgumentsValid(const char16_t* id, uint32_t length, const XContact::Handler* handler) {
  if (!id || length == 0) {
    XLOG_ERROR("Invalid contact ID");
    return false;
  }
  if (!handler) {
    XLOG_ERROR("Invalid handler");
    return false;
  }
  return true;
}

void FillNormalForms(XContact::Contact* contact) {
  XContact::Phone* phone = nullptr;
  if (contact->GetPhone(&phone) != XErrorCode::kOk || !phone) return;
  do {
    XContact::XString normal, number;
    phone->GetNormal(&normal);
    phone->GetPhone(&number);
    if (normal.length == 0 && number.length != 0) {
      std::u16string normalised = XCommonImp::NormalizedPhone(number.ToU16String());
      phone->SetNormal(XContact::XString{normalised.empty() ? nullptr : normalised.data(),
                                         static_cast<uint32_t>(normalised.size())});
    }
  } while (phone->Next() == XErrorCode::kOk);
  phone->Release();
}

XError Service::AddContact(XContact::Contact* contact) {
  if (!contact) return XErrorCode::kInvalidArgument;
  XContact::XString id;
  contact->GetId(&id);
  if (id.length == 0) {
    XLOG_ERROR("Invalid contact ID");
    return XErrorCode::kInvalidArgument;
  }
  FillNormalForms(contact);
  StoreKnown(id.ToU16String(), contact);
  return XErrorCode::kOk;
}

void Service::StoreKnown(const std::u16string& id, XContact::Contact* contact) {
  contact->AddRef();
  XContact::Contact* replaced = nullptr;
  {
    std::lock_guard<std::mutex> lock(mapMutex_);
    auto [it, inserted] = contacts_.emplace(id, contact);
    if (!inserted) {
      replaced = it->second;
      it->second = contact;
      ++generation_;
    }
  }
  if (replaced) replaced->Release();  // outside the lock: it may be the last reference
}

XContact::Contact* Service::Known(const std::u16string& id, uint64_t* generation) {
  std::lock_guard<std::mutex> lock(mapMutex_);
  if (generation) *generation = generation_;
  auto it = contacts_.find(id);
  if (it == contacts_.end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

bool Service::KnownAll(const std::vector<std::u16string>& ids, std::vector<FoundSet::Entry>& known,
                       uint64_t* generation) {
  // The identifiers in the map's order, as positions into ids: the map is then walked once
  // instead of searched per identifier (a tree search each was most of the worker's time for
  // the whole list). A store reads them in its own order, numbers ascending, which in the
  // map's text order is a few ascending runs (one per count of digits): those are merged;
  // anything less ordered is sorted.
  const auto byId = [&ids](uint32_t a, uint32_t b) { return ids[a] < ids[b]; };
  std::vector<uint32_t> order(ids.size());
  std::iota(order.begin(), order.end(), 0u);
  std::vector<size_t> runs;  // ends of the ascending runs of order
  for (size_t i = 1; i < ids.size() && runs.size() <= 64; ++i)
    if (ids[i] < ids[i - 1]) runs.push_back(i);
  if (runs.size() > 64) {
    std::sort(order.begin(), order.end(), byId);
  } else {
    runs.push_back(ids.size());
    const auto at = [&order](size_t i) { return order.begin() + static_cast<std::ptrdiff_t>(i); };
    // Neighbouring runs merged pairwise until one is left: a logarithmic number of passes.
    while (runs.size() > 1) {
      std::vector<size_t> merged;
      for (size_t r = 0; r < runs.size(); r += 2) {
        if (r + 1 < runs.size()) std::inplace_merge(at(r == 0 ? 0 : runs[r - 1]), at(runs[r]), at(runs[r + 1]), byId);
        merged.push_back(runs[std::min(r + 1, runs.size() - 1)]);
      }
      runs.swap(merged);
    }
  }
  std::vector<XContact::Contact*> found(ids.size(), nullptr);
  {
    std::lock_guard<std::mutex> lock(mapMutex_);
    *generation = generation_;
    // A few identifiers in a large map are searched for; many walk it.
    const bool walk = ids.size() * 16 >= contacts_.size();
    auto it = contacts_.begin();
    for (uint32_t i : order) {
      const std::u16string& id = ids[i];
      if (walk) {
        while (it != contacts_.end() && it->first < id) ++it;
      } else {
        it = contacts_.find(id);
      }
      if (it == contacts_.end() || it->first != id) return false;
      found[i] = it->second;
    }
    // Under the lock: an object replaced meanwhile would otherwise be let go before it is held.
    for (XContact::Contact* c : found) c->AddRef();
  }
  known.reserve(known.size() + ids.size());
  for (size_t i = 0; i < ids.size(); ++i) known.emplace_back(ids[i], found[i]);
  return true;
}

bool Service::AddShown(const std::u16string& id, XContact::Contact* contact) {
  StoreKnown(id, contact);
  auto at = std::lower_bound(current_.begin(), current_.end(), contact, std::less<XContact::Contact*>());
  if (at != current_.end() && *at == contact) return true;
  // A new contact the typed search does not find stays out of what is shown: a copy of many
  // contacts into the store listed every one of them under any search until it ended.
  if (filter_ && !filter_->Match(contact, serviceFlags_)) return false;
  contact->AddRef();
  current_.insert(at, contact);
  return true;
}

void Service::ShowEdited(XContact::Contact* contact) {
  contact->AddRef();  // the sets may hold the last references the caller relies on
  NotifyContact(contact, &XContact::Handler::OnContactUpdated);
  auto at = std::lower_bound(current_.begin(), current_.end(), contact, std::less<XContact::Contact*>());
  const bool shown = at != current_.end() && *at == contact;
  // Renamed out of the typed search it stayed listed under it, renamed into it it was not
  // listed, until the next search. Without a filter nothing is listed by one.
  const bool wanted = filter_ ? filter_->Match(contact, serviceFlags_) : shown;
  if (wanted && !shown) {
    contact->AddRef();
    current_.insert(at, contact);
    NotifyContact(contact, &XContact::Handler::OnContactInserted);
  } else if (!wanted && shown) {
    RemoveShown(contact);
    NotifyContact(contact, &XContact::Handler::OnContactRemoved);
  }
  contact->Release();
}

void Service::ShowNew(std::vector<XContact::Contact*> contacts) {
  std::sort(contacts.begin(), contacts.end(), std::less<XContact::Contact*>());
  const auto before = static_cast<std::ptrdiff_t>(current_.size());
  current_.insert(current_.end(), contacts.begin(), contacts.end());
  std::inplace_merge(current_.begin(), current_.begin() + before, current_.end(), std::less<XContact::Contact*>());
  Handlers handlers(handlers_);
  for (XContact::Contact* c : contacts) {
    for (XContact::Handler* h : handlers.set) h->OnContactInserted(c, this);
  }
}

void Service::PostToApplication(std::function<void()> call, uint32_t delayMs) {
  std::lock_guard<std::mutex> lock(groupMutex_);
  if (group_ != 0) XCommonImp::PostCall(group_, std::move(call), delayMs);
}

void Service::RemoveShown(XContact::Contact* contact) {
  auto at = std::lower_bound(current_.begin(), current_.end(), contact, std::less<XContact::Contact*>());
  if (at != current_.end() && *at == contact) {
    current_.erase(at);
    contact->Release();
  }
  // The running search's reports are not folded yet: each one holds a reference.
  size_t reports = 0;
  incoming_.erase(std::remove_if(incoming_.begin(), incoming_.end(),
                                 [contact, &reports](XContact::Contact* c) { return c == contact && ++reports; }),
                  incoming_.end());
  for (; reports != 0; --reports) contact->Release();
}

XError Service::StartControl(XCommon::Control** rpControl, Control* control, void (Control::*job)()) {
  if (!XOUT_IS_EMPTY(rpControl, "rpTarget")) {
    XLOG_DEBUG("Cannot save object");
    return XErrorCode::kInvalidArgument;
  }
  control->AddRef();
  *rpControl = control;
  Post(control, job);
  return XErrorCode::kOk;
}

XError Service::Deliver(FoundSet& found, XContact::Handler* handler) {
  if (!handler) {
    found.ReleaseAll();
    return XErrorCode::kInvalidArgument;
  }
  found.FoldRows();
  // Each found contact is reported as the object the source knows under its identifier,
  // stored as the known one when there is none yet. Resolved under one hold of the lock and
  // told outside it (a handler may call back into the source): the rows and the known map
  // are both ordered by identifier, so a large result walks the map once instead of
  // searching it per row. What the worker found known needs no look-up while no known object
  // was replaced since.
  std::vector<XContact::Contact*> unused;  // references let go of outside the lock
  {
    std::lock_guard<std::mutex> lock(mapMutex_);
    if (found.generation != generation_) {
      for (FoundSet::Entry& e : found.known) {
        auto it = contacts_.find(e.first);
        if (it == contacts_.end()) {
          it = contacts_.emplace(e.first, e.second).first;
          e.second->AddRef();
        }
        if (it->second != e.second) {
          unused.push_back(e.second);
          e.second = it->second;
          e.second->AddRef();
        }
      }
    }
    const bool walk = found.rows.size() * 16 >= contacts_.size();
    auto known = contacts_.begin();
    for (FoundSet::Entry& e : found.rows) {
      if (walk) {
        while (known != contacts_.end() && known->first < e.first) ++known;
      } else {
        known = contacts_.lower_bound(e.first);
      }
      if (known == contacts_.end() || known->first != e.first) {
        known = contacts_.emplace_hint(known, e.first, e.second);
        e.second->AddRef();
      }
      if (known->second != e.second) {
        unused.push_back(e.second);
        e.second = known->second;
        e.second->AddRef();
      }
    }
  }
  for (XContact::Contact* c : unused) c->Release();
  RefreshFound(found);
  if (handler == static_cast<XContact::Handler*>(this)) {
    // The source's own continuous search: the reports go straight to what it folds by
    // address at the end, each with the reference it came with.
    incoming_.reserve(incoming_.size() + found.Size());
    for (FoundSet::Entry& e : found.known) incoming_.push_back(e.second);
    for (FoundSet::Entry& e : found.rows) incoming_.push_back(e.second);
    found.known.clear();
    found.rows.clear();
    found.rowsFolded = 0;
  } else {
    // Anyone else is told in the order of the identifiers, as a search has always told, and
    // of each identifier once (every entry of one is its known object by now).
    std::vector<FoundSet::Entry> all;
    all.reserve(found.Size());
    std::sort(found.known.begin(), found.known.end(), ById);
    std::merge(std::make_move_iterator(found.known.begin()), std::make_move_iterator(found.known.end()),
               std::make_move_iterator(found.rows.begin()), std::make_move_iterator(found.rows.end()),
               std::back_inserter(all), ById);
    found.known.clear();
    found.rows.clear();
    found.rowsFolded = 0;
    size_t kept = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (kept != 0 && all[kept - 1].first == all[i].first) {
        all[i].second->Release();
      } else {
        if (kept != i) all[kept] = std::move(all[i]);
        ++kept;
      }
    }
    all.resize(kept);
    for (FoundSet::Entry& e : all) handler->OnContactInserted(e.second, this);
    for (FoundSet::Entry& e : all) e.second->Release();
  }
  handler->OnSearchComplete(this);
  return XErrorCode::kOk;
}

void Service::OnFinalRelease() {
  Stop();
  Drop(pending_);
  Drop(filter_);
  Drop(running_);
  FoldReports(incoming_);
  {
    Handlers handlers(handlers_);
    for (XContact::Contact* c : incoming_) {
      for (XContact::Handler* h : handlers.set) h->OnContactDeleted(c, this);
    }
  }
  Purge(nullptr);
  {
    std::lock_guard<std::mutex> lock(groupMutex_);
    XCommonImp::CancelDeferred(&group_);
  }
  // Contacts may hold internal references on their source (the local store's do): the
  // source lets go of them now, not in its destructor, which they would otherwise hold off.
  std::map<std::u16string, XContact::Contact*> contacts;
  {
    std::lock_guard<std::mutex> lock(mapMutex_);
    contacts.swap(contacts_);
  }
  std::vector<XContact::Contact*> current, incoming;
  current.swap(current_);
  incoming.swap(incoming_);
  for (auto& [id, c] : contacts) c->Release();
  for (XContact::Contact* c : current) c->Release();
  for (XContact::Contact* c : incoming) c->Release();
}

Control::Control(Service* source, XContact::Handler* handler, int32_t limit)
    : source_(source), handler_(handler), limit_(limit == 0 ? UINT32_MAX : static_cast<uint32_t>(limit)) {
  source_->AddInternalRef();
  if (handler_) handler_->AddRef();
  XCommonImp::NewDeferredGroup(&group_);
}

Control::~Control() {
  XCommonImp::CancelDeferred(&group_);
  found_.ReleaseAll();
  if (handler_) handler_->Release();
  source_->ReleaseInternalRef();
}

XError Control::Found(XContact::Contact* contact) {
  if (!contact) return XErrorCode::kInvalidArgument;
  XContact::XString id;
  contact->GetId(&id);
  if (id.length == 0) {
    XLOG_ERROR("Invalid contact ID");
    return XErrorCode::kInvalidArgument;
  }
  contact->AddRef();
  std::lock_guard<std::mutex> lock(foundMutex_);
  found_.rows.emplace_back(id.ToU16String(), contact);
  return XErrorCode::kOk;
}

bool Control::FoundIfKnown(std::u16string id) {
  uint64_t generation = 0;
  XContact::Contact* known = source_->Known(id, &generation);  // with the reference the set keeps
  if (!known) return false;
  FoundSet::Entry one(std::move(id), known);
  AddKnown(&one, 1, generation);
  return true;
}

bool Control::FoundIfAllKnown(const std::vector<std::u16string>& ids) {
  std::vector<FoundSet::Entry> known;
  uint64_t generation = 0;
  if (!source_->KnownAll(ids, known, &generation)) return false;
  AddKnown(std::move(known), generation);
  return true;
}

void Control::AddKnown(FoundSet::Entry* entries, size_t count, uint64_t generation) {
  std::lock_guard<std::mutex> lock(foundMutex_);
  // Read at another generation than the earlier ones: the whole set is looked up again.
  if (found_.known.empty()) found_.generation = generation;
  else if (found_.generation != generation) found_.generation = UINT64_MAX;
  found_.known.insert(found_.known.end(), std::make_move_iterator(entries), std::make_move_iterator(entries + count));
}

void Control::AddKnown(std::vector<FoundSet::Entry>&& entries, uint64_t generation) {
  {
    // The first of a search (the whole list at once) becomes the found set as it is: moving
    // 100,000 entries into a new array cost the worker about half as much as looking them up.
    std::lock_guard<std::mutex> lock(foundMutex_);
    if (found_.known.empty()) {
      found_.known.swap(entries);
      found_.generation = generation;
      return;
    }
  }
  AddKnown(entries.data(), entries.size(), generation);
}

XError Control::FoundRow(XContact::Contact* row) {
  if (!row) return XErrorCode::kInvalidArgument;
  XContact::XString id;
  row->GetId(&id);
  if (id.length == 0) {
    XLOG_ERROR("Invalid contact ID");
    return XErrorCode::kInvalidArgument;
  }
  // A contact the source knows already is reported as that object at the delivery, and the
  // row's own object then went on the application thread: one free for every found row of
  // every keystroke. The known object is kept instead; the row's goes on the worker.
  std::u16string key = id.ToU16String();
  if (FoundIfKnown(key)) return XErrorCode::kOk;
  row->AddRef();
  std::lock_guard<std::mutex> lock(foundMutex_);
  found_.rows.emplace_back(std::move(key), row);
  return XErrorCode::kOk;
}

bool Control::ShouldStop() {
  if (cancelled_ || source_->IsStopping()) return true;
  std::lock_guard<std::mutex> lock(foundMutex_);
  if (found_.Size() <= limit_) return false;
  found_.FoldRows();  // a row stored again under its identifier counts once
  return found_.Size() > limit_;
}

void Control::Finish() {
  // Under the lock: a cancel either comes first (nothing is posted) or removes the post.
  std::lock_guard<std::mutex> lock(cancelMutex_);
  if (cancelled_) return;
  {
    // Folded here, beside the application thread.
    std::lock_guard<std::mutex> found(foundMutex_);
    found_.FoldRows();
  }
  // The posted call keeps the control's memory until it has run or was cancelled.
  AddInternalRef();
  struct Hold {
    Control* control;
    ~Hold() { control->ReleaseInternalRef(); }
  };
  std::shared_ptr<Hold> hold(new Hold{this});
  XCommonImp::PostCall(group_, [hold] { hold->control->Deliver(); });
}

void Control::Deliver() {
  if (cancelled_ || !handler_) return;
  // Taken, not copied: a search delivers once.
  FoundSet found;
  {
    std::lock_guard<std::mutex> lock(foundMutex_);
    std::swap(found, found_);
  }
  // The handler may release this control's handle while it is told (a source ending its own
  // continuous search does): it stays until it has returned.
  XContact::Handler* handler = handler_;
  handler->AddRef();
  source_->Deliver(found, handler);
  handler->Release();
}

void Control::OnFinalRelease() {
  {
    std::lock_guard<std::mutex> lock(cancelMutex_);
    cancelled_ = true;
    XCommonImp::CancelDeferred(&group_);
  }
  source_->Purge(this);
  // The handler (an application search, or the source itself for its continuous search)
  // belongs to the application thread, which lets go of the handle. Held until the
  // destructor, it went on the worker that ran the search last: a store that only its own
  // search still held was finalised there and closed its file after its owner had gone.
  XContact::Handler* handler = handler_;
  handler_ = nullptr;
  if (handler) handler->Release();
}

QueryControl::QueryControl(Service* source, Query* query, std::u16string id, XContact::Handler* handler, int32_t limit)
    : Control(source, handler, limit), query(query), id(std::move(id)) {
  if (query) query->AddRef();
}

QueryControl::~QueryControl() {
  if (query) query->Release();
}

}  // namespace XContactImp
