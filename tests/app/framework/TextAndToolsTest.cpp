// Text conversion tables, numbers and escapes, the tokenizer, time texts and templates,
// variants, reference counting, the log entry, store value conversions and the file,
// digest and password tools.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sstream>

#include "FakeEngine.h"
#include "TestSupport.h"
#include "app/framework/LocalTime.h"
#include "app/framework/ProviderProvisionRequest.h"
#include "app/framework/StoreValues.h"
#include "app/framework/Tools.h"
#include "app/framework/Variant.h"

namespace {

// Checks the framework's value helpers group by group, mostly as tables of input and expected
// output walked by a loop. The engine table and the log target are process-wide, so the tests that
// install an engine set it back to null before they end. The log test follows a line to a sink, to
// the engine or to nowhere, and the digest and password tests work through the table of
// fake_engine. Watched reports its own destruction through a bool, which is how the
// reference-count tests see the moment the last reference goes.
TEST(TextConvert, UnicodeConversionTable) {
  struct Row {
    std::string utf8;
    std::u16string utf16;
  } rows[] = {
      {"", u""},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00e9\u20ac\U0001F600"},
      {"\xC3\x28", u"\uFFFD("},                 // invalid sequence becomes U+FFFD
      {"\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx"},  // an encoded surrogate is malformed UTF-8
      {"\xEF\xBB\xBFz", u"\uFEFFz"},             // a byte order mark is an ordinary character
  };
  for (const Row& r : rows) EXPECT_EQ(ConvertUTF8ToU16(r.utf8), r.utf16) << r.utf8;
  // One, two, three and four bytes for the four characters make 10.
  EXPECT_EQ(U16ToUTF8(u"a\u00e9\u20ac\U0001F600").size(), 10u);
  EXPECT_EQ(U16ToUTF8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");  // lone high surrogate
  // The expected literal is in two pieces because "b" is a hexadecimal digit and would otherwise
  // be read as part of the \xBD escape.
  EXPECT_EQ(U16ToUTF8(std::u16string(1, char16_t(0xDC00)) + u"b"), "\xEF\xBF\xBD" "b");
  std::wstring w = U16ToUTF32(u"a\u00e9\u20ac\U0001F600");
  // Four code points, though the UTF-16 text has five units: the last character is a surrogate
  // pair there and one wchar_t here.
  EXPECT_EQ(w.size(), 4u);
  EXPECT_EQ(w[3], static_cast<wchar_t>(0x1F600));
  EXPECT_EQ(UTF32ToU16(w), u"a\u00e9\u20ac\U0001F600");
  // The last Unicode code point is 0x10FFFF, so this is the first value out of range.
  EXPECT_EQ(ConvertUTF32ToU16(std::wstring(1, static_cast<wchar_t>(0x110000))), u"\uFFFD");
  // Conversion stops at the first NUL even when the string's own length goes further.
  EXPECT_EQ(UTF8ToU16(std::string("ab\0cd", 5)), u"ab");
  EXPECT_EQ(UTF8ToU16(static_cast<const char*>(nullptr)), u"");
  EXPECT_EQ(Utf8ToU16String("ab\0cd", 5), u"ab");
  // The length counts bytes, so 2 takes just the first character and leaves "xyz".
  EXPECT_EQ(Utf8ToU16String("\xC3\xA9xyz", 2), u"\u00e9");
}

TEST(TextConvert, CaseMappingKeepsLengthAndMapsNonAscii) {
  struct Row {
    std::u16string in, lower, upper;
  } rows[] = {
      {u"AbC", u"abc", u"ABC"},
      {u"\u00c9t\u00c9", u"\u00e9t\u00e9", u"\u00c9T\u00c9"},
      {u"\u0391\u03a9", u"\u03b1\u03c9", u"\u0391\u03a9"},
      {u"stra\u00dfe", u"stra\u00dfe", u"STRA\u00dfE"},  // no one-to-many mapping: length stays
      {std::u16string(u"\U0001F600"), std::u16string(u"\U0001F600"), std::u16string(u"\U0001F600")},
  };
  // Each code unit is mapped by itself to one unit, and a surrogate pair has to come through
  // whole.
  for (const Row& r : rows) {
    EXPECT_EQ(U16ToLower(r.in), r.lower);
    EXPECT_EQ(U16ToUpper(r.in), r.upper);
  }
}

TEST(TextConvert, NumbersAndTruthValues) {
  struct BoolRow {
    const char16_t* text;
    bool recognised, value;
  } bools[] = {{u"TRUE", true, true}, {u"Yes", true, true}, {u"ON", true, true}, {u"1", true, true},
               {u"off", true, false}, {u"0", true, false}, {u"No", true, false}, {u" true", false, false},
               {u"y", false, false},  {u"2", false, false}, {u"", false, false}};
  for (const BoolRow& r : bools) {
    ParsedBool p = U16ParseBool(r.text);
    EXPECT_EQ(p.recognised, r.recognised) << U16ToUTF8(r.text);
    // The value means something only when the text was recognised. Case is ignored, but a leading
    // blank is not skipped, unlike in U16ToInt.
    if (p.recognised) {
      EXPECT_EQ(p.value, r.value);
    }
  }
  // Leading blanks are skipped and reading stops at the first character that is no digit; the
  // second argument is the answer when there is no number.
  EXPECT_EQ(U16ToInt(u"  42abc", -1), 42);
  EXPECT_EQ(U16ToInt(u"abc", -1), -1);
  // 4294967297 is 2^32 + 1: it fits in 64 bits and is then cut to its low 32 bits, leaving 1.
  EXPECT_EQ(U16ToInt(u"4294967297", -1), 1);
  // Too large even for 64 bits, so the fallback is returned instead of a cut-off value.
  EXPECT_EQ(U16ToInt(u"99999999999999999999", -1), -1);
  EXPECT_TRUE(U16ParseInt64(u"-9223372036854775808").ok);
  // One more than the largest signed 64-bit value, while the smallest one above is still accepted.
  EXPECT_FALSE(U16ParseInt64(u"9223372036854775808").ok);
  EXPECT_EQ(Int64ToU16(-5), u"-5");
}

TEST(TextConvert, HexAndPercentEscapes) {
  EXPECT_EQ(U16ToHex(u"Hi"), u"4869");
  EXPECT_EQ(U16ToHex(u"\u00e9"), u"c3a9");
  EXPECT_EQ(U16FromHex(u"4869"), u"Hi");
  // Digits are taken in pairs, and a last single digit becomes a byte of its own: "41" and "4"
  // give 41 04.
  EXPECT_EQ(U16HexToBytes(u"414"), std::string("\x41\x04", 2));
  EXPECT_EQ(U16HexToBytes(u"zz41"), "\x41");  // not hexadecimal: no byte, no exception
  // "/" and "," stay as they are but "~" is escaped, so this encoder suits whole paths and not a
  // single component that may contain a slash.
  EXPECT_EQ(U16URLEncode(u"a b/c,d~"), u"a%20b/c,d%7E");
  EXPECT_EQ(U16URLEncode(u"\u00e9"), u"%C3%A9");
  struct Row {
    const char16_t* in;
    std::u16string out;
  } decode[] = {
      {u"a%20b", u"a b"},         {u"100%", u"100"},         {u"%4", u""},
      {u"%C3%A9", u"\u00e9"},     {u"%e2%82%ac!", u"\u20ac!"}, {u"%C3", u"\uFFFD"},
      {u"%G1x", u"%G1x"},         {u"\u00e9%20", u"\u00e9 "}, {u"%F0%9F%98%80", u"\U0001F600"},
  };
  // Escapes are gathered as bytes and then read as UTF-8, so three escapes can make one character
  // and a lone C3 makes U+FFFD. An escape cut off by the end of the text is dropped, whereas one
  // with a wrong digit, such as %G1, stays as text.
  for (const Row& r : decode) EXPECT_EQ(U16URLDecode(r.in), r.out) << U16ToUTF8(r.in);
  EXPECT_EQ(U16URLDecode(U16URLEncode(u"p\u00e4ss w\u20acrd/&?")), u"p\u00e4ss w\u20acrd/&?");
}

TEST(TextConvert, ReplaceStartsWithAndTokenizer) {
  std::u16string t = u"aaa";
  // Inserted text is not searched again, or replacing "a" by "aa" would never end: three letters
  // become six.
  U16ReplaceAll(t, u"a", u"aa");
  EXPECT_EQ(t, u"aaaaaa");
  U16ReplaceAll(t, u"", u"x");  // an empty search text replaces nothing
  EXPECT_EQ(t, u"aaaaaa");
  EXPECT_EQ(U16SlashToUnderscore(u"a/b/c"), u"a_b_c");
  EXPECT_TRUE(U16StartsWith(u"abc", u""));
  EXPECT_FALSE(U16StartsWith(u"ab", u"abc"));

  CStringTokenizer commas(u"a,,b", u",", 0);
  EXPECT_EQ(commas.CountTokens(), 3u);
  EXPECT_EQ(commas.NextToken(), u"a");
  // Two delimiters in a row enclose an empty token, which is counted and returned.
  EXPECT_EQ(commas.NextToken(), u"");
  EXPECT_EQ(commas.NextToken(), u"b");
  EXPECT_FALSE(commas.HasMoreTokens());
  // With 1 as the last argument the comma and the blank act as one delimiter, so no empty token
  // appears between them.
  CStringTokenizer seq(u"a, b", u", ", 1);
  EXPECT_EQ(seq.NextToken(), u"a");
  // Looking at the remaining text does not consume it: the next token is still "b".
  EXPECT_EQ(seq.GetRemaining(), u"b");
  EXPECT_EQ(seq.NextToken(), u"b");
  CStringTokenizer none(u"x", u"", 0);
  EXPECT_EQ(none.NextToken(), u"x");
  EXPECT_FALSE(none.HasMoreTokens());
}

TEST(LocalTime, TemplatesTextsAndDurations) {
  using namespace boost::posix_time;
  // Single-digit month, day, minute and second, so that missing zero padding would show.
  ptime t(boost::gregorian::date(2024, 3, 5), hours(14) + minutes(7) + seconds(9));
  EXPECT_EQ(FormatTimeTemplate(t, u"logfile_{YYYY}-{MM}-{DD}_{HH}-{NN}-{SS}.txt"), u"logfile_2024-03-05_14-07-09.txt");
  // A placeholder is replaced wherever it occurs, while unknown names and lower-case ones are left
  // in the text.
  EXPECT_EQ(FormatTimeTemplate(t, u"{YY}{YY} {X} {yyyy}"), u"2424 {X} {yyyy}");
  EXPECT_EQ(FormatTimeTemplate(ptime(boost::gregorian::date(2005, 1, 2)), u"{YY}"), u"05");
  EXPECT_EQ(ToU16(t), u"2024-Mar-05 14:07:09");
  EXPECT_EQ(ParseTime(ToU16(t)), t);
  ptime start(boost::gregorian::date(2024, 3, 5), hours(10));
  ptime end = start + minutes(1) + seconds(59) + milliseconds(900);
  // 119.9 seconds are cut to 119, not rounded to 120. The reverse order gives -119, so the cut is
  // towards zero.
  EXPECT_EQ(DurationSeconds(start, end), 119);
  EXPECT_EQ(DurationSeconds(end, start), -119);
  // The text form keeps the fraction that DurationSeconds drops, with six digits.
  EXPECT_EQ(FormatDuration(start, end), u"00:01:59.900000");
  // A start in the future counts as no time elapsed, never as a negative number.
  EXPECT_EQ(ElapsedMilliseconds(GetLocalTimeNow() + seconds(10)), 0);
  EXPECT_GE(ElapsedMilliseconds(GetLocalTimeNow() - milliseconds(1500)), 1500);
  // Adding to an infinite time leaves it infinite, so it can serve as a "not yet" value in sums
  // without a check first.
  EXPECT_TRUE((ptime(boost::date_time::neg_infin) + hours(1)).is_special());
}

TEST(Variant, TextFormAndEquality) {
  EXPECT_EQ(CVariant().ToString(), u"(EMPTY)");
  EXPECT_EQ(CVariant::FromLong(-5).ToString(), u"(LONG)-5");
  EXPECT_EQ(CVariant::FromDouble(1.5).ToString(), u"(DOUBLE)1.500000");
  EXPECT_EQ(CVariant(u"x").ToString(), u"(STRING)x");
  // A type number outside the enumeration still yields a text.
  EXPECT_EQ(CVariant::Make(static_cast<CVariant::Type>(9), 0).ToString(), u"(UNKNOWN)");
  CVariant empty;
  // An empty variant equals nothing, not even itself, so emptiness cannot be tested by comparing.
  EXPECT_FALSE(empty == empty);
  // Booleans compare by truth, so 1 and 7 are equal; different types are unequal even when both
  // hold zero.
  EXPECT_TRUE(CVariant::Make(CVariant::BOOLEAN, 1) == CVariant::Make(CVariant::BOOLEAN, 7));
  EXPECT_FALSE(CVariant::FromBool(false) == CVariant::FromLong(0));
  EXPECT_FALSE(CVariant::FromDouble(NAN) == CVariant::FromDouble(NAN));
  EXPECT_TRUE(CVariant::FromDouble(0.0) == CVariant::FromDouble(-0.0));
}

// Derives from IVariantAPIObjectBase as well, so that a CVariant can hold it.
struct Watched : TRefCount, IVariantAPIObjectBase {
  explicit Watched(bool* gone) : gone_(gone) {}
  ~Watched() override { *gone_ = true; }
  bool* gone_;
};

TEST(RefCount, CountedPointersAndWeakPointers) {
  bool gone = false;
  auto* w = new Watched(&gone);
  {
    // Were a reference taken here, the count would go from 0 to 1 and back at the end of the
    // block, deleting an object nobody had yet claimed. Weak pointers and variants follow the same
    // rule.
    TRefCountPtr<Watched> unborn(w);  // count 0: holds nothing
    EXPECT_FALSE(unborn.IsHeld());
    TWeakPtr<Watched> weakUnborn(w);
    EXPECT_FALSE(weakUnborn.IsAlive());
    EXPECT_FALSE(weakUnborn.Lock());
    CVariant v(w);
    EXPECT_FALSE(v.GetObject().IsHeld());
    CVariant copy(v);
    EXPECT_FALSE(copy.GetObject().IsHeld());
  }
  EXPECT_FALSE(gone);
  // The first real reference; from here on the pointers below can hold the object.
  EXPECT_EQ(w->AddRef(), 1);
  TWeakPtr<Watched> weak(w);
  TWeakPtr<Watched> weak2(weak);
  EXPECT_TRUE(w->AddWeakObserver(&weak));  // the same observer twice
  {
    TRefCountPtr<Watched> p(w);
    EXPECT_EQ(w->GetRefCount(), 2);
    // A move hands over the reference, so the count stays at 2 and the source is left holding
    // nothing.
    TRefCountPtr<Watched> moved(std::move(p));
    EXPECT_FALSE(p.IsHeld());
    EXPECT_EQ(w->GetRefCount(), 2);
    // Self-assignment must not lose or add a reference.
    moved = moved;
    EXPECT_EQ(w->GetRefCount(), 2);
    // Lock gives a counted pointer of its own: the first reference, moved and locked make 3.
    TRefCountPtr<Watched> locked = weak.Lock();
    EXPECT_EQ(w->GetRefCount(), 3);
  }
  EXPECT_EQ(w->GetRefCount(), 1);
  EXPECT_EQ(w->Release(), 0);
  EXPECT_TRUE(gone);
  // Destruction reaches every weak pointer, the copied one too. Only they may be asked now, since
  // w dangles.
  EXPECT_FALSE(weak.IsAlive());
  EXPECT_FALSE(weak2.IsAlive());
  EXPECT_FALSE(weak.Lock());
}

TEST(AppLog, LevelsSinkAndEngineEntry) {
  // Static, so the lambda below can use it without a capture.
  static std::vector<std::string> engineLines;
  FrameworkEngineTable table;
  table.writeLog = [](int level, const char* category, const char*, int, const char* text) {
    engineLines.push_back(std::to_string(level) + category + text);
    return 0;
  };
  // The table is a local variable, so the engine must be set back to null before this function
  // returns.
  SetFrameworkEngine(&table);
  {
    LogCapture capture(eLogLevelInfo);
    LogApp("f", 1, eLogLevelDebug, u"dropped");
    LogApp("f", 1, eLogLevelInfo, u"info");
    LogApp("f", 1, eLogLevelError, u"error ", u"\u00e9");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "error \xC3\xA9");
    EXPECT_EQ(lines[1].category, "V:APP");
    // A target with a sink keeps its lines to itself; the engine sees none of them.
    EXPECT_TRUE(engineLines.empty());
  }
  // A target without a sink passes its lines to the engine, and its level still filters them
  // first.
  auto target = std::make_shared<AppLogTarget>();
  target->level = eLogLevelWarning;
  SetAppLogTarget(target);
  LogApp("f", 1, eLogLevelWarning, u"to engine");
  LogApp("f", 1, eLogLevelInfo, u"too detailed");
  ASSERT_EQ(engineLines.size(), 1u);
  // Level 3 is a warning, followed by the category and the text, joined by the fake writeLog.
  EXPECT_EQ(engineLines[0], "3V:APPto engine");
  SetFrameworkEngine(nullptr);
  // With neither sink nor engine the line is lost without an error, and the same holds below with
  // no target at all.
  LogApp("f", 1, eLogLevelError, u"dropped silently");
  SetAppLogTarget(nullptr);
  LogApp("f", 1, eLogLevelError, u"no logger");
  EXPECT_EQ(engineLines.size(), 1u);
  EXPECT_EQ(Concat(u"n=", 0u), u"n=0");
  EXPECT_EQ(Concat(-5, u"x", std::u16string()), u"-5x");
}

TEST(AppLog, VectorRemoveReleasesOnePerEntry) {
  bool gone = false;
  auto* w = new Watched(&gone);
  w->AddRef();
  std::vector<TRefCountPtr<TRefCount>> list;
  list.emplace_back(w);
  list.emplace_back(w);
  EXPECT_EQ(w->GetRefCount(), 3);
  // Removes every entry that matches, not just the first: both references go and the count falls
  // from 3 to 1. The result says whether anything was removed.
  EXPECT_TRUE(VectorRemove(list, w));
  EXPECT_EQ(w->GetRefCount(), 1);
  EXPECT_FALSE(VectorRemove(list, w));
  w->Release();
  EXPECT_TRUE(gone);
}

TEST(StoreValues, ConversionsTable) {
  // An empty text becomes a null pointer with length 0, and FromXString accepts that form back.
  EXPECT_EQ(ToXString(u"").data, nullptr);
  EXPECT_EQ(ToXString(u"").length, 0u);
  EXPECT_EQ(FromXString(nullptr, 0), u"");
  std::u16string s = u"abc";
  EXPECT_EQ(FromXString(ToXString(s)), u"abc");
  // Values outside the known range become 0 instead of being passed on.
  for (auto [in, out] : {std::pair{0, 0}, {4, 0}, {-1, 0}, {3, 3}}) EXPECT_EQ(ConvertXEnum3(in), out);
  EXPECT_EQ(ConvertXEnum4(4), 4);
  EXPECT_EQ(ConvertXEnum4(5), 0);
  EXPECT_EQ(ConvertXEnumTable4(4), 2);
  // The flag picks between two results for the same input, 3 with it and 1 without; an unknown
  // input gives 0 whatever the flag says.
  EXPECT_EQ(ConvertXEnumWithFlag(2, true), 3);
  EXPECT_EQ(ConvertXEnumWithFlag(2, false), 1);
  EXPECT_EQ(ConvertXEnumWithFlag(4, true), 0);
}

TEST(ProviderProvision, AddressAndEncodedCredentials) {
  EXPECT_EQ(ProviderProvisionRequest(u"", u"", u"", u"https://h/prov").url, u"https://h/prov/1.14");
  // A slash at the end of the address is not doubled when the version is added.
  EXPECT_EQ(ProviderProvisionRequest(u"", u"", u"", u"https://h/prov/").url, u"https://h/prov/1.14");
  EXPECT_EQ(ProviderProvisionRequest(u"", u"", u"", u"").url, u"/1.14");
  // The password holds characters that would end or split a query, such as "&" and "#". They are
  // escaped before they replace the placeholder, and "/" is escaped too, unlike in U16URLEncode.
  ProviderProvisionRequest r(u"x", u"me@home", u"p/w?&#:\u00e9", u"https://h/prov?u=[user]&p=[pass]");
  EXPECT_EQ(r.BuildAddress(), u"https://h/prov?u=me%40home&p=p%2Fw%3F%26%23%3A%C3%A9/1.14");
  ProviderProvisionRequest path(u"x", u"me@home", u"p/w?&#,\u00e9", u"https://h/[user]/[pass]");
  EXPECT_EQ(path.BuildAddress(), u"https://h/me%40home/p%2Fw%3F%26%23%2C%C3%A9/1.14");
}

TEST(Tools, TextAndNumberHelpers) {
  EXPECT_THROW(MulDiv(1, 1, 0), std::domain_error);
  // 65536 * 65536 / 2 is 2^31, one more than an int can hold.
  EXPECT_THROW(MulDiv(65536, 65536, 2), std::overflow_error);
  struct Row {
    int a, b, d, out;
  } rows[] = {{3, 1, 2, 1}, {5, 1, 3, 2}, {4, 1, 3, 1}, {7, 1, 2, 3}, {100, 96, 100, 96}};
  // Rounds to the nearest whole number, with halves going down: 5/3 gives 2, 4/3 gives 1, but 3/2
  // gives 1 and 7/2 gives 3.
  for (const Row& r : rows) EXPECT_EQ(MulDiv(r.a, r.b, r.d), r.out);
  EXPECT_EQ(PickNonEmptyOrAnonymous(u"", u""), u"<anonymous>");
  // This one prefers its second argument, PickFirstNonEmptyOrAnonymous its first.
  EXPECT_EQ(PickNonEmptyOrAnonymous(u"a", u"b"), u"b");
  EXPECT_EQ(PickFirstNonEmptyOrAnonymous(u"a", u"b"), u"a");
  EXPECT_EQ(PickFirstNonEmptyOrAnonymous(u"", u"b"), u"b");
  // The second argument is a set of characters, not a text to look for.
  EXPECT_EQ(RemoveChars(u"+1 (55) 12", u" ()"), u"+15512");
  const unsigned char bytes[] = {10, 255};
  // Two upper-case digits for each byte, so 10 keeps its leading zero; U16ToHex writes lower case.
  EXPECT_EQ(BytesToHex(bytes, 2), u"0AFF");
  EXPECT_LT(GetPerUserPortOffset(), 16384u);
  EXPECT_EQ(GetPerUserPortOffset(), GetPerUserPortOffset());
}

// What String.trim() takes off in the page: ECMAScript's white space and line terminators
// at either end, whatever lies between kept.
TEST(Tools, TrimWhiteSpaceTakesOffWhatThePagesTrimDoes) {
  const struct {
    const char16_t* in;
    const char16_t* out;
  } rows[] = {
      {u" carol ", u"carol"},
      {u"\t\r\n\v\f bob\t", u"bob"},
      {u"\u00A0\u2003\u3000alice\u202F\u205F\u1680", u"alice"},
      {u"\uFEFF100\u2028\u2029", u"100"},
      {u"sip:a b@host", u"sip:a b@host"},
      {u"   ", u""},
      {u"", u""},
      {u"\u200Bx\u200B", u"\u200Bx\u200B"},  // a zero-width space is no white space
  };
  for (const auto& row : rows) EXPECT_EQ(TrimWhiteSpace(row.in), row.out) << U16ToUTF8(row.in);
}

TEST(Tools, FilesAndStreams) {
  TempDir dir;
  EXPECT_TRUE(WriteTextFile(u"x", dir.File("a.txt"), true));
  EXPECT_EQ(ReadBytes(dir.File8("a.txt")), "x\n");
  // The flag adds a line end only where the text lacks one, so writing "x" and "x\n" gives the
  // same file.
  EXPECT_TRUE(WriteTextFile(u"x\n", dir.File("a.txt"), true));
  EXPECT_EQ(ReadBytes(dir.File8("a.txt")), "x\n");
  EXPECT_TRUE(WriteTextFile(u"", dir.File("a.txt"), true));
  EXPECT_EQ(ReadBytes(dir.File8("a.txt")), "");
  {
    LogCapture log;
    // Missing folders are not created; the failure is returned and logged.
    EXPECT_FALSE(WriteTextFile(u"x", dir.File("missing/a.txt"), false));
    EXPECT_TRUE(log.Contains("Could not open file for writing: "));
  }
  WriteBytes(dir.File8("b.txt"), "a\r\nb");
  // The text reader ends the last line with a line feed even if the file does not, and keeps the
  // carriage return.
  EXPECT_EQ(ReadTextFile(dir.File("b.txt")), u"a\r\nb\n");
  EXPECT_EQ(ReadTextFile(dir.File("none.txt")), u"");
  std::vector<char> buffer;
  WriteBytes(dir.File8("empty"), "");
  EXPECT_EQ(ReadFileIntoBuffer(dir.File("empty"), buffer), 0u);
  // A missing file and an empty one both give 0, so the result cannot tell them apart.
  EXPECT_EQ(ReadFileIntoBuffer(dir.File("none"), buffer), 0u);
  // The raw bytes, without the line feed that ReadTextFile adds.
  EXPECT_EQ(ReadFileIntoBuffer(dir.File("b.txt"), buffer), 4u);

  std::istringstream s("0123456789");
  s.seekg(3);
  // Counts from the current position, 10 - 3 = 7, and puts the position back afterwards.
  EXPECT_EQ(GetRemainingSize(s), 7);
  EXPECT_EQ(s.tellg(), 3);
  std::istringstream failed("abc");
  failed.setstate(std::ios::failbit);
  // A stream that has already failed throws, so no false size is returned.
  EXPECT_THROW(GetRemainingSize(failed), std::ios_base::failure);
  EXPECT_GT(GetFreeDiskSpace(dir.File("a.txt")), 0u);
}

TEST(Tools, DigestsUseTheUtf8BytesOfTheText) {
  SetFrameworkEngine(&fake_engine::Table());
  EXPECT_EQ(HashTextHex(u"abc", eDigestMD5), u"900150983CD24FB0D6963F7D28E17F72");
  unsigned char expected[32];
  unsigned int n = 0;
  const char bytes[] = "caf\xC3\xA9 \xE2\x82\xAC";
  // The length leaves out the literal's NUL, and n receives the 20 bytes of a SHA-1 digest, fewer
  // than the buffer holds.
  EVP_Digest(bytes, sizeof bytes - 1, expected, &n, EVP_sha1(), nullptr);
  EXPECT_EQ(HashTextHex(u"caf\u00e9 \u20ac", eDigestSHA1), BytesToHex(expected, n));
  // An unknown digest number gives an empty text, as does a missing engine below; callers must
  // check for it.
  EXPECT_EQ(HashTextHex(u"abc", 9), u"");
  SetFrameworkEngine(nullptr);
  EXPECT_EQ(HashTextHex(u"abc", eDigestMD5), u"");
}

TEST(Tools, PasswordScramblingRoundTripsUnderTheKeySetting) {
  SetFrameworkEngine(&fake_engine::Table());
  EXPECT_EQ(GetPasswordKeyText(), kDefaultPasswordKeyText);
  for (const char16_t* plain : {u"secret", u"p\u00e4ss w\u20acrd \U0001F600", u"0123456789abcdef0123"}) {
    std::u16string scrambled = EncryptPassword(plain);
    ASSERT_FALSE(scrambled.empty());
    // The scrambled text ends with a line feed, which DecryptPassword accepts as it stands.
    EXPECT_EQ(scrambled.back(), u'\n');
    EXPECT_EQ(scrambled.find(plain), std::u16string::npos);
    EXPECT_EQ(DecryptPassword(scrambled, u""), plain);
  }
  // Text that was never scrambled comes back unchanged, so a password typed into the settings by
  // hand still works.
  EXPECT_EQ(DecryptPassword(u"typed in clear", u""), u"typed in clear");
  EXPECT_EQ(EncryptPassword(u""), u"");
  // Files written under the default key stay readable only under that key.
  std::u16string underDefault = EncryptPassword(u"secret");
  SetPasswordKeyText("another_key_of_32_characters_xyz");
  // Only inequality is checked, because what a wrong key produces is not fixed.
  EXPECT_NE(DecryptPassword(underDefault, u""), u"secret");
  // A key passed in takes precedence over the current setting, which is how older text can still
  // be read.
  EXPECT_EQ(DecryptPassword(underDefault, UTF8ToU16(kDefaultPasswordKeyText)), u"secret");
  // The key setting outlives the test, so the default is restored before it ends.
  SetPasswordKeyText("");
  EXPECT_EQ(GetPasswordKeyText(), kDefaultPasswordKeyText);
  SetFrameworkEngine(nullptr);
}

}  // namespace
