// The stores' context over the application log, the timer scheduler and the phone-number
// reader.
#include "app/framework/XServiceContext.h"

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "platform/phone_numbers/phone_numbers.h"

// Gives the stores one object for number formatting, the region code, deferred calls and logging.
// It registers itself with XCommon on construction and unregisters on destruction. Number requests
// pass from NormalizeNumber through FormatNumber, which tries the platform's reader first and then
// falls back to stripping separators. A deferred call carries a group key from NewDeferredGroup,
// and CancelDeferred later removes calls by that key.
CServiceContextImp::CServiceContextImp(CPhone* phone, std::u16string regionCode)
    : CPhoneAwareClass(phone), regionCode_(std::move(regionCode)) {
  XCommon::Initialize(this);
}

CServiceContextImp::~CServiceContextImp() { XCommon::Uninitialize(this); }

namespace {

// RFC 3966 §5.1.1: the visual separators a number is written with, which dial nothing.
bool IsVisualSeparator(char16_t c) { return c == u' ' || c == u'-' || c == u'.' || c == u'(' || c == u')'; }

// The number without its visual separators when the text is a phone number written with
// them (digits, "*", "#" and a leading "+"); empty otherwise. Without this a number the
// phone cannot read as valid stayed two numbers: "555 0101" and "5550101".
std::u16string WithoutSeparators(const std::u16string& text) {
  std::u16string dialled;
  bool digit = false;
  for (char16_t c : text) {
    if (IsVisualSeparator(c)) continue;
    // A plus counts only as the first kept character: "(+1) 555" becomes "+1555", while "1+2" ends
    // in the refusal below.
    if (c == u'+' && dialled.empty()) {
      dialled.push_back(c);
    } else if ((c >= u'0' && c <= u'9') || c == u'*' || c == u'#') {
      digit = digit || (c >= u'0' && c <= u'9');
      dialled.push_back(c);
    } else {
      // One other character, such as a letter, makes the whole text no phone number, and
      // FormatNumber then returns it unchanged.
      return {};
    }
  }
  // Text such as "*#" or a lone "+" holds no digit and is not taken for a number either.
  return digit ? dialled : std::u16string();
}

}  // namespace

std::u16string CServiceContextImp::FormatNumber(const std::u16string& number, const std::u16string& region) {
  const std::optional<qtx::platform::PhoneNumberReading> read =
      qtx::platform::ReadPhoneNumber(U16ToUTF8(number), U16ToUTF8(region), false);
  if (read && read->valid) return UTF8ToU16(read->e164);
  const std::u16string dialled = WithoutSeparators(number);
  return dialled.empty() ? number : dialled;
}

uint32_t CServiceContextImp::NormalizeNumber(const char16_t* number, uint32_t count, char16_t* buffer,
                                             uint32_t capacity) {
  std::u16string result = FormatNumber(FromXString(number, count), regionCode_);
  // Nothing is written when the result does not fit. "+15550101" has 9 characters, so a capacity
  // of 9 takes it and 8 answers 0.
  if (!buffer || result.size() > capacity) return 0;
  std::copy(result.begin(), result.end(), buffer);
  return static_cast<uint32_t>(result.size());
}

uint32_t CServiceContextImp::GetRegionCode(char16_t* buffer, uint32_t capacity) {
  uint32_t length = static_cast<uint32_t>(regionCode_.size());
  // A null buffer asks for the length alone, so a caller can size its buffer first.
  if (!buffer) return length;
  uint32_t n = std::min(length, capacity);
  std::copy(regionCode_.begin(), regionCode_.begin() + n, buffer);
  // For "US" and capacity 1 this writes "U" and a NUL at index 1, and the answer is still 2. An
  // answer above capacity therefore means the code was cut.
  buffer[n] = u'\0';
  return length;
}

uint64_t CServiceContextImp::NewDeferredGroup() {
  return CAPIProviderManager::GetInstance().GetScheduler().NewGroupKey();
}

// The caller gets no result: a null function and a refusal by the scheduler both leave ident at 0
// and end in the log. The data pointer is kept as it is, so it must stay valid until the call has
// run or its group was cancelled.
void CServiceContextImp::DeferCall(uint64_t group, void (*function)(void*), void* data, uint32_t delayMs) {
  uint64_t ident = 0;
  if (function) {
    ident = CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
        [function, data] { function(data); }, std::chrono::milliseconds(delayMs), group, u"Contact Service event");
  }
  if (ident == 0) LogApp("XServiceContext", __LINE__, eLogLevelError, u"Cannot post deferred call");
}

void CServiceContextImp::CancelDeferred(uint64_t group) {
  if (!CAPIProviderManager::GetInstance().GetScheduler().RemoveEventsByGroup(group)) {
    LogApp("XServiceContext", __LINE__, eLogLevelError, u"Cannot cancel deferred group call");
  }
}

namespace {
// The four log methods differ just in the level they pass here. A null file name becomes an empty
// one.
void StoreLog(const char* file, int line, int level, const char* text) {
  LogMessage(file ? file : "", line, level, UTF8ToU16(text), u"XSVC");
}
}  // namespace

void CServiceContextImp::LogInfo(const char* file, int line, const char* text) {
  StoreLog(file, line, eLogLevelInfo, text);
}
void CServiceContextImp::LogWarning(const char* file, int line, const char* text) {
  StoreLog(file, line, eLogLevelWarning, text);
}
void CServiceContextImp::LogError(const char* file, int line, const char* text) {
  StoreLog(file, line, eLogLevelError, text);
}
void CServiceContextImp::LogDebug(const char* file, int line, const char* text) {
  StoreLog(file, line, eLogLevelDebug, text);
}
