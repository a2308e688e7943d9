// Handles to dialog-layer objects (usages, dialog sets): an id plus the registry that knows
// whether the object still lives, so a handle kept past the object's end reports invalid
// instead of pointing at freed memory. Used by the dialog usage manager, its handlers and
// the engine. SIP thread only (the registry is not locked).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "sip/dum/DumException.h"

namespace sip {

class Handled;

// Id to object table; shared by the manager and every handle so handles outlive both.
class HandleRegistry {
 public:
  using Id = uint64_t;
  Id add(Handled* object) {
    Id id = ++lastId_;
    objects_[id] = object;
    return id;
  }
  void remove(Id id) { objects_.erase(id); }
  Handled* find(Id id) const {
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second;
  }
  size_t size() const { return objects_.size(); }

 private:
  Id lastId_ = 0;  // ids start at 1 and are never reused; 0 is the invalid handle's
  std::unordered_map<Id, Handled*> objects_;
};

// Base of every object a handle can name; registers itself for its lifetime.
class Handled {
 public:
  using Id = HandleRegistry::Id;
  explicit Handled(std::shared_ptr<HandleRegistry> registry)
      : registry_(std::move(registry)), id_(registry_ ? registry_->add(this) : 0) {}
  virtual ~Handled() {
    if (registry_) registry_->remove(id_);
  }
  Handled(const Handled&) = delete;
  Handled& operator=(const Handled&) = delete;

  Id getId() const { return id_; }
  const std::shared_ptr<HandleRegistry>& registry() const { return registry_; }

 private:
  std::shared_ptr<HandleRegistry> registry_;
  Id id_;
};

template <class T>
class Handle {
 public:
  using Id = HandleRegistry::Id;
  Handle() = default;
  Handle(std::shared_ptr<HandleRegistry> registry, Id id) : registry_(std::move(registry)), id_(id) {}
  // Handle of a live object.
  static Handle of(const Handled& object) { return Handle(object.registry(), object.getId()); }
  static const Handle& NotValid() {
    static const Handle invalid;
    return invalid;
  }

  bool isValid() const { return registry_ && registry_->find(id_) != nullptr; }
  Id getId() const { return id_; }
  // The object; throws UsageUseException for a stale or empty handle.
  T* get() const {
    Handled* h = registry_ ? registry_->find(id_) : nullptr;
    if (!h) throw UsageUseException("Stale handle", __FILE__, __LINE__);
    return static_cast<T*>(h);
  }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }

  bool operator==(const Handle& o) const { return id_ == o.id_ && registry_ == o.registry_; }
  bool operator!=(const Handle& o) const { return !(*this == o); }
  bool operator<(const Handle& o) const { return id_ < o.id_; }

 private:
  std::shared_ptr<HandleRegistry> registry_;
  Id id_ = 0;
};

class AppDialogSet;
class AppDialog;
class ClientRegistration;
class InviteSession;
class ClientInviteSession;
class ServerInviteSession;
class ClientSubscription;
class ServerSubscription;
class ClientPublication;
class ClientPagerMessage;
class ServerPagerMessage;
class ClientOutOfDialogReq;
class ServerOutOfDialogReq;

using AppDialogSetHandle = Handle<AppDialogSet>;
using AppDialogHandle = Handle<AppDialog>;
using ClientRegistrationHandle = Handle<ClientRegistration>;
using InviteSessionHandle = Handle<InviteSession>;
using ClientInviteSessionHandle = Handle<ClientInviteSession>;
using ServerInviteSessionHandle = Handle<ServerInviteSession>;
using ClientSubscriptionHandle = Handle<ClientSubscription>;
using ServerSubscriptionHandle = Handle<ServerSubscription>;
using ClientPublicationHandle = Handle<ClientPublication>;
using ClientPagerMessageHandle = Handle<ClientPagerMessage>;
using ServerPagerMessageHandle = Handle<ServerPagerMessage>;
using ClientOutOfDialogReqHandle = Handle<ClientOutOfDialogReq>;
using ServerOutOfDialogReqHandle = Handle<ServerOutOfDialogReq>;

}  // namespace sip
