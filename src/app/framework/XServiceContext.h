// CServiceContextImp: the application's implementation of the contact and history stores'
// context: logging into the application log, deferred calls on the application thread
// through the timer scheduler, and phone-number normalisation with the phone's region.
// Callable from the stores' worker threads and the application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/RefCount.h"
#include "app/framework/StoreValues.h"
#include "xservice/common/XCommon.h"

// Lets an application object receive store results: the store's add-reference and release
// act on the object's own TRefCount, so both sides keep one count. Handler is the store's
// handler interface (an XCommon::Object); the history store's helper is
// XRefCountHandlerHelper<XHistory::Handler>.
template <class Handler>
class XRefCountHandlerHelper : public Handler, public TRefCount {
 public:
  int64_t AddRef() override { return TRefCount::AddRef(); }
  int64_t Release() override { return TRefCount::Release(); }
};

// Sets one text field of a store record: part is the record part that the setter belongs
// to, handed out with its own reference, which is released in every case. True when the
// setter reported no error.
template <class Part, class Setter>
bool XSetString(Part* part, const std::u16string& text, Setter setter) {
  if (!part) return false;
  int error = (part->*setter)(ToXString(text));
  part->Release();
  return error == 0;
}

class CServiceContextImp final : public XCommon::Context, public CPhoneAwareClass {
 public:
  // Installs itself as the stores' context (a second context beside an installed one is
  // refused and stays unused).
  CServiceContextImp(CPhone* phone, std::u16string regionCode);
  // Uninstalls itself, after the phone has released its stores, so that no store logs
  // into freed memory and a later phone can install its own context.
  ~CServiceContextImp();
  CServiceContextImp(const CServiceContextImp&) = delete;
  CServiceContextImp& operator=(const CServiceContextImp&) = delete;

  int64_t AddRef() override { return 0; }
  int64_t Release() override { return 0; }
  // The number in the form FormatNumber gives; 0 when the result does not fit (no
  // terminating NUL is written).
  uint32_t NormalizeNumber(const char16_t* number, uint32_t count, char16_t* buffer, uint32_t capacity) override;
  // Copies min(capacity, length) characters and a NUL (the caller's buffer holds
  // capacity + 1); answers the region code's full length.
  uint32_t GetRegionCode(char16_t* buffer, uint32_t capacity) override;
  uint64_t NewDeferredGroup() override;
  void DeferCall(uint64_t group, void (*function)(void*), void* data, uint32_t delayMs) override;
  void CancelDeferred(uint64_t group) override;
  void LogInfo(const char* file, int line, const char* text) override;
  void LogWarning(const char* file, int line, const char* text) override;
  void LogError(const char* file, int line, const char* text) override;
  void LogDebug(const char* file, int line, const char* text) override;

  // The formatting itself: E.164 for a valid number of the region, else a phone number
  // without its visual separators (" ", "-", ".", "(", ")"), else the text unchanged.
  static std::u16string FormatNumber(const std::u16string& number, const std::u16string& region);

 private:
  std::u16string regionCode_;  // two-letter country code, fixed once the stores run
};
