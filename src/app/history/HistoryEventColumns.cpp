// The Detail columns of the history events; see HistoryEventColumns.h.
#include "app/history/HistoryEventColumns.h"

namespace {

// Codes are matched whole, not by range: 0x10001650 lies between two listed codes and still gets
// kNone. A new event that carries a value needs its own case, or WriteEvent stores the row without
// that value.
eHistoryColumn CallColumn(uint32_t code) {
  switch (code) {
    case 0x10001000:
    case 0x10001100:
    case 0x10001200:
    case 0x10001300:
    case 0x10001400:
    case 0x10001500:
    case 0x10003700:
    // CHistoryService::RewriteEventValue writes the integer column without asking here, so an
    // event rewritten through it has to stay in this group.
    case 0x10003800: return eHistoryColumn::kInteger;
    case 0x10001600:
    case 0x10001700:
    case 0x10001800:
    case 0x10001900:
    case 0x10002000:
    case 0x10002250:
    case 0x10002300:
    case 0x10002400:
    case 0x10002430:
    case 0x10002440:
    case 0x10002450:
    case 0x10002460:
    case 0x10002500:
    case 0x10002520:
    case 0x10002540:
    case 0x10002580:
    case 0x10002600:
    case 0x10002680: return eHistoryColumn::kString;
    case 0x10003300:
    case 0x10003400:
    case 0x10003500:
    case 0x10003600: return eHistoryColumn::kMapped;
    default: return eHistoryColumn::kNone;
  }
}

eHistoryColumn MessageColumn(uint32_t code) {
  switch (code) {
    case 0x20001000:
    case 0x20001600: return eHistoryColumn::kInteger;
    case 0x20001200: return eHistoryColumn::kMapped;
    case 0x20001300: return eHistoryColumn::kString;
    default: return eHistoryColumn::kNone;
  }
}

eHistoryColumn AccountColumn(uint32_t code) {
  switch (code) {
    case 0x30001000:
    case 0x30001100:
    case 0x30001600:
    case 0x30001700:
    case 0x30001800:
    case 0x30001900: return eHistoryColumn::kInteger;
    case 0x30001300:
    case 0x30001400: return eHistoryColumn::kMapped;
    default: return eHistoryColumn::kNone;
  }
}

}  // namespace

eHistoryColumn HistoryEventColumn(uint32_t code) {
  // The top four bits choose the group: 0x20001200 masks to 0x20000000, goes to MessageColumn and
  // comes back as kMapped.
  switch (code & 0xF0000000u) {
    case 0x10000000u: return CallColumn(code);
    case 0x20000000u: return MessageColumn(code);
    case 0x30000000u: return AccountColumn(code);
    // WriteEvent still records the date and code of such an event.
    default: return eHistoryColumn::kNone;
  }
}
