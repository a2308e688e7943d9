// Character-set conversion over the linked ICU, the country list and the locale's country.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/base/ConvertICU.h"
#include "app/base/CountryList.h"
#include "app/framework/APIProvider.h"

namespace {

// Records the script callbacks an API method makes through its calling provider.
class RecordingProvider : public IAPIProvider {
 public:
  IAPIBindingBase* CreateBinding(CAPIClass*, CAPIObject*) override { return nullptr; }
  bool FireCallback(uint32_t, const std::vector<CVariant>&) override { return false; }
  bool ExecuteCallback(const CVariant&, const std::vector<CVariant>& args) override {
    calls.push_back(args);
    return true;
  }
  void SetRootObject(IPhoneBase*) override {}

  CVariant Call(CAPIObject& o, const std::u16string& name, std::vector<CVariant> args = {}) {
    TAPIMethodContext ctx(this, args);
    EXPECT_TRUE(o.CallMethod(name, ctx)) << U16ToUTF8(name);
    return ctx.result;
  }
  CVariant Get(CAPIObject& o, const std::u16string& name) {
    TAPIGetterContext ctx(this);
    EXPECT_TRUE(o.GetProperty(name, ctx)) << U16ToUTF8(name);
    return ctx.result;
  }
  std::vector<std::vector<CVariant>> calls;
};

template <class T>
TRefCountPtr<T> Make() {
  T* object = new T();
  object->AddRef();
  return TRefCountPtr<T>::Adopt(object);
}

TEST(ConvertString, CsvBlocksInLegacyCharsets) {
  auto converter = Make<CConvertString>();
  ASSERT_TRUE(converter->InitializeConverter(u"ISO-8859-1"));
  std::string latin1 = "name;city\nJos\xe9;M\xfcnchen\n";
  EXPECT_EQ(converter->ToUTF16(latin1.data(), latin1.size()), u"name;city\nJos\u00e9;M\u00fcnchen\n");
  ASSERT_TRUE(converter->InitializeConverter(u"Shift_JIS"));
  std::string sjis = "\x93\xfa\x96\x7b;\x93\x8c\x8b\x9e\n";  // 日本;東京
  EXPECT_EQ(converter->ToUTF16(sjis.data(), sjis.size()), u"\u65e5\u672c;\u6771\u4eac\n");
  EXPECT_EQ(converter->ToUTF16(sjis.data(), 0), u"");
}

TEST(ConvertString, UnknownNameClosesTheOpenConverter) {
  auto converter = Make<CConvertString>();
  RecordingProvider provider;
  EXPECT_EQ(provider.Call(*converter, u"initializeConverter", {CVariant(u"UTF-8")}).GetNumber(), 0u);
  EXPECT_TRUE(converter->IsConverterOpen());
  EXPECT_EQ(provider.Call(*converter, u"initializeConverter", {CVariant(u"no-such-charset")}).GetNumber(), 1u);
  EXPECT_FALSE(converter->IsConverterOpen());
  EXPECT_EQ(converter->ToUTF16("abc", 3), u"");
}

TEST(ConvertString, BlocksConvertOnTheirOwn) {
  auto converter = Make<CConvertString>();
  ASSERT_TRUE(converter->InitializeConverter(u"UTF-8"));
  EXPECT_EQ(converter->ToUTF16("\xe2\x82\xac", 3), u"\u20ac");
  std::u16string split = converter->ToUTF16("\xe2\x82", 2) + converter->ToUTF16("\xac", 1);
  EXPECT_EQ(split.find(u'\u20ac'), std::u16string::npos);
}

TEST(ConvertString, ListsOfConvertersAliasesAndStandards) {
  auto converter = Make<CConvertString>();
  RecordingProvider provider;
  uint64_t available = provider.Get(*converter, u"converterAvailableCount").GetNumber();
  EXPECT_GT(available, 10u);
  EXPECT_GT(provider.Get(*converter, u"standardCount").GetNumber(), 1u);
  EXPECT_FALSE(provider.Call(*converter, u"converterAvailableNameAt", {CVariant(0)}).GetText().empty());
  EXPECT_EQ(provider.Call(*converter, u"converterAvailableNameAt", {CVariant(-1)}).GetText(), u"");
  EXPECT_EQ(provider.Call(*converter, u"converterAvailableNameAt", {CVariant(static_cast<int>(available))}).GetText(),
            u"");
  EXPECT_EQ(provider.Call(*converter, u"converterAvailableNameAt", {CVariant(u"0")}).GetNumber(), 3u);
  EXPECT_EQ(provider.Call(*converter, u"converterAvailableNameAt").GetNumber(), 2u);
  EXPECT_EQ(provider.Call(*converter, u"aliasCount", {CVariant(u"no-such-charset")}).GetType(), CVariant::SIZE);
  EXPECT_EQ(provider.Call(*converter, u"aliasCount", {CVariant(u"no-such-charset")}).GetNumber(), 0u);
  uint64_t aliases = provider.Call(*converter, u"aliasCount", {CVariant(u"ISO-8859-1")}).GetNumber();
  EXPECT_GT(aliases, 1u);
  EXPECT_EQ(provider.Call(*converter, u"aliasNameAt", {CVariant(u"ISO-8859-1"), CVariant(static_cast<int>(aliases))})
                .GetText(),
            u"");
  // Past 16 bits an index is past the list, where its low bits named the first standard.
  EXPECT_EQ(provider.Call(*converter, u"standardNameAt", {CVariant(65536)}).GetText(), u"");
  EXPECT_NE(provider.Call(*converter, u"standardNameAt", {CVariant(0)}).GetText(), u"");
  EXPECT_EQ(provider.Call(*converter, u"converterStandardName", {CVariant(u"ISO-8859-1"), CVariant(u"MIME")}).GetText(),
            u"ISO-8859-1");
}

TEST(ConvertString, NameEnumeration) {
  auto converter = Make<CConvertString>();
  RecordingProvider provider;
  EXPECT_EQ(provider.Call(*converter, u"converterAllEnumNext").GetText(), u"");
  EXPECT_EQ(provider.Call(*converter, u"converterAllEnumClose").GetNumber(), 1u);
  EXPECT_EQ(provider.Call(*converter, u"converterAllEnumOpen").GetNumber(), 0u);
  EXPECT_EQ(provider.Call(*converter, u"converterAllEnumOpen").GetNumber(), 0u);
  EXPECT_FALSE(provider.Call(*converter, u"converterAllEnumNext").GetText().empty());
  EXPECT_EQ(provider.Call(*converter, u"converterAllEnumClose").GetNumber(), 0u);
  EXPECT_EQ(provider.Call(*converter, u"converterAllEnumNext").GetText(), u"");
}

TEST(ConvertString, LetterTest) {
  EXPECT_TRUE(CConvertString::IsLetter(u'a'));
  EXPECT_TRUE(CConvertString::IsLetter(u'\u00e9'));
  EXPECT_TRUE(CConvertString::IsLetter(u'\u65e5'));
  EXPECT_FALSE(CConvertString::IsLetter(u'1'));
  EXPECT_FALSE(CConvertString::IsLetter(u'+'));
}

TEST(CountryList, ItemAtRows) {
  auto list = Make<CCountryList>();
  RecordingProvider provider;
  CVariant callback = CVariant::ScriptHandle(1);
  EXPECT_EQ(provider.Call(*list, u"itemAt", {CVariant(0), callback}).GetNumber(), 0u);
  EXPECT_EQ(provider.Call(*list, u"itemAt", {CVariant(247), callback}).GetNumber(), 0u);
  EXPECT_EQ(provider.Call(*list, u"itemAt", {CVariant(248), callback}).GetNumber(), 12u);
  EXPECT_EQ(provider.Call(*list, u"itemAt", {CVariant(-1), callback}).GetNumber(), 12u);
  ASSERT_EQ(provider.calls.size(), 4u);
  EXPECT_EQ(provider.calls[0][1].GetText(), u"Andorra");
  EXPECT_EQ(provider.calls[0][2].GetText(), u"AD");
  EXPECT_EQ(provider.calls[1][1].GetText(), u"Zimbabwe");
  EXPECT_EQ(provider.calls[1][2].GetText(), u"ZW");
  EXPECT_EQ(provider.calls[2][0].GetNumber(), 3u);
  EXPECT_TRUE(provider.calls[3][1].IsEmpty());
  // A whole real is the number it is (the page's form of a number past 32 bits).
  EXPECT_EQ(provider.Call(*list, u"itemAt", {CVariant::FromDouble(1.0), callback}).GetNumber(), 0u);
  ASSERT_EQ(provider.calls.size(), 5u);
  EXPECT_EQ(provider.calls[4][2].GetText(), u"AE");
  bool found = false;
  for (const auto& [name, value] : list->GetAPIClass()->GetConstants())
    if (name == u"count") found = value.GetNumber() == 248;
  EXPECT_TRUE(found);
}

TEST(CountryList, CurrentCountryFromTheLocaleEnvironment) {
  unsetenv("LC_MESSAGES");
  setenv("LC_ALL", "de_AT.UTF-8", 1);
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(GetCurrentCountryCode(), u"AT");
  unsetenv("LC_ALL");
  EXPECT_EQ(GetCurrentCountryCode(), u"FR");
  setenv("LANG", "es_419.UTF-8", 1);
  EXPECT_EQ(GetCurrentCountryCode(), u"");
}

}  // namespace
