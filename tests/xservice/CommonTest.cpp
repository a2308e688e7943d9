// Service layer base: installing the context, reference counts and their finalisation, log
// lines, deferred calls, the text functions and the text scanner.
#include <gtest/gtest.h>

#include <string>

#include "TestContext.h"
#include "xservice/common/Deferred.h"
#include "xservice/common/Log.h"
#include "xservice/common/RefCount.h"
#include "xservice/common/Text.h"
#include "xservice/common/TextScanner.h"

namespace {

using XCommon::XString;

TEST(ServiceContext, SecondInitializeIsRefusedAndTheFirstStays) {
  TestContext first;
  TestContext second;
  ASSERT_EQ(XCommon::Initialize(&first), 0);
  EXPECT_EQ(first.refs, 1);
  EXPECT_EQ(XCommon::Initialize(&second), -2);
  EXPECT_EQ(XCommon::Installed(), &first);
  EXPECT_TRUE(first.Logged('W', "Already initialized"));
  EXPECT_EQ(second.refs, 0);
  XLOG_INFO("after %d", 2);
  EXPECT_TRUE(first.Logged('I', "after 2"));
  EXPECT_TRUE(second.Lines().empty());
  XCommon::Uninitialize(&second);  // not the installed one: no effect
  EXPECT_EQ(XCommon::Installed(), &first);
  XCommon::Uninitialize(&first);
  EXPECT_EQ(XCommon::Installed(), nullptr);
  EXPECT_EQ(first.refs, 0);
  XLOG_ERROR("dropped without a context");
  EXPECT_FALSE(first.Logged('E', "dropped without a context"));
  ASSERT_EQ(XCommon::Initialize(&second), 0);  // a later host installs its own
  XCommon::Uninitialize(&second);
}

TEST(ServiceLog, LevelsAndTheCutAt4095Bytes) {
  InstalledContext installed;
  XLOG_ERROR("e%s", "1");
  XLOG_WARNING("w");
  XLOG_INFO("i");
  XLOG_DEBUG("d");
  std::string longText(5000, 'x');
  XLOG_INFO("%s", longText.c_str());
  auto lines = installed.context.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].level, 'E');
  EXPECT_EQ(lines[0].text, "e1");
  EXPECT_EQ(lines[1].level, 'W');
  EXPECT_EQ(lines[2].level, 'I');
  EXPECT_EQ(lines[3].level, 'D');
  EXPECT_EQ(lines[4].text, std::string(4095, 'x'));
}

// Counts its finalisations and destruction; optionally plays with references while
// being finalised.
struct Probe : XCommonImp::TRefCount<XCommonImp::CRefCount> {
  enum class Inside { kNothing, kAddRelease, kKeep };
  Probe(int* finals, bool* gone, Inside inside) : finals_(finals), gone_(gone), inside_(inside) {}
  ~Probe() override { *gone_ = true; }
  void OnFinalRelease() override {
    ++*finals_;
    if (inside_ == Inside::kAddRelease) {
      AddRef();
      Release();
      EXPECT_FALSE(*gone_);
    } else if (inside_ == Inside::kKeep) {
      AddRef();
    }
  }
  int* finals_;
  bool* gone_;
  Inside inside_;
};

TEST(RefCount, FinalReleaseRunsOnceAndReferencesInsideItDoNotDeleteEarly) {
  InstalledContext installed;
  struct Row {
    Probe::Inside inside;
    bool retainedLine;
  } rows[] = {{Probe::Inside::kNothing, false}, {Probe::Inside::kAddRelease, false}, {Probe::Inside::kKeep, true}};
  for (const Row& r : rows) {
    int finals = 0;
    bool gone = false;
    auto* p = new Probe(&finals, &gone, r.inside);
    EXPECT_EQ(p->AddRef(), 2);
    EXPECT_EQ(p->Release(), 1);
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(finals, 1);
    EXPECT_EQ(installed.context.Logged('D', "Object reference retained after destruction"), r.retainedLine);
    if (r.inside == Probe::Inside::kKeep) {
      EXPECT_FALSE(gone);  // somebody kept a reference: not destroyed under them
      p->Release();        // no second finalisation: the object is already finalised
      EXPECT_EQ(finals, 1);
      EXPECT_TRUE(gone);
    } else {
      EXPECT_TRUE(gone);
    }
  }
}

TEST(RefCount, InternalReferenceKeepsTheMemoryNotTheUse) {
  int finals = 0;
  bool gone = false;
  auto* p = new Probe(&finals, &gone, Probe::Inside::kNothing);
  p->AddInternalRef();
  EXPECT_EQ(p->Release(), 0);
  EXPECT_EQ(finals, 1);  // finalised at once
  EXPECT_FALSE(gone);    // destroyed only when the internal holder lets go
  p->ReleaseInternalRef();
  EXPECT_TRUE(gone);
}

struct Poster {
  void Call() { order.push_back(0); }
  void CallWith(int v) { order.push_back(v); }
  std::vector<int> order;
};

TEST(Deferred, PostedCallsRunInOrderAndCancelledOnesNever) {
  InstalledContext installed;
  Poster poster;
  uint64_t group = 0;
  XCommonImp::NewDeferredGroup(&group);
  EXPECT_NE(group, 0u);
  XCommonImp::PostToContext(group, &poster, &Poster::CallWith, 5);
  XCommonImp::PostToContext(group, &poster, &Poster::Call);
  XCommonImp::PostToContext(group, &poster, &Poster::CallWith, 7);
  EXPECT_TRUE(poster.order.empty());  // only on the application thread
  EXPECT_EQ(installed.context.RunDeferred(), 3);
  EXPECT_EQ(poster.order, (std::vector<int>{5, 0, 7}));

  XCommonImp::PostToContext(group, &poster, &Poster::CallWith, 9);
  uint64_t kept = group;
  XCommonImp::CancelDeferred(&group);  // the record is freed here (LeakSanitizer would say)
  EXPECT_EQ(group, 0u);
  EXPECT_EQ(installed.context.RunDeferred(), 0);
  XCommonImp::CancelDeferred(&group);  // zero handle: nothing
  EXPECT_EQ(poster.order.size(), 3u);
  EXPECT_NE(kept, 0u);
}

TEST(Deferred, WithoutAContextNothingIsPostedOrKept) {
  Poster poster;
  uint64_t group = 7;
  XCommonImp::NewDeferredGroup(&group);
  EXPECT_EQ(group, 0u);
  XCommonImp::PostToContext(group, &poster, &Poster::Call);  // freed at once, never runs
  EXPECT_TRUE(poster.order.empty());
}

bool IsComma(char16_t c) { return c == u','; }

TEST(Text, SplitAtTokens) {
  struct Row {
    std::u16string text;
    std::u16string token;
    bool tokenNull;
    std::u16string rest;
  } rows[] = {
      {u"a,b", u"a", false, u"b"}, {u"abc", u"abc", false, u""}, {u",b", u"", true, u"b"},
      {u"a,", u"a", false, u""},   {u"", u"", true, u""},        {u"a,,c", u"a", false, u",c"},
  };
  for (const Row& r : rows) {
    XString view{r.text.empty() ? nullptr : r.text.data(), static_cast<uint32_t>(r.text.size())};
    XString token = view.SplitAt(IsComma);
    EXPECT_EQ(token.ToU16String(), r.token);
    EXPECT_EQ(token.data == nullptr, r.tokenNull);
    EXPECT_EQ(view.ToU16String(), r.rest);
    if (r.rest.empty()) {
      EXPECT_EQ(view.data, nullptr);
    }
  }
}

TEST(Text, ConversionsAreWholeOrEmpty) {
  const char16_t astral[] = u"a\U0001F600\u00E9";
  std::string utf8 = XCommonImp::ToUTF8(astral, 4);
  EXPECT_EQ(utf8, "a\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(XCommonImp::FromUTF8(utf8.data(), utf8.size()), u"a\U0001F600\u00E9");
  const char16_t loneSurrogate[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(XCommonImp::ToUTF8(loneSurrogate, 3), "");
  EXPECT_EQ(XCommonImp::FromUTF8("ab\xC3", 3), u"");
  EXPECT_EQ(XCommonImp::FromUTF8("\xF4\x90\x80\x80", 4), u"");  // above U+10FFFF
  EXPECT_EQ(XCommonImp::IntToString(-42), "-42");
  EXPECT_EQ(XCommonImp::IntToU16String(2147483647), u"2147483647");
  EXPECT_EQ(XCommonImp::ToStdString("a\0b", 3), std::string("a\0b", 3));
}

TEST(Text, CompareNoCaseFoldsEveryLetter) {
  struct Row {
    std::u16string a, b;
    int sign;
  } rows[] = {
      {u"Ölund", u"öLUND", 0},   {u"Straße", u"STRASSE", 0},
      {u"Иванов", u"иванов", 0}, {u"abc", u"abd", -1},
      {u"b", u"A", 1},           {u"", u"", 0},
  };
  for (const Row& r : rows) {
    XString a{r.a.empty() ? nullptr : r.a.data(), static_cast<uint32_t>(r.a.size())};
    int result = a.CompareNoCase(r.b.data(), static_cast<uint32_t>(r.b.size()));
    EXPECT_EQ((result > 0) - (result < 0), r.sign);
  }
}

// Splits on ';' into tokens, to drive the scanner through its states.
struct Splitter {
  XCommonImp::TextScanner scanner;
  std::vector<std::string> tokens;
  void Collect(signed char c) {
    if (c == ';') {
      scanner.FlushToken([this](const char* bytes, size_t length) { tokens.emplace_back(bytes, length); });
    } else {
      scanner.PushChar(c);
    }
  }
};

TEST(Text, ScannerTokensSpanFeedsAndRuns) {
  Splitter s;
  s.scanner.Init([&s](signed char c) { s.Collect(c); });
  s.scanner.Feed("ab", 2);
  s.scanner.Feed("c;;", 3);  // one token across two feeds, then an empty one
  s.scanner.Feed("x", 0);    // nothing
  std::string big(3000, 'q');
  big += ";";
  s.scanner.Feed(big.data(), big.size());  // a token longer than one run
  ASSERT_EQ(s.tokens.size(), 3u);
  EXPECT_EQ(s.tokens[0], "abc");
  EXPECT_EQ(s.tokens[1], "");
  EXPECT_EQ(s.tokens[2], std::string(3000, 'q'));
  const char high[] = "\xC3\xA9;";
  s.scanner.Feed(high, 3);  // bytes above 127 reach the state as negative values, unchanged
  EXPECT_EQ(s.tokens[3], "\xC3\xA9");
}

}  // namespace
