// Which Detail column the value of a call, message or account event goes to: the history
// service writes it there and the history items read it back from there. Any thread.
#pragma once

#include <cstdint>

enum class eHistoryColumn { kNone, kInteger, kString, kMapped };

// kNone for a code of another group and for a code that carries no value.
eHistoryColumn HistoryEventColumn(uint32_t code);
