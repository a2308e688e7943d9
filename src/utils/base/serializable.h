// Records bound to JSON: a record derives from Serializable and holds DataProperty fields,
// each knowing its member name, whether it is written always or only after a change, and an
// optional default that stands in for a value that cannot be read. The transcription
// service's records use it to build request bodies and read replies. Not thread-safe: a
// record belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/base/exception.h"
#include "utils/base/json.h"

namespace qtx::utils {

class SerializePropertyException : public ExceptionBase {
 public:
  SerializePropertyException(const std::string& key, const std::string& reason)
      : ExceptionBase("Failed to serialize property : key = " + key + "; reason = " + reason) {}
};

class DeserializePropertyException : public ExceptionBase {
 public:
  DeserializePropertyException(const std::string& key, const std::string& reason)
      : ExceptionBase("Failed to deserialize property : key = " + key + "; reason = " + reason) {}
};

class Serializable {
 public:
  virtual ~Serializable() = default;
  // Writes the record's properties as members of `object`.
  virtual void Serialize(JSON& object) = 0;
  // Reads the record's properties from `value`.
  virtual void Deserialize(const JSON& value) = 0;
  virtual void OnBeforeSerialize() {}
  virtual void OnAfterDeserialize() {}
};

namespace detail {
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
}  // namespace detail

template <typename T>
class DataProperty {
 public:
  explicit DataProperty(std::string key, bool always = false, std::optional<T> defaultValue = std::nullopt)
      : key_(std::move(key)), defaultValue_(std::move(defaultValue)), always_(always) {}
  // With an initial value, marked changed.
  DataProperty(std::string key, std::in_place_t, T initial, bool always = false,
               std::optional<T> defaultValue = std::nullopt)
      : key_(std::move(key)), value_(std::move(initial)), defaultValue_(std::move(defaultValue)), changed_(true),
        always_(always) {}
  virtual ~DataProperty() = default;
  DataProperty(const DataProperty&) = default;
  DataProperty(DataProperty&&) noexcept = default;
  DataProperty& operator=(const DataProperty&) = default;
  DataProperty& operator=(DataProperty&&) noexcept = default;

  const std::string& Key() const { return key_; }
  bool IsSet() const { return value_.has_value(); }
  // Only when IsSet().
  const T& Value() const { return *value_; }
  const std::optional<T>& Optional() const { return value_; }
  T& MutableValue() {
    changed_ = true;
    if (!value_) value_.emplace();
    return *value_;
  }
  void Set(T value) {
    value_ = std::move(value);
    changed_ = true;
  }
  bool IsChanged() const { return changed_; }
  bool IsAlways() const { return always_; }

  void Serialize(JSON& object) {
    if (!ShouldWrite()) return;
    try {
      Write(object, *value_);
    } catch (const SerializePropertyException&) {
      throw;
    } catch (const ExceptionBase& e) {
      throw SerializePropertyException(key_, e.what());
    }
    changed_ = false;
  }

  void Deserialize(const JSON& parent) {
    if constexpr (std::is_base_of_v<Serializable, T>) {
      const JSON member = Member(parent);
      changed_ = true;
      if (!value_) value_.emplace();
      try {
        value_->Deserialize(member);
      } catch (const ExceptionBase& e) {
        throw DeserializePropertyException(key_, e.what());
      }
    } else if constexpr (detail::IsVector<T>::value) {
      const JSON member = Member(parent);
      T list;
      try {
        const size_t n = member.Size();
        for (size_t i = 0; i < n; ++i) {
          typename T::value_type element{};
          if constexpr (std::is_same_v<typename T::value_type, std::string>) {
            element = member.At(i).GetString();
          } else {
            element.Deserialize(member.At(i));
          }
          list.push_back(std::move(element));
        }
      } catch (const ExceptionBase& e) {
        throw DeserializePropertyException(key_, e.what());
      }
      value_ = std::move(list);
      changed_ = true;
    } else {
      try {
        const JSON node = key_.empty() ? parent : parent.Get(key_);
        value_ = ReadScalar(node);
      } catch (const ExceptionBase& e) {
        if (!defaultValue_) throw DeserializePropertyException(key_, e.what());
        value_ = defaultValue_;
      }
      changed_ = true;
    }
  }

 protected:
  bool ShouldWrite() const { return value_.has_value() && (always_ || changed_); }
  void MarkWritten() { changed_ = false; }
  void Assign(T value) {
    value_ = std::move(value);
    changed_ = true;
  }
  const std::optional<T>& Default() const { return defaultValue_; }

 private:
  // Nested records and lists take a missing member as a failure whatever the default.
  JSON Member(const JSON& parent) const {
    try {
      return parent.Get(key_);
    } catch (const ExceptionBase& e) {
      throw DeserializePropertyException(key_, e.what());
    }
  }

  static T ReadScalar(const JSON& node) {
    if constexpr (std::is_same_v<T, std::string>) {
      return node.GetString();
    } else if constexpr (std::is_same_v<T, bool>) {
      return node.GetBool();
    } else {
      static_assert(std::is_same_v<T, int64_t>, "DataProperty: unsupported value type");
      return node.GetInt();
    }
  }

  void Write(JSON& object, T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      object.SetString(key_, value);
    } else if constexpr (std::is_same_v<T, bool>) {
      object.SetBool(key_, value);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      object.SetInt(key_, value);
    } else if constexpr (std::is_base_of_v<Serializable, T>) {
      JSON member = object.AddObject(key_);
      value.Serialize(member);
    } else if constexpr (detail::IsVector<T>::value) {
      JSON array = object.AddArray(key_);
      uint64_t index = 0;
      for (auto& element : value) {
        if constexpr (std::is_same_v<typename T::value_type, std::string>) {
          array.InsertString(index++, element);
        } else {
          JSON item = array.AppendObject();
          element.Serialize(item);
        }
      }
    } else {
      static_assert(sizeof(T) == 0, "DataProperty: unsupported value type");
    }
  }

  std::string key_;                // the JSON member name; empty: the value itself
  std::optional<T> value_;         // unset until assigned or read
  std::optional<T> defaultValue_;  // stands in for an unreadable value; never written
  bool changed_ = false;           // assigned or read since the last write
  bool always_ = false;            // written whenever set, changed or not
};

// The text table of an enumeration: specialise Entries() for each E, in table order.
template <typename E, E Zero>
struct TextEnumConverter {
  static const std::vector<std::pair<const char*, E>>& Entries();
};

// An enumeration stored as its text.
template <typename E, typename Converter = TextEnumConverter<E, static_cast<E>(0)>>
class DataPropertyTextEnum : public DataProperty<E> {
 public:
  using DataProperty<E>::DataProperty;

  void Serialize(JSON& object) {
    if (!this->ShouldWrite()) return;
    const char* text = nullptr;
    for (const auto& entry : Converter::Entries()) {
      if (entry.second == this->Value()) {
        text = entry.first;
        break;
      }
    }
    if (text == nullptr) throw SerializePropertyException(this->Key(), "Failed convert enum value to string.");
    try {
      object.SetString(this->Key(), text);
    } catch (const ExceptionBase& e) {
      throw SerializePropertyException(this->Key(), e.what());
    }
    this->MarkWritten();
  }

  void Deserialize(const JSON& parent) {
    try {
      const JSON node = this->Key().empty() ? parent : parent.Get(this->Key());
      const std::string text = node.GetString();
      for (const auto& entry : Converter::Entries()) {
        if (text == entry.first) {
          this->Assign(entry.second);
          return;
        }
      }
      throw ExceptionBase("Failed to convert string value to enum");
    } catch (const ExceptionBase& e) {
      if (!this->Default()) throw DeserializePropertyException(this->Key(), e.what());
      this->Assign(*this->Default());
    }
  }
};

}  // namespace qtx::utils
