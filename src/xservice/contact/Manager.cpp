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
  for (auto& [contact, service] : sourceOf_) contact->Release();
  for (auto& [service, limit] : services_) service->Release();
}

bool Manager::Before(XContact::Contact* a, XContact::Contact* b) const {
  int32_t order = compare_(a, b, userData_);
  if (order != 0) return order < 0;
  return std::less<XContact::Contact*>()(a, b);
}

void Manager::SortIfNeeded() {
  if (!needsSort_) return;
  std::sort(contacts_.begin(), contacts_.end(),
            [this](XContact::Contact* a, XContact::Contact* b) { return Before(a, b); });
  needsSort_ = false;
}

XError Manager::SetCompare(XContact::CompareFunction compare, void* userData) {
  compare_ = compare ? compare : CompareAddresses;
  userData_ = userData;
  needsSort_ = true;
  return 0;
}

XError Manager::GetCount(int32_t* count) {
  if (!count) return -1;
  *count = static_cast<int32_t>(contacts_.size());
  return 0;
}

XError Manager::GetContact(uint32_t index, XContact::Contact** rpContact, XContact::Service** rpService) {
  if (index >= contacts_.size()) {
    XLOG_ERROR("Invalid index");
    return -1;
  }
  if (!XOUT_IS_EMPTY(rpContact, "rpContact")) return -1;
  if (!XOUT_IS_EMPTY(rpService, "rpService")) return -1;
  SortIfNeeded();
  XContact::Contact* contact = contacts_[index];
  contact->AddRef();
  *rpContact = contact;
  auto found = sourceOf_.find(contact);
  if (found != sourceOf_.end() && found->second) {
    found->second->AddRef();
    *rpService = found->second;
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
  auto at = services_.find(service);
  if (at != services_.end()) {
    services_.erase(at);
    service->Release();
  }
  return 0;
}

void Manager::OnContactInserted(XContact::Contact* contact, XContact::Service* service) {
  auto [at, added] = sourceOf_.emplace(contact, service);
  if (!added) {
    // A second insert of the same object only moves it: a second array entry would outlive
    // the map's reference once the contact is removed and point to a freed contact.
    at->second = service;
    return;
  }
  contact->AddRef();
  contacts_.push_back(contact);
  needsSort_ = true;
}

void Manager::OnContactUpdated(XContact::Contact*, XContact::Service*) { needsSort_ = true; }

void Manager::OnContactRemoved(XContact::Contact* contact, XContact::Service*) { Remove(contact); }

void Manager::OnContactDeleted(XContact::Contact* contact, XContact::Service*) { Remove(contact); }

void Manager::Remove(XContact::Contact* contact) {
  contact->AddRef();
  SortIfNeeded();
  auto at = std::lower_bound(contacts_.begin(), contacts_.end(), contact,
                             [this](XContact::Contact* a, XContact::Contact* b) { return Before(a, b); });
  if (at != contacts_.end() && *at == contact) contacts_.erase(at);
  auto key = sourceOf_.find(contact);
  if (key != sourceOf_.end()) {
    sourceOf_.erase(key);
    contact->Release();
  }
  contact->Release();
}

}  // namespace XContactImp

namespace XContact {

XError CreateManager(Manager** rpTarget) {
  if (!XOUT_IS_EMPTY(rpTarget, "rpTarget")) return -1;
  *rpTarget = new XContactImp::Manager;
  return 0;
}

}  // namespace XContact
