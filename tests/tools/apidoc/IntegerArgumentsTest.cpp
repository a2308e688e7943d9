// Every integer argument the API reference lists goes through the one reader of the API
// objects' dispatch: each method declares the integer arguments its reference text names, and
// each declared argument, and each settable integer property that declares its range, refuses
// one past the range with the range, and passes both bounds on to the method or setter. Walked
// from the reference's own tables (tools/apidoc) and the class descriptors, so a method or
// property added to them is walked too.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ApiReference.h"
#include "app/framework/APIObject.h"
#include "app/framework/TextConvert.h"

namespace {

// The places (from 0) of the integer arguments an argument text names: "name, host (strings),
// limit, mode (integers: 0 none, 1 simple), callback (object)" gives {2, 3}. A name without a
// type of its own takes the next one written.
std::vector<size_t> IntegerPlaces(const std::string& text) {
  std::vector<std::string> parts(1);
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  std::vector<size_t> places, untyped;
  for (size_t i = 0; i < parts.size() && !text.empty(); ++i) {
    untyped.push_back(i);
    const size_t open = parts[i].find('(');
    if (open == std::string::npos) continue;
    if (parts[i].compare(open + 1, 7, "integer") == 0) places.insert(places.end(), untyped.begin(), untyped.end());
    untyped.clear();
  }
  return places;
}

// An object of the class that is none of its kinds: the dispatch reads what it is given, and a
// method or setter that the reader lets through finds no object of its own and does nothing.
class StandIn : public CAPIObject {
 public:
  explicit StandIn(CAPIClass* apiClass) : CAPIObject(apiClass) {}
};

// The values one past each end of a range, then the ends themselves.
struct Edges {
  std::vector<CVariant> past, ends;
};
Edges EdgesOf(const CIntegerRange& range) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const auto number = [](uint64_t n) {
    return n <= kMax ? CVariant::FromLong(static_cast<int64_t>(n)) : CVariant::FromSize(n);
  };
  Edges e;
  // Below -2^63 and above 2^64 - 1 only a real reaches the reader.
  e.past.push_back(range.low > kMin ? CVariant::FromLong(range.low - 1) : CVariant::FromDouble(-9223372036854777856.0));
  e.past.push_back(range.high < std::numeric_limits<uint64_t>::max() ? number(range.high + 1)
                                                                       : CVariant::FromDouble(18446744073709551616.0));
  e.ends = {CVariant::FromLong(range.low), number(range.high)};
  return e;
}

std::string Shown(const CVariant& v) { return U16ToUTF8(v.ToString()); }

TEST(ApiIntegers, EveryIntegerArgumentOfTheReferenceIsReadAtItsRangeBeforeTheMethod) {
  int walked = 0;
  for (const apidoc::ClassDoc& doc : apidoc::Classes()) {
    CAPIClass* descriptor = doc.descriptor();
    ASSERT_NE(descriptor, nullptr) << doc.title;
    StandIn object(descriptor);
    for (const apidoc::MethodDoc& method : doc.methods) {
      const std::string where = std::string(doc.title) + " " + U16ToUTF8(method.name);
      const IMethodBase* found = descriptor->FindMethod(method.name);
      if (!found) continue;  // apidoc itself refuses a table that names none
      std::vector<size_t> declared;
      for (const CIntegerArgument& integer : found->IntegerArguments()) declared.push_back(integer.index);
      EXPECT_EQ(declared, IntegerPlaces(method.arguments)) << where << ": \"" << method.arguments << "\"";
      for (const CIntegerArgument& integer : found->IntegerArguments()) {
        const Edges edges = EdgesOf(integer.range);
        const std::string refusal =
            "argument " + std::to_string(integer.index + 1) + " must be " + U16ToUTF8(integer.range.Text());
        const auto call = [&](const CVariant& value) {
          std::vector<CVariant> arguments(integer.index + 2);
          arguments[integer.index] = value;
          TAPIMethodContext context(nullptr, std::move(arguments));
          const bool called = object.CallMethod(method.name, context);
          return std::make_pair(called, context.argumentRefused ? U16ToUTF8(context.errorText) : std::string());
        };
        for (const CVariant& value : edges.past)
          EXPECT_EQ(call(value), std::make_pair(false, refusal)) << where << " given " << Shown(value);
        for (const CVariant& value : edges.ends)
          EXPECT_EQ(call(value).second, "") << where << " given " << Shown(value);
        ++walked;
      }
    }
  }
  EXPECT_GT(walked, 0);
}

TEST(ApiIntegers, EverySettableIntegerPropertyOfTheReferenceIsReadAtItsRangeBeforeItsSetter) {
  int walked = 0;
  for (const apidoc::ClassDoc& doc : apidoc::Classes()) {
    CAPIClass* descriptor = doc.descriptor();
    ASSERT_NE(descriptor, nullptr) << doc.title;
    StandIn object(descriptor);
    for (const auto& [name, accessor] : descriptor->GetProperties()) {
      if (!accessor->CanSet()) continue;
      std::string type;
      for (const auto& [typed, text] : doc.types)
        if (typed == name) type = text;
      const bool integer = type.empty() ? accessor->ValueType() == CVariant::LONG || accessor->ValueType() == CVariant::SIZE
                                        : type.rfind("integer", 0) == 0;
      if (!integer) continue;
      const std::string where = std::string(doc.title) + " " + U16ToUTF8(name);
      const auto set = [&](const CVariant& value) {
        TAPISetterContext context(nullptr, value);
        const bool set = object.SetProperty(name, context);
        return std::make_pair(set, U16ToUTF8(context.errorText));
      };
      // Those whose setters read the value themselves check it there, not walked here.
      const CIntegerRange* range = accessor->IntegerRange();
      if (!range) continue;
      const std::string refusal = "the value must be " + U16ToUTF8(range->Text());
      const Edges edges = EdgesOf(*range);
      for (const CVariant& value : edges.past)
        EXPECT_EQ(set(value), std::make_pair(false, refusal)) << where << " given " << Shown(value);
      for (const CVariant& value : edges.ends) EXPECT_NE(set(value).second, refusal) << where << " given " << Shown(value);
      ++walked;
    }
  }
  EXPECT_GT(walked, 0);
}

// The reader's own edges: whole reals read as their numbers, a fraction and a real past 64
// bits refused, anything that is no number left to the conversion that reads it.
TEST(ApiIntegers, TheReaderTakesWholeNumbersWithinTheRangeAndLeavesOtherTypesAlone) {
  const CIntegerRange int32 = CIntegerRange::Of<int32_t>();
  struct Row {
    CVariant value;
    bool takes;
  };
  const Row rows[] = {
      {CVariant::FromLong(2147483647), true},       {CVariant::FromLong(2147483648), false},
      {CVariant::FromLong(-2147483648LL), true},    {CVariant::FromLong(-2147483649LL), false},
      {CVariant::FromSize(1ULL << 63), false},      {CVariant::FromDouble(5.0), true},
      {CVariant::FromDouble(5.5), false},           {CVariant::FromDouble(4294967301.0), false},
      {CVariant::FromDouble(1e300), false},         {CVariant(u"12"), true},
      {CVariant::FromBool(true), true},             {CVariant(), true},
  };
  for (const Row& row : rows) EXPECT_EQ(int32.Takes(row.value), row.takes) << Shown(row.value);
  EXPECT_TRUE(CIntegerRange::Of<uint64_t>().Takes(CVariant::FromSize(~0ULL)));
  EXPECT_FALSE(CIntegerRange::Of<uint64_t>().Takes(CVariant::FromLong(-1)));
  EXPECT_EQ(U16ToUTF8(CIntegerRange::Of<uint32_t>().Text()), "a whole number from 0 to 4294967295");
}

}  // namespace
