// Installing and removing the host's context, and the log entry points over it.
#include <cstdarg>
#include <cstdio>

#include "xservice/common/ContextAccess.h"
#include "xservice/common/Log.h"

namespace XCommonImp {

// Keeps one process-wide context pointer behind a reader-writer lock and sends formatted log lines
// to it. Initialize fills the empty slot and takes a reference; Uninitialize, given the same
// pointer, empties the slot and drops that reference. Both hold the exclusive side, whereas log
// calls reach the context through WithContext under the shared side, so it is not removed in the
// middle of one. A line logged while the slot is empty is discarded.
std::shared_mutex& ContextLock() {
  static std::shared_mutex lock;
  return lock;
}

XCommon::Context*& ContextSlot() {
  static XCommon::Context* context = nullptr;
  return context;
}

}  // namespace XCommonImp

namespace XCommon {

XError Initialize(Context* context) {
  if (!context) return XErrorCode::kInvalidArgument;
  {
    std::unique_lock<std::shared_mutex> lock(XCommonImp::ContextLock());
    if (!XCommonImp::ContextSlot()) {
      XCommonImp::ContextSlot() = context;
      context->AddRef();
      return XErrorCode::kOk;
    }
  }
  // Logged only after the block above has released the exclusive lock: the macro ends in
  // WithContext, which takes the shared side of the same non-recursive mutex and would deadlock.
  XLOG_WARNING("Already initialized");
  return XErrorCode::kFailed;
}

void Uninitialize(Context* context) {
  std::unique_lock<std::shared_mutex> lock(XCommonImp::ContextLock());
  if (!context || XCommonImp::ContextSlot() != context) return;
  XCommonImp::ContextSlot() = nullptr;
  context->Release();
}

Context* Installed() {
  std::shared_lock<std::shared_mutex> lock(XCommonImp::ContextLock());
  return XCommonImp::ContextSlot();
}

}  // namespace XCommon

namespace XCommonImp {

namespace {

enum class Level { kError, kWarning, kInfo, kDebug };

void Emit(Level level, const char* file, int line, const char* format, va_list args) {
  char text[4096];  // longer lines are cut; vsnprintf always terminates
  vsnprintf(text, sizeof text, format, args);
  WithContext([&](XCommon::Context* context) {
    switch (level) {
      case Level::kError: context->LogError(file, line, text); break;
      case Level::kWarning: context->LogWarning(file, line, text); break;
      case Level::kInfo: context->LogInfo(file, line, text); break;
      case Level::kDebug: context->LogDebug(file, line, text); break;
    }
  });
}

}  // namespace

// A macro and not a function, because va_start has to run inside the variadic function itself,
// with its last named parameter, format.
#define XSVC_EMIT(level)                 \
  va_list args;                          \
  va_start(args, format);                \
  Emit(level, file, line, format, args); \
  va_end(args)

void LogError(const char* file, int line, const char* format, ...) { XSVC_EMIT(Level::kError); }
void LogWarning(const char* file, int line, const char* format, ...) { XSVC_EMIT(Level::kWarning); }
void LogInfo(const char* file, int line, const char* format, ...) { XSVC_EMIT(Level::kInfo); }
void LogDebug(const char* file, int line, const char* format, ...) { XSVC_EMIT(Level::kDebug); }

#undef XSVC_EMIT

}  // namespace XCommonImp
