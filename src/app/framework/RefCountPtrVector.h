// Lists of counted references: TRefCountPtrVector (an ordered vector in which each entry
// holds one reference), TPersistentRefCountPtrVector (persisted through an element factory,
// resettable) and TPhoneAwarePersistentRefCountPtrVector (with the owning phone). Used on the
// owner's thread.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/framework/Persistent.h"
#include "app/framework/RefCount.h"

template <class T>
class TRefCountPtrVector {
 public:
  TRefCountPtrVector() = default;
  TRefCountPtrVector(const TRefCountPtrVector&) = default;
  TRefCountPtrVector& operator=(const TRefCountPtrVector&) = default;
  ~TRefCountPtrVector() { Clear(); }

  // The entry keeps the reference the pointer holds (a copy adds one).
  void Append(const TRefCountPtr<T>& item) {
    if (item) items_.push_back(item);
  }
  // Removes every entry that points to item, releasing those references.
  bool Remove(const T* item) {
    size_t before = items_.size();
    items_.erase(std::remove_if(items_.begin(), items_.end(),
                                [item](const TRefCountPtr<T>& p) { return p.Get() == item; }),
                 items_.end());
    return items_.size() != before;
  }
  bool Contains(const T* item) const {
    return std::any_of(items_.begin(), items_.end(), [item](const TRefCountPtr<T>& p) { return p.Get() == item; });
  }
  size_t GetCount() const { return items_.size(); }
  bool IsEmpty() const { return items_.empty(); }
  T* GetAt(size_t index) const { return index < items_.size() ? items_[index].Get() : nullptr; }
  T* operator[](size_t index) const { return GetAt(index); }
  // Releases every entry, the last first.
  void Clear() {
    while (!items_.empty()) items_.pop_back();
  }
  template <class Less>
  void Sort(Less less) {
    std::sort(items_.begin(), items_.end(),
              [&less](const TRefCountPtr<T>& a, const TRefCountPtr<T>& b) { return less(*a, *b); });
  }
  typename std::vector<TRefCountPtr<T>>::const_iterator begin() const { return items_.begin(); }
  typename std::vector<TRefCountPtr<T>>::const_iterator end() const { return items_.end(); }

 protected:
  std::vector<TRefCountPtr<T>> items_;
};

template <class T>
class TPersistentRefCountPtrVector : public TRefCountPtrVector<T>, public CPersistent, public IResettable {
 public:
  // Gives the item for one stored element (a new one, or one found elsewhere); empty skips it.
  using Factory = std::function<TRefCountPtr<T>(PropertyBag&)>;

  using CPersistent::Persist;

  // Save: unless saving of the list is disabled, every item whose own saving is not disabled
  // persists into a new child `name` (which inherits the bag's no-save flag). Load: unless
  // loading of the list is disabled, the factory is asked for every child `name` in document
  // order (over a bag without the no-save mark); an item it gives loads itself and, unless its
  // loading is then disabled or that object is already listed, takes the bag's no-save flag
  // as its save-disabled flag and is appended. Loading never empties the list. Nothing at all
  // happens when the bag refers to no node.
  virtual void PersistItems(PropertyBag& bag, const std::u16string& name, bool save, const Factory& factory) {
    if (!bag.IsValid()) return;
    if (save) {
      if (!IsSaveDisabled()) {
        for (const TRefCountPtr<T>& item : this->items_) {
          if (item->IsSaveDisabled()) continue;
          CPropertyBag child(bag, name, true, bag.GetNoSave());
          item->Persist(child, true);
        }
      }
    } else if (!IsLoadDisabled() && factory) {
      for (const PersistentItem& element : bag.GetChildren(name)) {
        CPropertyBag child(element, false);
        TRefCountPtr<T> item = factory(child);
        if (!item) continue;
        item->Persist(child, false);
        if (item->IsLoadDisabled() || this->Contains(item.Get())) continue;
        item->SetSaveDisabled(bag.GetNoSave());
        this->Append(item);
      }
    }
    CPersistent::Persist(bag, save);
  }

  // Releases every item, the last first.
  void Reset() override { this->Clear(); }
};

template <class T>
class TPhoneAwarePersistentRefCountPtrVector : public TPersistentRefCountPtrVector<T>, public CPhoneAwareClass {
 public:
  using typename TPersistentRefCountPtrVector<T>::Factory;

  explicit TPhoneAwarePersistentRefCountPtrVector(CPhone* phone)
      : CPhoneAwareClass(phone), factory_([this](PropertyBag& bag) { return DefaultTypeFactory(bag); }) {}
  // The factory refers to this list, so a copy would make items for the wrong one.
  TPhoneAwarePersistentRefCountPtrVector(const TPhoneAwarePersistentRefCountPtrVector&) = delete;
  TPhoneAwarePersistentRefCountPtrVector& operator=(const TPhoneAwarePersistentRefCountPtrVector&) = delete;

  // A new item made with the owning phone, with one reference.
  TRefCountPtr<T> DefaultTypeFactory(PropertyBag&) {
    T* item = new T(GetPhone());
    item->AddRef();
    return TRefCountPtr<T>::Adopt(item);
  }
  const Factory& GetDefaultFactory() const { return factory_; }

  // Uses the list's own copy of the factory when the caller gives none.
  void PersistItems(PropertyBag& bag, const std::u16string& name, bool save, const Factory& factory) override {
    TPersistentRefCountPtrVector<T>::PersistItems(bag, name, save, factory ? factory : factory_);
  }

 private:
  Factory factory_;
};
