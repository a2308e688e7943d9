// The options file's refused texts, kept until the log is open.
#include "app/framework/RefusedLoadTexts.h"

#include <vector>

#include "app/framework/AppLog.h"

namespace {

thread_local bool t_collecting = false;

// The lines noted and not yet written; application thread only.
std::vector<std::u16string>& Pending() {
  static std::vector<std::u16string> pending;
  return pending;
}

}  // namespace

CollectRefusedLoadTexts::CollectRefusedLoadTexts() : outer_(t_collecting) { t_collecting = true; }

CollectRefusedLoadTexts::~CollectRefusedLoadTexts() { t_collecting = outer_; }

void NoteRefusedLoadText(const std::u16string& section, const std::u16string& name, const std::u16string& text,
                         const std::u16string& takes, const std::u16string& stays) {
  if (!t_collecting) return;
  // Cut: a file's text is outside input, and a long one must not fill the log.
  constexpr size_t kShownText = 64;
  std::u16string shown = text;
  if (shown.size() > kShownText) {
    const char16_t last = shown[kShownText - 1];
    shown.resize(last >= 0xD800 && last <= 0xDBFF ? kShownText - 1 : kShownText);  // no half of a pair
    shown += u"\u2026";
  }
  Pending().push_back(Concat(u"Options: \"", shown, u"\" for \"", name, u"\" in the section \"", section,
                             u"\" of Config.xml is ignored (the file takes ", takes, u"); it stays \"", stays, u"\"."));
}

void LogRefusedLoadTexts() {
  std::vector<std::u16string> lines;
  lines.swap(Pending());
  for (const std::u16string& line : lines) LogApp(__FILE__, __LINE__, eLogLevelError, line);
}
