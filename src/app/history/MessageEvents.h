// The events of a text's history row that both its delivery (app/contacts) and the history's
// start read: its outcome, and the mark a text carries while it awaits that outcome. Values of
// the store's Event column. Any thread.
#pragma once

#include <cstdint>

// The outcome of a text we sent: with an error when it failed, without one when it went.
constexpr uint32_t kMessageEventResult = 0x20001100;
// A text handed to the engine, its answer not come yet: the event becomes the outcome when
// the answer comes (or the program stops first). One a start finds was left by a run that
// ended before the answer came. Readers that do not know it skip it.
constexpr uint32_t kMessageEventAwaiting = 0x20001800;
