// The application layer's log entry (LogMessage, LogApp), the Concat text builder and the
// process-wide log target the host installs. Callable on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "app/framework/RefCount.h"
#include "app/framework/TextConvert.h"

enum eLogLevel_tag : int {
  eLogLevelError = 2,
  eLogLevelWarning = 3,
  eLogLevelInfo = 4,
  eLogLevelDebug = 5,
};

// What the host's application logger offers to LogMessage: the level threshold and an
// optional sink; without a sink lines go to the engine's log entry when it is present.
struct AppLogTarget {
  int level = eLogLevelInfo;
  std::function<void(const char* file, int line, int level, const std::u16string& message,
                     const std::u16string& category)>
      sink;
};

// Replaces the current target; null means no logger (every line is dropped).
void SetAppLogTarget(std::shared_ptr<const AppLogTarget> target);

void LogMessage(const char* file, int line, int level, const std::u16string& message,
                const std::u16string& category);
void LogApp(const char* file, int line, int level, const std::u16string& text);
void LogApp(const char* file, int line, int level, const char16_t* literal, const std::u16string& text);

class CPropertyString;

// Concat's pieces: UTF-16 texts and strings, string properties, UTF-8 texts (a null pointer
// adds nothing, ill-formed bytes become U+FFFD) and integers, each in decimal as its own type.
namespace concat_detail {
inline void Append(std::u16string& out, const char16_t* s) { out += s ? s : u""; }
void Append(std::u16string& out, const CPropertyString& s);
inline void Append(std::u16string& out, const std::u16string& s) { out += s; }
inline void Append(std::u16string& out, const char* s) { out += UTF8ToU16(s); }
inline void Append(std::u16string& out, const std::string& s) { out += UTF8ToU16(s); }
template <class N, std::enable_if_t<std::is_integral_v<N>, int> = 0>
void Append(std::u16string& out, N n) {
  std::string s = std::to_string(n);
  out.append(s.begin(), s.end());
}
}  // namespace concat_detail

template <class... Pieces>
std::u16string Concat(const Pieces&... pieces) {
  std::u16string out;
  (concat_detail::Append(out, pieces), ...);
  return out;
}

// Removes every entry that refers to object, releasing one reference per entry.
bool VectorRemove(std::vector<TRefCountPtr<TRefCount>>& list, const TRefCount* object);

// Exactly length bytes, read as UTF-8 up to the first zero byte.
std::u16string Utf8ToU16String(const char* bytes, size_t length);
