// The values of one header in message order, each a lazily parsed category object.
// SipMessage creates a container the first time a header is accessed, from its raw values.
// One thread per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <sanitizer/asan_interface.h>

#include "sip/base/Data.h"

namespace sip {

// Text of a received header value inside the message's copy of the wire bytes; a value
// built from it refers to that text until it is changed or copied.
struct WireText {
  std::string_view text;
};

// One raw header value: a view into the message's wire text, or (for values added by the
// stack, unfolded lines and the like) its own copy.
class RawValue {
 public:
  RawValue() = default;
  explicit RawValue(std::string_view wire) : view_(wire) {}
  explicit RawValue(Data&& own) : own_(std::make_unique<Data>(std::move(own))), view_(own_->view()) {}
  RawValue(const RawValue& o) : own_(o.own_ ? std::make_unique<Data>(*o.own_) : nullptr), view_(own_ ? own_->view() : o.view_) {}
  RawValue& operator=(const RawValue& o) {
    if (this != &o) *this = RawValue(o);
    return *this;
  }
  RawValue(RawValue&&) noexcept = default;
  RawValue& operator=(RawValue&&) noexcept = default;

  std::string_view view() const { return view_; }
  bool isOwned() const { return own_ != nullptr; }
  Data takeOwned() { return own_ ? std::move(*own_) : Data(view_); }

 private:
  std::unique_ptr<Data> own_;
  std::string_view view_;
};

// Raw values of one header in message order. Most headers carry one or two values, which
// are held in place; only further values go to the heap.
class RawValues {
 public:
  void emplace_wire(const char* p, size_t n) { push(RawValue(std::string_view(p, n))); }
  void push_back(Data&& d) { push(RawValue(std::move(d))); }
  void reserve(size_t n) { if (n > 1) rest_.reserve(n - 1); }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const RawValue& operator[](size_t i) const { return i == 0 ? first_ : rest_[i - 1]; }
  RawValue& operator[](size_t i) { return i == 0 ? first_ : rest_[i - 1]; }
  void clear() {
    first_ = RawValue();
    rest_.clear();
    count_ = 0;
  }
  std::vector<Data> toVector() const {
    std::vector<Data> out;
    out.reserve(count_);
    for (size_t i = 0; i < count_; ++i) out.emplace_back((*this)[i].view());
    return out;
  }

 private:
  void push(RawValue&& v) {
    if (count_++ == 0) first_ = std::move(v);
    else rest_.push_back(std::move(v));
  }
  RawValue first_;
  boost::container::small_vector<RawValue, 1> rest_;
  size_t count_ = 0;
};

// Appends "name: value\r\n" with one size change of out and plain copies: the encoder
// writes a line per header value.
inline void appendHeaderLine(std::string& out, std::string_view name, std::string_view value) {
  const size_t at = out.size();
  out.resize(at + name.size() + value.size() + 4);
  char* w = out.data() + at;
  std::memcpy(w, name.data(), name.size());
  w += name.size();
  w[0] = ':';
  w[1] = ' ';
  w += 2;
  if (!value.empty()) std::memcpy(w, value.data(), value.size());
  w += value.size();
  w[0] = '\r';
  w[1] = '\n';
}

class ContainerRoom;

class ParserContainerBase {
 public:
  virtual ~ParserContainerBase() = default;
  virtual std::unique_ptr<ParserContainerBase> clone() const = 0;
  virtual size_t size() const = 0;
  // Text of value i: as received when unchanged, else as written from its fields.
  virtual Data valueText(size_t i) const = 0;
  // One "Name: value" line per value.
  virtual void encode(std::ostream& os, const Data& name) const = 0;
  // Same lines, appended to out.
  virtual void encodeTo(std::string& out, const Data& name) const = 0;
  // Appends a value from raw text (parsed when read).
  virtual void pushRaw(Data&& raw) = 0;

  // Largest container a message places in its own room (ContainerRoom): a table pointer, the
  // value storage and one value of the largest common type (NameAddr), since nearly every
  // header the stack reads carries one value. Larger ones go to the heap.
  static constexpr size_t kInlineSize = 544;
  // A copy in room when it fits there (taken: its octets), else on the heap (taken: 0).
  virtual ParserContainerBase* cloneIn(ContainerRoom& room, size_t& taken) const = 0;
};

// Room for a message's containers, handed out in order of first typed access: a message
// reads a handful of its headers, so only those take room and the rest of the message stays
// small. Never handed out twice while the message lives (so a container replaced or reset
// is poisoned under ASan, not reused); once full, containers go to the heap.
class ContainerRoom {
 public:
  static constexpr size_t kSize = 3072;
  ContainerRoom() { ASAN_POISON_MEMORY_REGION(bytes_, kSize); }
  ContainerRoom(const ContainerRoom&) = delete;
  ContainerRoom& operator=(const ContainerRoom&) = delete;
  ~ContainerRoom() { ASAN_UNPOISON_MEMORY_REGION(bytes_, kSize); }

  // n octets aligned for any value, or nullptr when the room is full.
  void* take(size_t n) {
    n = (n + kAlign - 1) & ~(kAlign - 1);
    if (n > kSize - used_) return nullptr;
    void* p = bytes_ + used_;
    used_ += n;
    ASAN_UNPOISON_MEMORY_REGION(p, n);
    return p;
  }
  // Gives back n octets at p, taken by take() for a container whose construction failed;
  // they are taken again only when they were the last ones taken.
  void give(void* p, size_t n) {
    n = (n + kAlign - 1) & ~(kAlign - 1);
    ASAN_POISON_MEMORY_REGION(p, n);
    if (static_cast<unsigned char*>(p) + n == bytes_ + used_) used_ -= n;
  }
  // Every container in the room is gone: the whole room may be taken again.
  void clear() {
    ASAN_POISON_MEMORY_REGION(bytes_, kSize);
    used_ = 0;
  }
  size_t used() const { return used_; }

 private:
  static constexpr size_t kAlign = alignof(std::max_align_t);
  size_t used_ = 0;
  // Left uninitialised: a message touches only the part its containers take.
  alignas(std::max_align_t) unsigned char bytes_[kSize];
};

// Holds one container of any value type: in the message's room when it fits there, else on
// the heap. Not movable: callers keep references to containers, and a message never moves
// its slots.
class InlineContainer {
 public:
  InlineContainer() = default;
  InlineContainer(const InlineContainer&) = delete;
  InlineContainer& operator=(const InlineContainer&) = delete;
  ~InlineContainer() { reset(); }

  template <class C, class... Args>
  C& emplace(ContainerRoom& room, Args&&... args) {
    reset();
    void* at = nullptr;
    if constexpr (fits<C>()) at = room.take(sizeof(C));
    C* c;
    if (at != nullptr) {
      try {
        c = new (at) C(std::forward<Args>(args)...);
      } catch (...) {
        room.give(at, sizeof(C));
        throw;
      }
      size_ = sizeof(C);
    } else {
      c = new C(std::forward<Args>(args)...);
    }
    p_ = c;
    return *c;
  }
  void cloneFrom(const InlineContainer& o, ContainerRoom& room) {
    reset();
    if (o.p_ == nullptr) return;
    // Where the copy lands depends on this room alone: the original may sit on the heap
    // because its own room was taken by containers since removed.
    p_ = o.p_->cloneIn(room, size_);
  }
  void reset() noexcept {
    if (p_ == nullptr) return;
    if (size_ == 0) {
      delete p_;
    } else {
      p_->~ParserContainerBase();
      // The room is not reachable from here; poisoning the octets is all giving back does.
      ASAN_POISON_MEMORY_REGION(static_cast<void*>(p_), size_);
    }
    p_ = nullptr;
    size_ = 0;
  }
  ParserContainerBase* operator->() const { return p_; }
  ParserContainerBase& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool inRoom() const { return p_ != nullptr && size_ != 0; }

  template <class C>
  static constexpr bool fits() {
    return sizeof(C) <= ParserContainerBase::kInlineSize && alignof(C) <= alignof(std::max_align_t);
  }

 private:
  ParserContainerBase* p_ = nullptr;
  size_t size_ = 0;  // octets taken in a room; 0: on the heap
};

template <class T>
class ParserContainer : public ParserContainerBase {
 public:
  using value_type = T;
  // One value in place: nearly every header carries one, and further values move to the heap
  // as a vector's would. Iterators are random access.
  using Storage = boost::container::small_vector<T, 1>;
  using iterator = typename Storage::iterator;
  using const_iterator = typename Storage::const_iterator;

  ParserContainer() = default;
  explicit ParserContainer(RawValues&& raw) {
    values_.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i].isOwned()) values_.emplace_back(raw[i].takeOwned());
      else values_.emplace_back(WireText{raw[i].view()});
    }
    raw.clear();
  }

  std::unique_ptr<ParserContainerBase> clone() const override { return std::make_unique<ParserContainer>(*this); }
  size_t size() const override { return values_.size(); }
  Data valueText(size_t i) const override { return i < values_.size() ? values_[i].valueText() : Data(); }
  void encode(std::ostream& os, const Data& name) const override {
    for (const auto& v : values_) {
      os << name << ": ";
      v.encode(os);
      os << "\r\n";
    }
  }

  void encodeTo(std::string& out, const Data& name) const override {
    for (const auto& v : values_) {
      if (v.unchanged()) {
        appendHeaderLine(out, name.view(), v.raw());
        continue;
      }
      out.append(name.data(), name.size());
      out.append(": ", 2);
      v.encodeTo(out);
      out.append("\r\n", 2);
    }
  }

  void pushRaw(Data&& raw) override { values_.emplace_back(std::move(raw)); }
  ParserContainerBase* cloneIn(ContainerRoom& room, size_t& taken) const override {
    taken = 0;
    void* at = nullptr;
    if constexpr (InlineContainer::fits<ParserContainer>()) at = room.take(sizeof(ParserContainer));
    if (at == nullptr) return new ParserContainer(*this);
    try {
      new (at) ParserContainer(*this);
    } catch (...) {
      room.give(at, sizeof(ParserContainer));
      throw;
    }
    taken = sizeof(ParserContainer);
    return static_cast<ParserContainer*>(at);
  }

  bool empty() const { return values_.empty(); }
  T& front() { return values_.front(); }
  const T& front() const { return values_.front(); }
  T& back() { return values_.back(); }
  const T& back() const { return values_.back(); }
  T& operator[](size_t i) { return values_[i]; }
  const T& operator[](size_t i) const { return values_[i]; }
  iterator begin() { return values_.begin(); }
  iterator end() { return values_.end(); }
  const_iterator begin() const { return values_.begin(); }
  const_iterator end() const { return values_.end(); }
  void push_back(const T& v) { values_.push_back(v); }
  void push_front(const T& v) { values_.insert(values_.begin(), v); }
  void pop_front() { if (!values_.empty()) values_.erase(values_.begin()); }
  void pop_back() { if (!values_.empty()) values_.pop_back(); }
  iterator erase(iterator it) { return values_.erase(it); }
  void clear() { values_.clear(); }

 private:
  Storage values_;
};

}  // namespace sip
