// The reflective API class model: CAPIClass (constants, property accessors and methods of
// one API class, built once by the class's class function), the accessor and method
// templates, and the getter, setter and method call contexts with their result codes.
// Built and used on the application thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/framework/IntegerRange.h"
#include "app/framework/PropertyEnum.h"
#include "app/framework/Variant.h"

class IAPIObjectBase;
class IAPIProviderBase;

// Method result codes shared by every API method.
enum eAPIResult_tag : int {
  eAPIResultSuccess = 0,
  eAPIResultTooFewArguments = 2,
  eAPIResultWrongArgument = 3,
};

struct TAPIGetterContext {
  explicit TAPIGetterContext(IAPIProviderBase* p) : provider(p) {}
  std::u16string errorText;
  IAPIProviderBase* provider;
  CVariant result;
};

struct TAPISetterContext {
  TAPISetterContext(IAPIProviderBase* p, const CVariant& v) : provider(p), value(v) {}
  std::u16string errorText;
  IAPIProviderBase* provider;
  CVariant value;
};

struct TAPIMethodContext {
  // Takes the argument list over; the caller's list is left empty.
  TAPIMethodContext(IAPIProviderBase* p, std::vector<CVariant>& args) : provider(p), arguments(std::move(args)) {
    args.clear();
  }
  TAPIMethodContext(IAPIProviderBase* p, std::vector<CVariant>&& args) : provider(p), arguments(std::move(args)) {}

  // 0 match, 2 fewer than count arguments, 3 a type differs; extra arguments are accepted.
  int CheckArguments(size_t count, std::initializer_list<int32_t> types = {}) const {
    if (arguments.size() < count) return eAPIResultTooFewArguments;
    size_t i = 0;
    for (int32_t t : types) {
      if (i >= count) break;
      if (arguments[i].GetType() != t) return eAPIResultWrongArgument;
      ++i;
    }
    return eAPIResultSuccess;
  }
  // Checks and, on a mismatch, stores the code as the LONG result.
  bool CheckArgumentsOrFail(size_t count, std::initializer_list<int32_t> types = {}) {
    int code = CheckArguments(count, types);
    if (code != eAPIResultSuccess) result = CVariant(code);
    return code == eAPIResultSuccess;
  }
  // Argument index as an index into a list: a number past 32 bits, or a negative one, is past
  // every list (the highest index, which none reaches), where its low bits named an item.
  uint32_t IndexArgument(size_t index) const {
    const uint64_t n = index < arguments.size() ? AsWholeNumber(arguments[index]).GetNumber() : ~uint64_t{0};
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
  }
  // Argument index (the caller checked there are that many) as an integer of type T. A number
  // past T's range (2^32+5 for a 32-bit one) or a real with a fraction refuses the call: the
  // method goes no further and its caller is told the range, where the low bits were taken
  // for another number. A value that is no number reads as it always did (a text as 0).
  template <class T>
  bool IntegerArgument(size_t index, T& value) {
    if (index >= arguments.size() || !TakeIntegerArgument({index, CIntegerRange::Of<T>()})) return false;
    value = static_cast<T>(arguments[index].GetLong());
    return true;
  }
  // The one reader of a method's integer arguments, run by the method's dispatch for those its
  // class declared, before the method: one past its range refuses the call with the range
  // ("argument 2 must be a whole number from ..."); one within it reaches the method as a
  // number (a whole real as its integer). Absent arguments are left to the method.
  bool TakeIntegerArgument(const CIntegerArgument& integer) {
    if (integer.index >= arguments.size()) return true;
    CVariant& value = arguments[integer.index];
    if (!integer.range.Takes(value)) {
      const std::string position = std::to_string(integer.index + 1);
      errorText = u"argument " + std::u16string(position.begin(), position.end()) + u" must be " + integer.range.Text();
      argumentRefused = true;
      return false;
    }
    value = AsWholeNumber(value);
    return true;
  }

  // A method whose work is long may answer after it returned, when the caller can wait
  // for that: AnswerLater hands it the one call that answers (application thread, once),
  // and the caller answers nothing now. Empty where the result is needed at once (the
  // method then sets result as usual).
  using LaterAnswer = std::function<void(const CVariant& result)>;
  bool CanAnswerLater() const { return static_cast<bool>(answerLater_); }
  LaterAnswer AnswerLater() {
    LaterAnswer answer = answerLater_ ? answerLater_() : LaterAnswer();
    answeredLater = static_cast<bool>(answer);
    return answer;
  }
  // Where the method's own job that ends its later work goes (any thread may hand it over):
  // it runs once on the application thread, inside a wait for one of the caller's callbacks
  // too, so that the later answer is never held behind that callback. Empty: the job goes to
  // the application thread's scheduler as any other.
  using LaterJob = std::function<void(std::function<void()>)>;
  const LaterJob& LaterJobs() const { return laterJobs_; }
  void OfferLaterAnswer(std::function<LaterAnswer()> offer, LaterJob jobs = {}) {
    answerLater_ = std::move(offer);
    laterJobs_ = std::move(jobs);
  }

  std::u16string errorText;
  // Set when the consumer may not make this call now (a bound reached): a remote client is
  // answered with an error of this text instead of the result.
  std::u16string refusal;
  IAPIProviderBase* provider;
  CVariant result;
  std::vector<CVariant> arguments;
  bool answeredLater = false;  // the method took AnswerLater: result is not the answer
  bool argumentRefused = false;  // an argument was refused (IntegerArgument): the call failed

 private:
  std::function<LaterAnswer()> answerLater_;
  LaterJob laterJobs_;
};

// The one reader of an integer property's value, run by the property's dispatch for those
// whose class declared a range: refuses, with the range as the reason, a client's number past
// it; true (the value a number, a whole real as its integer) when it may be set.
inline bool TakeIntegerValue(TAPISetterContext& context, const CIntegerRange& range) {
  if (range.Takes(context.value)) {
    context.value = AsWholeNumber(context.value);
    return true;
  }
  context.errorText = u"the value must be " + range.Text();
  return false;
}

class IAccessorBase {
 public:
  virtual ~IAccessorBase() = default;
  virtual bool HasModifiable() const = 0;
  virtual IModifiable* GetModifiable(IAPIObjectBase* object) const = 0;
  virtual bool Get(IAPIObjectBase* object, TAPIGetterContext& context) const = 0;
  virtual bool Set(IAPIObjectBase* object, TAPISetterContext& context) const = 0;
  // What the API reference (tools/apidoc) tells of the property without an object at hand:
  // whether a read or a write can succeed at all, and the CVariant type of the value when the
  // accessor fixes it (EMPTY when only the getter decides, at run time).
  virtual bool CanGet() const { return true; }
  virtual bool CanSet() const { return true; }
  virtual int32_t ValueType() const { return CVariant::EMPTY; }
  // The range an integer property takes, read before its setter (TakeIntegerValue); null for
  // another property.
  const CIntegerRange* IntegerRange() const { return hasRange_ ? &range_ : nullptr; }
  void SetIntegerRange(const CIntegerRange& range) {
    range_ = range;
    hasRange_ = true;
  }

 private:
  CIntegerRange range_{0, 0};
  bool hasRange_ = false;
};

class IMethodBase {
 public:
  virtual ~IMethodBase() = default;
  virtual bool Call(IAPIObjectBase* object, TAPIMethodContext& context) const = 0;
  // The integer arguments, read before the method runs (TakeIntegerArgument).
  const std::vector<CIntegerArgument>& IntegerArguments() const { return integers_; }
  void SetIntegerArguments(std::vector<CIntegerArgument> integers) { integers_ = std::move(integers); }

 private:
  std::vector<CIntegerArgument> integers_;
};

class CAPIClass {
 public:
  explicit CAPIClass(uint64_t typeKey) : typeKey_(typeKey) {}
  virtual ~CAPIClass() = default;
  CAPIClass(const CAPIClass&) = delete;
  CAPIClass& operator=(const CAPIClass&) = delete;

  void AddConstant(const std::u16string& name, const CVariant& value) { constants_.emplace_back(name, value); }
  // An existing entry of exactly that name stays; the descriptor owns the accessor either way.
  void AddProperty(const std::u16string& name, IAccessorBase* accessor) {
    std::unique_ptr<IAccessorBase> owned(accessor);
    properties_.emplace(name, std::move(owned));
  }
  // An integer property whose setter reads the value itself declares the range it takes.
  void AddProperty(const std::u16string& name, IAccessorBase* accessor, const CIntegerRange& range) {
    if (accessor) accessor->SetIntegerRange(range);
    AddProperty(name, accessor);
  }
  // integers: each integer argument's place and range (IntegerAt, IndexAt); a method with one
  // must declare it, so that no value past its range reaches the method.
  void AddMethod(const std::u16string& name, IMethodBase* method, std::vector<CIntegerArgument> integers = {}) {
    std::unique_ptr<IMethodBase> owned(method);
    if (method) method->SetIntegerArguments(std::move(integers));
    methods_.emplace(name, std::move(owned));
  }

  uint64_t GetTypeKey() const { return typeKey_; }
  const std::vector<std::pair<std::u16string, CVariant>>& GetConstants() const { return constants_; }
  const std::map<std::u16string, std::unique_ptr<IAccessorBase>>& GetProperties() const { return properties_; }
  const std::map<std::u16string, std::unique_ptr<IMethodBase>>& GetMethods() const { return methods_; }
  const IAccessorBase* FindProperty(const std::u16string& name) const {
    auto it = properties_.find(name);
    return it == properties_.end() ? nullptr : it->second.get();
  }
  const IMethodBase* FindMethod(const std::u16string& name) const {
    auto it = methods_.find(name);
    return it == methods_.end() ? nullptr : it->second.get();
  }

 private:
  uint64_t typeKey_;  // hash of the type identity of a pointer to the described class
  std::vector<std::pair<std::u16string, CVariant>> constants_;
  std::map<std::u16string, std::unique_ptr<IAccessorBase>> properties_;
  std::map<std::u16string, std::unique_ptr<IMethodBase>> methods_;
};

// The key a class function is called with: the same for every instance of C.
template <class C>
uint64_t APITypeKey() {
  return static_cast<uint64_t>(typeid(C*).hash_code());
}

namespace accessor_detail {

template <class M, class = void>
struct HasToVariant : std::false_type {};
template <class M>
struct HasToVariant<M, std::void_t<decltype(std::declval<const M&>().ToVariant())>> : std::true_type {};

template <class M>
CVariant ToVariant(const M& m) {
  if constexpr (HasToVariant<M>::value) {
    return m.ToVariant();
  } else if constexpr (std::is_same_v<M, bool>) {
    return CVariant::FromBool(m);
  } else if constexpr (std::is_same_v<M, std::u16string>) {
    return CVariant(m);
  } else if constexpr (std::is_same_v<M, double>) {
    return CVariant::FromDouble(m);
  } else if constexpr (std::is_enum_v<M>) {
    return CVariant::FromLong(static_cast<int64_t>(static_cast<std::underlying_type_t<M>>(m)));
  } else if constexpr (std::is_integral_v<M> && std::is_unsigned_v<M>) {
    return CVariant::FromSize(static_cast<uint64_t>(m));
  } else {
    static_assert(std::is_integral_v<M>, "unsupported member type");
    return CVariant::FromLong(static_cast<int64_t>(m));
  }
}

// No member type looks at the value's type code: each reads the part it needs.
template <class M>
M FromVariant(const CVariant& v) {
  if constexpr (std::is_constructible_v<M, const CVariant&> && !std::is_arithmetic_v<M> &&
                !std::is_same_v<M, std::u16string>) {
    return M(v);
  } else if constexpr (std::is_same_v<M, bool>) {
    return v.GetNumber() != 0;
  } else if constexpr (std::is_same_v<M, std::u16string>) {
    return v.GetText();
  } else if constexpr (std::is_same_v<M, double>) {
    return v.GetDouble();
  } else if constexpr (std::is_enum_v<M>) {
    return static_cast<M>(static_cast<uint32_t>(v.GetNumber()));
  } else {
    static_assert(std::is_integral_v<M>, "unsupported member type");
    return static_cast<M>(v.GetNumber());
  }
}

// A member whose values are the numbers of a table (a text enum): it takes no other.
template <class M, class = void>
struct TakesTableNumbers : std::false_type {};
template <class M>
struct TakesTableNumbers<M, std::void_t<decltype(M::TakesNumber(std::declval<const CVariant&>()))>> : std::true_type {};

// The integer type a member holds (an integer property's or its own), when it holds one.
template <class M, class = void>
struct IntegerOf {
  static constexpr bool value = std::is_integral_v<M> && !std::is_same_v<M, bool>;
  using type = M;
};
template <class M>
struct IntegerOf<M, std::void_t<typename M::Integer>> {
  static constexpr bool value = true;
  using type = typename M::Integer;
};

// The CVariant type ToVariant gives a member of type M; a property type is asked through a
// default value of its own, EMPTY when it has none.
template <class M>
int32_t VariantTypeOf() {
  if constexpr (HasToVariant<M>::value) {
    if constexpr (std::is_default_constructible_v<M>) {
      return M().ToVariant().GetType();
    } else {
      return CVariant::EMPTY;
    }
  } else if constexpr (std::is_same_v<M, bool>) {
    return CVariant::BOOLEAN;
  } else if constexpr (std::is_same_v<M, std::u16string>) {
    return CVariant::STRING;
  } else if constexpr (std::is_same_v<M, double>) {
    return CVariant::DOUBLE;
  } else if constexpr (std::is_integral_v<M> && std::is_unsigned_v<M>) {
    return CVariant::SIZE;
  } else {
    return CVariant::LONG;
  }
}

}  // namespace accessor_detail

enum eAccessorAccess_tag : uint32_t { eAccessReadWrite = 0, eAccessReadOnly = 1, eAccessWriteOnly = 2 };

template <class C, class M>
class CAccessorBasic final : public IAccessorBase {
 public:
  explicit CAccessorBasic(M C::*member, uint32_t access = eAccessReadWrite) : member_(member), access_(access) {
    // Past the member's range a number would be stored as its low bits, another number.
    if constexpr (accessor_detail::IntegerOf<M>::value)
      SetIntegerRange(CIntegerRange::Of<typename accessor_detail::IntegerOf<M>::type>());
  }

  bool HasModifiable() const override { return kHasModifiable; }
  IModifiable* GetModifiable(IAPIObjectBase* object) const override {
    C* c = dynamic_cast<C*>(object);
    if (!c) return nullptr;
    if constexpr (kHasModifiable) {
      return static_cast<IModifiable*>(&(c->*member_));
    } else {
      return nullptr;
    }
  }
  bool Get(IAPIObjectBase* object, TAPIGetterContext& context) const override {
    if (access_ == eAccessWriteOnly) return false;
    C* c = dynamic_cast<C*>(object);
    if (!c) return false;
    context.result = accessor_detail::ToVariant(c->*member_);
    return true;
  }
  bool Set(IAPIObjectBase* object, TAPISetterContext& context) const override {
    if (access_ == eAccessReadOnly) return false;
    if constexpr (accessor_detail::TakesTableNumbers<M>::value) {
      // A number outside the table would be stored with an empty text, read as the default.
      if (!M::TakesNumber(context.value)) {
        context.errorText = M::NumbersText();
        return false;
      }
    }
    M temporary = accessor_detail::FromVariant<M>(context.value);
    C* c = dynamic_cast<C*>(object);
    if (!c) return false;
    c->*member_ = temporary;  // a property's assignment marks it modified
    // The value as the member took it ("abc" on an integer is 0, 5 on a text ""), for the
    // caller's answer: told the value given, a client would take it as stored.
    if (access_ != eAccessWriteOnly) context.value = accessor_detail::ToVariant(c->*member_);
    return true;
  }
  bool CanGet() const override { return access_ != eAccessWriteOnly; }
  bool CanSet() const override { return access_ != eAccessReadOnly; }
  int32_t ValueType() const override { return accessor_detail::VariantTypeOf<M>(); }

 private:
  static constexpr bool kHasModifiable = std::is_base_of_v<IModifiable, M>;
  M C::*member_;
  uint32_t access_;
};

template <class C>
class CAccessorCustom final : public IAccessorBase {
 public:
  using Getter = std::function<bool(C&, TAPIGetterContext&)>;
  using Setter = std::function<bool(C&, TAPISetterContext&)>;
  // valueType: the CVariant type the getter always gives, for the reference; EMPTY when it varies.
  CAccessorCustom(Getter getter, Setter setter, int32_t valueType = CVariant::EMPTY)
      : getter_(std::move(getter)), setter_(std::move(setter)), valueType_(valueType) {}

  bool HasModifiable() const override { return false; }
  IModifiable* GetModifiable(IAPIObjectBase*) const override { return nullptr; }
  bool Get(IAPIObjectBase* object, TAPIGetterContext& context) const override {
    C* c = dynamic_cast<C*>(object);
    if (!c || !getter_) return false;
    return getter_(*c, context);
  }
  bool Set(IAPIObjectBase* object, TAPISetterContext& context) const override {
    C* c = dynamic_cast<C*>(object);
    if (!c || !setter_) return false;
    return setter_(*c, context);
  }
  bool CanGet() const override { return static_cast<bool>(getter_); }
  bool CanSet() const override { return static_cast<bool>(setter_); }
  int32_t ValueType() const override { return valueType_; }

 private:
  Getter getter_;
  Setter setter_;
  int32_t valueType_;
};

// An accessor whose setter takes an integer of T: the dispatch reads the value at T's range
// first (TakeIntegerValue), so that the setter never sees a number past it.
template <class T>
IAccessorBase* TakingIntegers(IAccessorBase* accessor) {
  accessor->SetIntegerRange(CIntegerRange::Of<T>());
  return accessor;
}

// A read-only property whose value read(object) computes (any type a CVariant is made from).
template <class C, class F>
IAccessorBase* NewReadOnlyAccessor(F read) {
  return new CAccessorCustom<C>(
      [read = std::move(read)](C& object, TAPIGetterContext& context) {
        context.result = read(object);
        return true;
      },
      nullptr);
}

template <class C>
class CMethod final : public IMethodBase {
 public:
  using Callable = std::function<void(C&, TAPIMethodContext&)>;
  explicit CMethod(Callable callable) : callable_(std::move(callable)) {}
  template <class B, std::enable_if_t<std::is_base_of_v<B, C>, int> = 0>
  explicit CMethod(void (B::*member)(TAPIMethodContext&))
      : callable_([member](C& c, TAPIMethodContext& ctx) { (c.*member)(ctx); }) {}

  // True says only that the method ran; its outcome is in context.result. False also where it
  // refused an argument, with the reason in context.errorText.
  bool Call(IAPIObjectBase* object, TAPIMethodContext& context) const override {
    C* c = dynamic_cast<C*>(object);
    if (!c || !callable_) return false;
    callable_(*c, context);
    return !context.argumentRefused;
  }

 private:
  Callable callable_;
};
