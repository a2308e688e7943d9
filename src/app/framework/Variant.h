// CVariant: the tagged value that crosses the UI bindings (property values, method arguments
// and results, event arguments, callbacks, user data). A plain value used on one thread at a
// time; a SCRIPTOBJECT made from a counted API object keeps that object alive.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "app/framework/RefCount.h"

// Root of every API object. Its identity, the number of its SCRIPTOBJECT, is drawn from a
// counter and never given to another object in this run: a client that kept the number of an
// object that ended is told the object is gone, where a newer object made at the same address
// answered to it (a hung-up call's number read, and could hang up, the next call).
class IVariantAPIObjectBase {
 public:
  IVariantAPIObjectBase() : identity_(NextIdentity()) {}
  IVariantAPIObjectBase(const IVariantAPIObjectBase&) : identity_(NextIdentity()) {}
  IVariantAPIObjectBase& operator=(const IVariantAPIObjectBase&) { return *this; }
  virtual ~IVariantAPIObjectBase() = default;
  uint64_t GetVariantIdentity() const { return identity_; }

 private:
  // Any thread: objects are made on the application thread, a few on workers.
  static uint64_t NextIdentity();
  const uint64_t identity_;
};

class CPropertyString;
class CPropertyBoolean;

class CVariant {
 public:
  enum Type : int32_t {
    EMPTY = 0,
    LONG = 1,
    SIZE = 2,
    STRING = 3,
    BOOLEAN = 4,
    POINTER = 5,
    SCRIPTOBJECT = 6,
    DOUBLE = 7,
  };

  CVariant() = default;
  CVariant(const char16_t* text) : text_(text ? text : u""), type_(STRING) {}  // NOLINT
  CVariant(const std::u16string& text) : text_(text), type_(STRING) {}       // NOLINT
  // A result code or any 32-bit number: LONG.
  CVariant(int code) : number_(static_cast<uint64_t>(static_cast<int64_t>(code))), type_(LONG) {}  // NOLINT
  explicit CVariant(const CPropertyString& property);
  explicit CVariant(const CPropertyBoolean& property);

  // An API object that is also counted: identity of its API-object part plus a reference
  // (only when the object is already counted).
  template <class T, std::enable_if_t<std::is_base_of_v<TRefCount, T> &&
                                          std::is_base_of_v<IVariantAPIObjectBase, T>,
                                      int> = 0>
  CVariant(T* object)  // NOLINT
      : type_(SCRIPTOBJECT) {
    if (object) {
      number_ = static_cast<IVariantAPIObjectBase*>(object)->GetVariantIdentity();
      object_ = TRefCountPtr<TRefCount>(static_cast<TRefCount*>(object));
    }
  }

  static CVariant FromLong(int64_t v) { return Make(LONG, static_cast<uint64_t>(v)); }
  static CVariant FromSize(uint64_t v) { return Make(SIZE, v); }
  static CVariant FromBool(bool v) { return Make(BOOLEAN, v ? 1 : 0); }
  static CVariant FromDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return Make(DOUBLE, bits);
  }
  static CVariant FromPointer(const void* p) { return Make(POINTER, reinterpret_cast<uintptr_t>(p)); }
  // A SCRIPTOBJECT that only carries an identity or a provider's script-function handle.
  static CVariant ScriptHandle(uint64_t handle) { return Make(SCRIPTOBJECT, handle); }
  static CVariant Make(Type type, uint64_t number) {
    CVariant v;
    v.type_ = type;
    v.number_ = number;
    return v;
  }

  int32_t GetType() const { return type_; }
  bool IsEmpty() const { return type_ == EMPTY; }
  uint64_t GetNumber() const { return number_; }
  int64_t GetLong() const { return static_cast<int64_t>(number_); }
  uint64_t GetSize() const { return number_; }
  bool GetBool() const { return number_ != 0; }
  double GetDouble() const {
    double d;
    std::memcpy(&d, &number_, sizeof d);
    return d;
  }
  const std::u16string& GetText() const { return text_; }
  const TRefCountPtr<TRefCount>& GetObject() const { return object_; }

  void SetNumber(uint64_t n) { number_ = n; }
  void SetText(const std::u16string& t) { text_ = t; }
  void SetType(int32_t t) { type_ = t; }
  void Clear() { *this = CVariant(); }

  // "(LONG)-5", "(EMPTY)", "(DOUBLE)1.500000", ...
  std::u16string ToString() const;
  // Equal only for the same type between 1 and 7 (two EMPTY values are never equal).
  bool operator==(const CVariant& other) const;
  bool operator!=(const CVariant& other) const { return !(*this == other); }

 private:
  uint64_t number_ = 0;
  std::u16string text_;
  TRefCountPtr<TRefCount> object_;
  int32_t type_ = EMPTY;
};
