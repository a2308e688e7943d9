// Fuzz target: a peer's file-selector, file-date and file-range values of any shape through
// the medium's parsers, then the written forms of what parsed; a selector read back from its
// own written text must give the same name and size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/msrp/msrp_file_medium.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const sip::Data value(reinterpret_cast<const char*>(data), size);
  qtx::MsrpFileMedium medium;
  if (qtx::MsrpFileMedium::ParseSelector(value, medium.selector) == 0) {
    medium.selector.empty = false;
    qtx::MsrpFileMedium::FileSelector again;
    if (qtx::MsrpFileMedium::ParseSelector(medium.SelectorText(), again) != 0) std::abort();
    if (again.name != medium.selector.name || again.hasSize != medium.selector.hasSize ||
        again.size != medium.selector.size) {
      std::abort();
    }
  }
  if (qtx::MsrpFileMedium::ParseDate(value, medium.date) == 0) (void)medium.DateText();
  if (qtx::MsrpFileMedium::ParseRange(value, medium.range) == 0) (void)medium.RangeText();

  // The same value as every attribute of an offer.
  qtx::MsrpFileMedium::Medium line("message", 9, 0, "TCP/MSRP");
  for (const char* key : {"file-transfer-id", "file-selector", "file-date", "file-range", "sendonly"}) {
    line.addAttribute(key, value);
  }
  qtx::MsrpFileMedium loaded;
  loaded.LoadFromMedium(line);
  loaded.WriteToMedium(line, false);
  return 0;
}
