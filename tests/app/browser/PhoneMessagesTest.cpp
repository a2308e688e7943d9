// Message arguments between the phone and the shell: the conversion tables both ways through
// the GVariant tuple a WebKit user message carries.
#include <gtest/gtest.h>

#include "app/browser/PhoneMessages.h"

namespace browser {
namespace {

// Sends a list and reads it back as the other side does.
std::vector<CVariant> RoundTrip(const std::vector<CVariant>& arguments) {
  GVariant* tuple = ArgumentsToTuple(arguments);
  if (!tuple) return {CVariant::FromLong(-999)};
  g_variant_ref_sink(tuple);
  std::vector<CVariant> back = TupleToArguments(tuple);
  g_variant_unref(tuple);
  return back;
}

TEST(PhoneMessagesTest, SendingTable) {
  GVariant* tuple = ArgumentsToTuple({CVariant::FromLong(0x1'0000'0005LL), CVariant::FromSize(0xFFFF'FFFFULL),
                                      CVariant(std::u16string(u"ab\0cd", 5)), CVariant::FromBool(true),
                                      CVariant::FromDouble(2.5), CVariant(u"")});
  ASSERT_NE(tuple, nullptr);
  g_variant_ref_sink(tuple);
  gchar* text = g_variant_print(tuple, TRUE);
  // LONG and SIZE keep their low 32 bits; a string ends at its first NUL.
  EXPECT_STREQ(text, "(5, -1, 'ab', true, 2.5, '')");
  g_free(text);
  g_variant_unref(tuple);
}

TEST(PhoneMessagesTest, EmptyPointerAndScriptValuesRefuseTheSend) {
  const CVariant refused[] = {CVariant(), CVariant::FromPointer(&refused), CVariant::ScriptHandle(7)};
  for (const CVariant& value : refused) {
    SCOPED_TRACE(value.GetType());
    EXPECT_EQ(ArgumentsToTuple({CVariant(u"x"), value, CVariant::FromLong(1)}), nullptr);
  }
}

TEST(PhoneMessagesTest, ReceivingTableAndTheEndAtAnUnknownEntry) {
  struct Row {
    const char* tuple;     // GVariant text form
    const char* expected;  // types and values read back
  };
  const Row rows[] = {
      {"()", ""},
      {"(int32 7, 'x', true)", "L7 Sx B1"},
      {"(int32 1, 2.5, 'after')", "L1"},  // a DOUBLE in the middle ends the list
      {"(2.5,)", ""},
      {"('a', byte 3, 'b')", "Sa"},
      {"('a', @ai [1], 'b')", "Sa"},
      {"(int64 5, 'b')", ""},
      {"(false, 'ü')", "B0 Sü"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tuple);
    GError* error = nullptr;
    GVariant* tuple = g_variant_parse(nullptr, row.tuple, nullptr, nullptr, &error);
    ASSERT_NE(tuple, nullptr) << (error ? error->message : "");
    std::string seen;
    for (const CVariant& v : TupleToArguments(tuple)) {
      if (!seen.empty()) seen += " ";
      switch (v.GetType()) {
        case CVariant::LONG: seen += "L" + std::to_string(v.GetLong()); break;
        case CVariant::BOOLEAN: seen += std::string("B") + (v.GetBool() ? "1" : "0"); break;
        case CVariant::STRING: {
          seen += "S";
          for (char16_t c : v.GetText()) {
            if (c < 0x80)
              seen += static_cast<char>(c);
            else
              seen += "\xc3\xbc";
          }
          break;
        }
        default: seen += "?"; break;
      }
    }
    EXPECT_EQ(seen, row.expected);
    g_variant_unref(tuple);
  }
  EXPECT_TRUE(TupleToArguments(nullptr).empty());
  GVariant* notTuple = g_variant_ref_sink(g_variant_new_int32(3));
  EXPECT_TRUE(TupleToArguments(notTuple).empty());
  g_variant_unref(notTuple);
}

TEST(PhoneMessagesTest, ADoubleSentInTheMiddleArrivesAsTheEndOfTheList) {
  std::vector<CVariant> back = RoundTrip({CVariant(u"a"), CVariant::FromDouble(1.5), CVariant(u"b")});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].GetText(), u"a");
  back = RoundTrip({CVariant::FromSize(1ULL << 32 | 9), CVariant::FromBool(false)});
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].GetType(), CVariant::LONG);
  EXPECT_EQ(back[0].GetLong(), 9);
  EXPECT_EQ(back[1].GetType(), CVariant::BOOLEAN);
}

}  // namespace
}  // namespace browser
