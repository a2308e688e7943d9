// Application log entry: drops, sinks or hands lines to the engine's log entry.
#include "app/framework/AppLog.h"

#include <algorithm>
#include <mutex>

#include "app/framework/EngineServices.h"
#include "app/framework/Property.h"

namespace {
std::mutex g_targetMutex;
std::shared_ptr<const AppLogTarget> g_target;
std::atomic<const FrameworkEngineTable*> g_engine{nullptr};

std::shared_ptr<const AppLogTarget> CurrentTarget() {
  std::lock_guard<std::mutex> lock(g_targetMutex);
  return g_target;
}
}  // namespace

void concat_detail::Append(std::u16string& out, const CPropertyString& s) { out += s.GetValue(); }

void SetFrameworkEngine(const FrameworkEngineTable* table) { g_engine.store(table); }
const FrameworkEngineTable* GetFrameworkEngine() { return g_engine.load(); }

void SetAppLogTarget(std::shared_ptr<const AppLogTarget> target) {
  std::lock_guard<std::mutex> lock(g_targetMutex);
  g_target = std::move(target);
}

void LogMessage(const char* file, int line, int level, const std::u16string& message,
                const std::u16string& category) {
  std::shared_ptr<const AppLogTarget> target = CurrentTarget();
  if (!target) return;
  if (level > target->level) return;
  if (target->sink) {
    target->sink(file, line, level, message, category);
    return;
  }
  const FrameworkEngineTable* engine = GetFrameworkEngine();
  if (engine && engine->writeLog) {
    engine->writeLog(level, U16ToUTF8(category).c_str(), file ? file : "", line, U16ToUTF8(message).c_str());
  }
}

void LogApp(const char* file, int line, int level, const std::u16string& text) {
  LogMessage(file, line, level, text, u"V:APP");
}

void LogApp(const char* file, int line, int level, const char16_t* literal, const std::u16string& text) {
  LogMessage(file, line, level, Concat(literal, text), u"V:APP");
}

bool VectorRemove(std::vector<TRefCountPtr<TRefCount>>& list, const TRefCount* object) {
  size_t before = list.size();
  // Erasing destroys the pointers, which releases one reference per removed entry.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [object](const TRefCountPtr<TRefCount>& p) { return p.Get() == object; }),
             list.end());
  return list.size() != before;
}

std::u16string Utf8ToU16String(const char* bytes, size_t length) {
  if (!bytes || length == 0) return {};
  std::string copy(bytes, length);
  return UTF8ToU16(copy.c_str());
}
