// Character-set conversion over ICU's converters.
#include "app/base/ConvertICU.h"

#include <unicode/ucnv.h>
#include <unicode/uchar.h>
#include <unicode/udata.h>
#include <unicode/uenum.h>

#include <atomic>
#include <fstream>
#include <ios>
#include <memory>
#include <vector>

#include "app/base/CommonPaths.h"
#include "app/framework/AppLog.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/Tools.h"

namespace {
constexpr const char* kSource = "ConvertICU";
std::atomic<bool> g_additionalDataRegistered{false};

CVariant Text(const char* utf8) { return CVariant(utf8 ? UTF8ToU16(utf8) : std::u16string()); }
}  // namespace

bool CConvertString::RegisterAdditionalData() {
  if (g_additionalDataRegistered.load()) return true;
  std::u16string path = AppendPathComponent(GetApplicationFolder(), u"icuadditional.dat", u'/');
  std::ifstream in(U16ToUTF8CString(path), std::ios::binary);
  if (!in.is_open()) return false;
  int64_t size = 0;
  try {
    size = GetRemainingSize(in);
  } catch (const std::ios_base::failure& e) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"GetRemainingSize() has thrown an std::ios_base::failure exception. String: \"", e.what(), u"\"."));
    return false;
  } catch (...) {
    LogApp(kSource, __LINE__, eLogLevelError, u"GetRemainingSize() failed with unknown exception");
    return false;
  }
  if (size <= 0) return false;
  // ICU keeps using the data: the buffer is never freed.
  auto* buffer = new char[static_cast<size_t>(size)]();
  in.read(buffer, size);
  UErrorCode status = U_ZERO_ERROR;
  udata_setAppData(U_ICUDATA_NAME, buffer, &status);
  g_additionalDataRegistered.store(true);
  return true;
}

CConvertString::CConvertString() : CAPIObject(GetConvertStringClass(APITypeKey<CConvertString>())) {
  RegisterAdditionalData();
}

CConvertString::~CConvertString() {
  CloseConverter();
  CloseEnumeration();
}

void CConvertString::CloseConverter() {
  if (converter_) ucnv_close(converter_);
  converter_ = nullptr;
  name_.clear();
}

void CConvertString::CloseEnumeration() {
  if (enumeration_) uenum_close(enumeration_);
  enumeration_ = nullptr;
}

bool CConvertString::InitializeConverter(const std::u16string& name) {
  CloseConverter();
  UErrorCode status = U_ZERO_ERROR;
  UConverter* opened = ucnv_open(U16ToUTF8(name).c_str(), &status);
  if (U_FAILURE(status)) {
    if (opened) ucnv_close(opened);
    return false;
  }
  converter_ = opened;
  name_ = name;
  return true;
}

std::u16string CConvertString::ToUTF16(const char* bytes, size_t count) {
  if (!converter_ || !bytes || count == 0) return {};
  std::u16string out(2 * count, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(converter_, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                            bytes, static_cast<int32_t>(count), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), u'\0');
    status = U_ZERO_ERROR;
    n = ucnv_toUChars(converter_, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), bytes,
                      static_cast<int32_t>(count), &status);
  }
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace {

std::u16string StreamToUTF16(UConverter* converter, const char* bytes, size_t count, bool flush,
                             std::vector<size_t>& invalidAt) {
  std::u16string out(2 * count + 16, u'\0');  // a flush adds at most a few units
  UChar* const begin = reinterpret_cast<UChar*>(out.data());
  UChar* target = begin;
  const char* source = bytes ? bytes : "";
  const char* const end = source + (bytes ? count : 0);
  // Stopped at each invalid run instead of ICU's substitute, which a reader cannot tell
  // from text; the converter's own callback is put back afterwards.
  UConverterToUCallback previous = nullptr;
  const void* previousContext = nullptr;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, &previous, &previousContext, &status);
  bool failed = U_FAILURE(status);
  while (!failed) {
    status = U_ZERO_ERROR;
    const char* before = source;
    ucnv_toUnicode(converter, &target, begin + out.size(), &source, end, nullptr, flush, &status);
    if (status == U_ILLEGAL_CHAR_FOUND || status == U_INVALID_CHAR_FOUND || status == U_TRUNCATED_CHAR_FOUND ||
        status == U_ILLEGAL_ESCAPE_SEQUENCE || status == U_UNSUPPORTED_ESCAPE_SEQUENCE) {
      invalidAt.push_back(static_cast<size_t>(target - begin));
      // The run is consumed; the rest of the block goes on from there.
      if (source < end && source != before) continue;
      break;
    }
    failed = U_FAILURE(status);
    break;
  }
  UErrorCode restore = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, previous, previousContext, nullptr, nullptr, &restore);
  if (failed) {
    ucnv_resetToUnicode(converter);  // the next block starts clean
    return {};
  }
  out.resize(static_cast<size_t>(target - begin));
  return out;
}

}  // namespace

std::u16string CConvertString::ToUTF16Stream(const char* bytes, size_t count, bool flush,
                                             std::vector<size_t>& invalidAt) {
  if (!converter_) return {};
  return StreamToUTF16(converter_, bytes, count, flush, invalidAt);
}

CConvertStream::CConvertStream(const std::u16string& name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* opened = ucnv_open(U16ToUTF8(name).c_str(), &status);
  if (U_FAILURE(status)) {
    if (opened) ucnv_close(opened);
    return;
  }
  converter_ = opened;
}

CConvertStream::~CConvertStream() {
  if (converter_) ucnv_close(converter_);
}

std::u16string CConvertStream::ToUTF16(const char* bytes, size_t count, bool flush, std::vector<size_t>& invalidAt) {
  if (!converter_) return {};
  return StreamToUTF16(converter_, bytes, count, flush, invalidAt);
}

void CConvertString::ResetStream() {
  if (converter_) ucnv_resetToUnicode(converter_);
}

bool CConvertString::IsLetter(char16_t unit) { return u_isalpha(unit) != 0; }

void CConvertString::MethodInitializeConverter(TAPIMethodContext& c) {
  if (!c.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
  c.result = CVariant(InitializeConverter(c.arguments[0].GetText()) ? 0 : 1);
}

void CConvertString::MethodConverterAvailableNameAt(TAPIMethodContext& c) {
  if (!c.CheckArgumentsOrFail(1, {CVariant::LONG})) return;
  // Read whole: past 32 bits an index is past the list, where its low bits named a converter.
  const int64_t index = c.arguments[0].GetLong();
  c.result = CVariant(u"");
  if (index < 0 || index >= ucnv_countAvailable()) return;
  c.result = Text(ucnv_getAvailableName(static_cast<int32_t>(index)));
}

void CConvertString::MethodConverterStandardName(TAPIMethodContext& c) {
  if (!c.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::STRING})) return;
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getStandardName(U16ToUTF8(c.arguments[0].GetText()).c_str(),
                                          U16ToUTF8(c.arguments[1].GetText()).c_str(), &status);
  c.result = U_FAILURE(status) ? CVariant(u"") : Text(name);
}

// ICU's lists are indexed in 16 bits: an index past them is past every list (ICU answers it
// with an error), where its low bits named another entry (65536 the first).
namespace {
uint16_t ListIndex(uint32_t index) { return index > 0xFFFFu ? uint16_t{0xFFFF} : static_cast<uint16_t>(index); }
}  // namespace

void CConvertString::MethodStandardNameAt(TAPIMethodContext& c) {
  if (!c.CheckArgumentsOrFail(1, {CVariant::LONG})) return;
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getStandard(ListIndex(c.IndexArgument(0)), &status);
  c.result = U_FAILURE(status) ? CVariant(u"") : Text(name);
}

void CConvertString::MethodAliasCount(TAPIMethodContext& c) {
  if (!c.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
  UErrorCode status = U_ZERO_ERROR;
  uint16_t n = ucnv_countAliases(U16ToUTF8(c.arguments[0].GetText()).c_str(), &status);
  c.result = CVariant::FromSize(U_FAILURE(status) ? 0 : n);
}

void CConvertString::MethodAliasNameAt(TAPIMethodContext& c) {
  if (!c.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::LONG})) return;
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getAlias(U16ToUTF8(c.arguments[0].GetText()).c_str(), ListIndex(c.IndexArgument(1)), &status);
  c.result = U_FAILURE(status) ? CVariant(u"") : Text(name);
}

void CConvertString::MethodConverterAllEnumOpen(TAPIMethodContext& c) {
  CloseEnumeration();
  UErrorCode status = U_ZERO_ERROR;
  UEnumeration* e = ucnv_openAllNames(&status);
  if (U_FAILURE(status)) {
    if (e) uenum_close(e);
    c.result = CVariant(1);
    return;
  }
  enumeration_ = e;
  c.result = CVariant(0);
}

void CConvertString::MethodConverterAllEnumNext(TAPIMethodContext& c) {
  c.result = CVariant(u"");
  if (!enumeration_) return;
  UErrorCode status = U_ZERO_ERROR;
  const char* name = uenum_next(enumeration_, nullptr, &status);
  if (U_SUCCESS(status) && name) c.result = Text(name);
}

void CConvertString::MethodConverterAllEnumClose(TAPIMethodContext& c) {
  bool wasOpen = enumeration_ != nullptr;
  CloseEnumeration();
  c.result = CVariant(wasOpen ? 0 : 1);
}

CAPIClass* GetConvertStringClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using C = CConvertString;
  c->AddProperty(u"converterAvailableCount", new CAccessorCustom<C>(
                                                  [](C&, TAPIGetterContext& ctx) {
                                                    ctx.result = CVariant::FromSize(ucnv_countAvailable());
                                                    return true;
                                                  },
                                                  nullptr));
  c->AddProperty(u"standardCount", new CAccessorCustom<C>(
                                        [](C&, TAPIGetterContext& ctx) {
                                          ctx.result = CVariant::FromSize(ucnv_countStandards());
                                          return true;
                                        },
                                        nullptr));
  c->AddMethod(u"initializeConverter", new CMethod<C>(&C::MethodInitializeConverter));
  c->AddMethod(u"converterAvailableNameAt", new CMethod<C>(&C::MethodConverterAvailableNameAt), {IndexAt(0)});
  c->AddMethod(u"converterStandardName", new CMethod<C>(&C::MethodConverterStandardName));
  c->AddMethod(u"standardNameAt", new CMethod<C>(&C::MethodStandardNameAt), {IndexAt(0)});
  c->AddMethod(u"aliasCount", new CMethod<C>(&C::MethodAliasCount));
  c->AddMethod(u"aliasNameAt", new CMethod<C>(&C::MethodAliasNameAt), {IndexAt(1)});
  c->AddMethod(u"converterAllEnumOpen", new CMethod<C>(&C::MethodConverterAllEnumOpen));
  c->AddMethod(u"converterAllEnumNext", new CMethod<C>(&C::MethodConverterAllEnumNext));
  c->AddMethod(u"converterAllEnumClose", new CMethod<C>(&C::MethodConverterAllEnumClose));
  AddCommonMethods<C>(c);
  return c;
}
