// C entries of the regular-expression registry; they need the engine started. Called on
// the host's thread.
#include "engine/core/regex_entries.h"

#include "engine/core/entry_frame.h"
#include "engine/core/enum_clamps.h"
#include "utils/base/regex_registry.h"

extern "C" {

qtx_result qtxAddRegex(const char* pattern, int syntax, qtx_id* id) {
  QTX_ENTRY_REQUIRE_INIT("AddRegex");
  return QTX_ENTRY_RESULT(
      qtx::utils::regex::RegexRegistry::Add(pattern, qtx::ClampRegexKind(syntax), id));
}

qtx_result qtxRegexMatch(qtx_id id, const char* text, int* start, int* end) {
  QTX_ENTRY_REQUIRE_INIT("RegexMatch");
  return QTX_ENTRY_RESULT(qtx::utils::regex::RegexRegistry::Match(id, text, start, end));
}

qtx_result qtxRemoveRegex(qtx_id id) {
  QTX_ENTRY_REQUIRE_INIT("RemoveRegex");
  return QTX_ENTRY_RESULT(qtx::utils::regex::RegexRegistry::Remove(id));
}

}  // extern "C"
