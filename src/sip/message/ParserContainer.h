// The values of one header in message order, each a lazily parsed category object.
// SipMessage creates a container the first time a header is accessed, from its raw values.
// One thread per object.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sip/base/Data.h"

namespace sip {

// Raw values of one header in message order. Most headers carry one value, which is held
// in place; only further values take a vector.
class RawValues {
 public:
  void emplace_back(const char* p, size_t n) {
    if (count_++ == 0) first_ = Data(p, n);
    else rest_.emplace_back(p, n);
  }
  void push_back(Data&& d) {
    if (count_++ == 0) first_ = std::move(d);
    else rest_.push_back(std::move(d));
  }
  void reserve(size_t n) { if (n > 1) rest_.reserve(n - 1); }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Data& operator[](size_t i) const { return i == 0 ? first_ : rest_[i - 1]; }
  Data& operator[](size_t i) { return i == 0 ? first_ : rest_[i - 1]; }
  const Data& front() const { return first_; }
  void clear() {
    first_.clear();
    rest_.clear();
    count_ = 0;
  }
  std::vector<Data> toVector() const {
    std::vector<Data> out;
    out.reserve(count_);
    for (size_t i = 0; i < count_; ++i) out.push_back((*this)[i]);
    return out;
  }

 private:
  Data first_;
  std::vector<Data> rest_;
  size_t count_ = 0;
};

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
};

template <class T>
class ParserContainer : public ParserContainerBase {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  ParserContainer() = default;
  explicit ParserContainer(RawValues&& raw) {
    values_.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) values_.emplace_back(std::move(raw[i]));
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
      out.append(name.data(), name.size());
      out.append(": ", 2);
      v.encodeTo(out);
      out.append("\r\n", 2);
    }
  }

  void pushRaw(Data&& raw) override { values_.emplace_back(std::move(raw)); }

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
  std::vector<T> values_;
};

}  // namespace sip
