// The stores' context over the application log, the timer scheduler and the phone-number
// reader.
#include "app/framework/XServiceContext.h"

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "platform/phone_numbers/phone_numbers.h"

CServiceContextImp::CServiceContextImp(CPhone* phone, std::u16string regionCode)
    : CPhoneAwareClass(phone), regionCode_(std::move(regionCode)) {
  XCommon::Initialize(this);
}

CServiceContextImp::~CServiceContextImp() { XCommon::Uninitialize(this); }

std::u16string CServiceContextImp::FormatNumber(const std::u16string& number, const std::u16string& region) {
  const std::optional<qtx::platform::PhoneNumberReading> read =
      qtx::platform::ReadPhoneNumber(U16ToUTF8(number), U16ToUTF8(region), false);
  return read && read->valid ? UTF8ToU16(read->e164) : number;
}

uint32_t CServiceContextImp::NormalizeNumber(const char16_t* number, uint32_t count, char16_t* buffer,
                                             uint32_t capacity) {
  std::u16string result = FormatNumber(FromXString(number, count), regionCode_);
  if (!buffer || result.size() > capacity) return 0;
  std::copy(result.begin(), result.end(), buffer);
  return static_cast<uint32_t>(result.size());
}

uint32_t CServiceContextImp::GetRegionCode(char16_t* buffer, uint32_t capacity) {
  uint32_t length = static_cast<uint32_t>(regionCode_.size());
  if (!buffer) return length;
  uint32_t n = std::min(length, capacity);
  std::copy(regionCode_.begin(), regionCode_.begin() + n, buffer);
  buffer[n] = u'\0';
  return length;
}

uint64_t CServiceContextImp::NewDeferredGroup() {
  return CAPIProviderManager::GetInstance().GetScheduler().NewGroupKey();
}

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
