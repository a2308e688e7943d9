// Lists of owned elements: TArray (an ordered vector of owned element pointers),
// TPropertyArray (a persisted, resettable TArray: one child element per item, or a JSON array
// for CPropertyVariant items) and TPhoneAwarePropertyArray (its items are made with the
// owning phone). Used on the owner's thread.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/framework/Persistent.h"
#include "app/framework/PropertyVar.h"
#include "app/framework/RefCount.h"

template <class T>
class TArray {
 public:
  TArray() = default;
  TArray(const TArray&) = delete;
  TArray& operator=(const TArray&) = delete;
  // Moving hands the elements over: the source is left empty.
  TArray(TArray&& other) noexcept : items_(std::move(other.items_)) { other.items_.clear(); }
  TArray& operator=(TArray&& other) noexcept {
    if (this != &other) {
      DeleteAll();
      items_ = std::move(other.items_);
      other.items_.clear();
    }
    return *this;
  }
  virtual ~TArray() { DeleteAll(); }

  // The array takes ownership.
  void Append(T* item) {
    if (item) items_.push_back(item);
  }
  size_t GetCount() const { return items_.size(); }
  bool IsEmpty() const { return items_.empty(); }
  T* GetAt(size_t index) const { return index < items_.size() ? items_[index] : nullptr; }
  T* operator[](size_t index) const { return GetAt(index); }
  // Deletes every element (in list order) and empties the list.
  void DeleteAll() {
    std::vector<T*> doomed;
    doomed.swap(items_);
    for (T* item : doomed) delete item;
  }
  typename std::vector<T*>::const_iterator begin() const { return items_.begin(); }
  typename std::vector<T*>::const_iterator end() const { return items_.end(); }

 protected:
  std::vector<T*> items_;
};

template <class T>
class TPropertyArray : public TArray<T>, public CPersistent, public IResettable {
 public:
  // Makes a new item for one stored element (the element's bag is given); null skips it.
  using Factory = std::function<T*(PropertyBag&)>;

  TPropertyArray() = default;
  TPropertyArray(TPropertyArray&&) noexcept = default;
  TPropertyArray& operator=(TPropertyArray&&) noexcept = default;

  void Clear() { this->DeleteAll(); }
  void Reset() override { this->DeleteAll(); }

  // One child element `name` per item. Save: unless saving of the list is disabled, every
  // item whose own saving is not disabled persists into a new child (which inherits the
  // bag's no-save flag). Load: unless loading of the list is disabled, every child `name`
  // in document order gives a new item (factory, else T's default constructor) that loads
  // itself, takes the bag's no-save flag as its save-disabled flag and is appended; loading
  // appends to what the list holds. Nothing happens when the bag refers to no node.
  void PersistItems(PropertyBag& bag, const std::u16string& name, bool save, const Factory& factory = nullptr) {
    if (!bag.IsValid()) return;
    if (save) {
      if (IsSaveDisabled()) return;
      for (T* item : this->items_) {
        if (item->IsSaveDisabled()) continue;
        CPropertyBag child(bag, name, true, bag.GetNoSave());
        item->Persist(child, true);
      }
      return;
    }
    if (IsLoadDisabled()) return;
    for (const PersistentItem& element : bag.GetChildren(name)) {
      CPropertyBag child(element, false);
      T* item = factory ? factory(child) : MakeDefault();
      if (!item) continue;
      item->Persist(child, false);
      item->SetSaveDisabled(bag.GetNoSave());
      this->Append(item);
    }
  }

  // Variant items as the JSON array `name`: saving (unless disabled) creates the array, also
  // for an empty list, and writes each item in order (an item without a JSON form adds no
  // element); loading (unless disabled) appends one item per array element in order (a
  // member that is not an array gives none).
  void PersistArray(PropertyBag& bag, const std::u16string& name, bool save) {
    static_assert(std::is_base_of_v<CPropertyVariant, T>, "JSON arrays hold variant items");
    if (!bag.IsValid()) return;
    if (save) {
      if (IsSaveDisabled()) return;
      CPropertyBag array(PersistentItem{bag.GetAdapter(), bag.GetNode()}, 0, name, true, bag.GetNoSave());
      if (!array.IsValid()) return;
      CPropertyArrayElement writer(PersistentItem{array.GetAdapter(), array.GetNode()});
      for (T* item : this->items_)
        if (!item->IsSaveDisabled()) item->Persist(writer, true);
      return;
    }
    if (IsLoadDisabled()) return;
    CPropertyBag array(bag, name, false, bag.GetNoSave());
    if (!array.IsValid() || !array.GetAdapter()) return;
    int64_t size = array.GetAdapter()->GetArraySize();
    for (int64_t i = 0; i < size; ++i) {
      PersistentNode node = array.GetAdapter()->GetItem(static_cast<size_t>(i));
      if (!node.IsValid()) continue;
      CPropertyBag element(PersistentItem{node.GetWrapper(), node}, bag.GetNoSave());
      T* item = new T();
      item->Persist(element, false);
      item->SetSaveDisabled(bag.GetNoSave());
      this->Append(item);
    }
  }

 private:
  static T* MakeDefault() {
    if constexpr (std::is_default_constructible_v<T>) {
      return new T();
    } else {
      return nullptr;
    }
  }
};

template <class T>
class TPhoneAwarePropertyArray : public TPropertyArray<T>, public CPhoneAwareClass {
 public:
  explicit TPhoneAwarePropertyArray(CPhone* phone) : CPhoneAwareClass(phone) {}

  // Items made with the owning phone.
  typename TPropertyArray<T>::Factory PhoneFactory() const {
    CPhone* phone = GetPhone();
    return [phone](PropertyBag&) -> T* { return new T(phone); };
  }
  void PersistItems(PropertyBag& bag, const std::u16string& name, bool save) {
    TPropertyArray<T>::PersistItems(bag, name, save, PhoneFactory());
  }
  using TPropertyArray<T>::PersistItems;
};
