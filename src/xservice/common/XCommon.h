// The root of the service object model and the one interface the stores reach their host
// through (XCommon::Context). The host installs its context with XCommon::Initialize;
// stores can be created only after it. The context's slots 2 to 10 are called from worker
// threads as well as from the application thread.
#pragma once

#include <cstdint>

#include "xservice/common/XError.h"
#include "xservice/common/XString.h"

namespace XCommon {

// A holder never deletes an object; it releases it. Counts are signed 64-bit.
class Object {
 public:
  virtual int64_t AddRef() = 0;
  virtual int64_t Release() = 0;

 protected:
  ~Object() = default;
};

class Context : public Object {
 public:
  // Number in E.164 form for the host's region when valid, else the host's own normal form
  // of it (the application drops a phone number's visual separators); code units written
  // (no terminator), 0 when it does not fit.
  virtual uint32_t NormalizeNumber(const char16_t* number, uint32_t count, char16_t* buffer, uint32_t capacity) = 0;
  // Copies min(capacity, length) code units and a NUL (the buffer holds capacity + 1);
  // answers the region code's full length.
  virtual uint32_t GetRegionCode(char16_t* buffer, uint32_t capacity) = 0;
  virtual uint64_t NewDeferredGroup() = 0;
  // Runs function(data) once on the application thread after the delay.
  virtual void DeferCall(uint64_t group, void (*function)(void*), void* data, uint32_t delayMs) = 0;
  virtual void CancelDeferred(uint64_t group) = 0;
  virtual void LogInfo(const char* file, int line, const char* text) = 0;
  virtual void LogWarning(const char* file, int line, const char* text) = 0;
  virtual void LogError(const char* file, int line, const char* text) = 0;
  virtual void LogDebug(const char* file, int line, const char* text) = 0;

 protected:
  ~Context() = default;
};

// A running asynchronous operation, such as a search: it lives as long as somebody holds
// the handle; releasing the last reference cancels it.
class Control : public Object {
 protected:
  ~Control() = default;
};

// Installs the context for the whole process and takes a reference on it: 0, or -2 with
// the warning "Already initialized" when one is installed (the first stays).
XError Initialize(Context* context);
// Removes the context if it is the installed one, after every call into it in progress has
// returned; its host calls this before the context goes away, so that no store logs into
// freed memory and a later host can install its own.
void Uninitialize(Context* context);
// The installed context, or null.
Context* Installed();

}  // namespace XCommon
