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

  // A message keeps its containers in place (InlineContainer) instead of allocating them:
  // room for a table pointer, the value storage and one value of the largest common type
  // (NameAddr), since nearly every header the stack reads carries one value.
  static constexpr size_t kInlineSize = 544;
  virtual ParserContainerBase* cloneInto(void* storage) const = 0;
};

// Holds one container of any value type, in place when it fits (every standard header type
// does), else on the heap. Not movable: callers keep references to containers, and a
// message never moves its slots.
class InlineContainer {
 public:
  InlineContainer() = default;
  InlineContainer(const InlineContainer&) = delete;
  InlineContainer& operator=(const InlineContainer&) = delete;
  ~InlineContainer() { reset(); }

  template <class C, class... Args>
  C& emplace(Args&&... args) {
    reset();
    C* c;
    if constexpr (fits<C>()) {
      c = new (storage_) C(std::forward<Args>(args)...);
    } else {
      c = new C(std::forward<Args>(args)...);
      onHeap_ = true;
    }
    p_ = c;
    return *c;
  }
  void cloneFrom(const InlineContainer& o) {
    reset();
    if (o.p_ == nullptr) return;
    if (o.onHeap_) {
      p_ = o.p_->clone().release();
      onHeap_ = true;
    } else {
      p_ = o.p_->cloneInto(storage_);
    }
  }
  void reset() noexcept {
    if (p_ == nullptr) return;
    if (onHeap_) delete p_;
    else p_->~ParserContainerBase();
    p_ = nullptr;
    onHeap_ = false;
  }
  ParserContainerBase* operator->() const { return p_; }
  ParserContainerBase& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  template <class C>
  static constexpr bool fits() {
    return sizeof(C) <= ParserContainerBase::kInlineSize && alignof(C) <= alignof(std::max_align_t);
  }

 private:
  alignas(std::max_align_t) unsigned char storage_[ParserContainerBase::kInlineSize];
  ParserContainerBase* p_ = nullptr;
  bool onHeap_ = false;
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
  ParserContainerBase* cloneInto(void* storage) const override { return new (storage) ParserContainer(*this); }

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
